#include "platform/secrets/secrets.h"

#include "platform/common/root.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace platform::secrets {
namespace {

// Protected values look like "kelvo-secret:v1:" + URL-safe base64 (no padding) of
// nonce || cipher text || tag. The alphabet keeps them on one line and free of the characters
// that ini files, registry strings and configuration readers treat specially ('"', '\\', '$',
// '%', '=', CR, LF).
const char kMarker[] = "kelvo-secret:v1:";
const size_t kMarkerLen = sizeof kMarker - 1;
const int kBase64 = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

const size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
const size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
const size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

const char kKeyFile[] = "secrets.key";

bool InitSodium()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = sodium_init() >= 0; });
    return ok;
}

// The key bytes, wiped when they go out of scope.
struct Key {
    unsigned char bytes[kKeyBytes];
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { sodium_memzero(bytes, sizeof bytes); }
};

// Reads the key file. False when it is missing (errno ENOENT) or unusable (wrong size).
bool ReadKey(const std::string& path, Key& key)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // One byte more than a key, so a longer file is noticed.
    unsigned char buf[kKeyBytes + 1];
    size_t got = 0;
    bool ok = true;
    while (got < sizeof buf) {
        ssize_t n = read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    ok = ok && got == kKeyBytes;
    if (ok)
        std::copy(buf, buf + kKeyBytes, key.bytes);
    sodium_memzero(buf, sizeof buf);
    if (!ok)
        errno = EINVAL;
    return ok;
}

// Writes a fresh random key under a temporary name and links it to its place. link() fails when
// the name exists, so of two processes making the key at once exactly one wins, and nobody ever
// reads a half-written key file.
void CreateKey(const std::string& path)
{
    std::string tmp = path + ".newXXXXXX";
    int fd = mkstemp(&tmp[0]);  // reserves a name of our own
    if (fd < 0)
        return;
    close(fd);
    std::string key(kKeyBytes, '\0');
    randombytes_buf(&key[0], key.size());
    if (WriteFileAtomic(tmp, key, 0600))
        (void)link(tmp.c_str(), path.c_str());  // EEXIST: another process was first; use its key
    sodium_memzero(&key[0], key.size());
    unlink(tmp.c_str());
}

// The current user's key; made on first use when create is set.
bool LoadKey(Key& key, bool create)
{
    if (!InitSodium())
        return false;
    std::string path = RootPath(kKeyFile);
    if (ReadKey(path, key))
        return true;
    if (errno != ENOENT || !create)
        return false;
    CreateKey(path);
    // Whoever won the race, everybody uses the key that is now on disk.
    return ReadKey(path, key);
}

}  // namespace

std::string Protect(const std::string& plain)
{
    Key key;
    if (!LoadKey(key, true))
        return std::string();

    std::string sealed(kNonceBytes + plain.size() + kTagBytes, '\0');
    auto* out = reinterpret_cast<unsigned char*>(&sealed[0]);
    randombytes_buf(out, kNonceBytes);
    unsigned long long sealedLen = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        out + kNonceBytes, &sealedLen, reinterpret_cast<const unsigned char*>(plain.data()),
        plain.size(), reinterpret_cast<const unsigned char*>(kMarker), kMarkerLen, nullptr, out,
        key.bytes);
    sealed.resize(kNonceBytes + static_cast<size_t>(sealedLen));

    std::string text(sodium_base64_encoded_len(sealed.size(), kBase64), '\0');
    sodium_bin2base64(&text[0], text.size(), out, sealed.size(), kBase64);
    text.resize(text.size() - 1);  // the terminating NUL
    return kMarker + text;
}

bool IsProtected(const std::string& value)
{
    return value.compare(0, kMarkerLen, kMarker) == 0;
}

bool Unprotect(const std::string& value, std::string& plain)
{
    plain.clear();
    if (!IsProtected(value)) {
        plain = value;
        return true;
    }

    const char* text = value.data() + kMarkerLen;
    size_t textLen = value.size() - kMarkerLen;
    std::string sealed(textLen, '\0');  // base64 never decodes to more than it is long
    size_t sealedLen = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(&sealed[0]), sealed.size(), text,
                          textLen, nullptr, &sealedLen, &end, kBase64) != 0 ||
        end != text + textLen || sealedLen < kNonceBytes + kTagBytes)
        return false;

    Key key;
    if (!LoadKey(key, false))
        return false;
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    std::string out(sealedLen - kNonceBytes - kTagBytes, '\0');
    unsigned long long outLen = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(&out[0]), &outLen, nullptr, in + kNonceBytes,
            sealedLen - kNonceBytes, reinterpret_cast<const unsigned char*>(kMarker), kMarkerLen,
            in, key.bytes) != 0)
        return false;
    out.resize(static_cast<size_t>(outLen));
    plain.swap(out);
    return true;
}

std::string UnprotectOrEmpty(const std::string& value)
{
    std::string plain;
    Unprotect(value, plain);
    return plain;
}

}  // namespace platform::secrets
