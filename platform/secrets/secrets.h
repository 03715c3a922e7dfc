// Per-user protection of stored secrets (passwords, card data): the stand-in for the
// platform's data protection. A random key lives in a 0600 file in the platform root
// ("secrets.key", made on first use; when two processes make it at once, both end up with the
// same key); values are sealed with authenticated encryption and carry a marker prefix, so a
// protected value and a plain one are told apart. A protected value is printable ASCII on one
// line, fit for registry strings and ini files.
#pragma once

#include <string>

namespace platform::secrets {

// The protected form of plain: marker prefix + printable encoding of nonce and cipher text.
// Empty on failure (no key could be made or read).
std::string Protect(const std::string& plain);

// True when value carries the marker of a protected value.
bool IsProtected(const std::string& value);

// Recovers the plain text. A value without the marker is returned as it is (true). A marked
// value that fails to authenticate (tampered, other user's key) gives false and leaves plain
// empty.
bool Unprotect(const std::string& value, std::string& plain);

// Unprotect for readers that want plain text or nothing: "" when a protected value fails.
std::string UnprotectOrEmpty(const std::string& value);

}  // namespace platform::secrets
