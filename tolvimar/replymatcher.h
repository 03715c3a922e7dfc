// Finds a reply text in a stream of received bytes, one byte at a time, wherever it occurs:
// after a byte that breaks a partial match the matcher falls back to the longest beginning of
// its text that ends the bytes received so far.
#pragma once

#include <string>

class ReplyMatcher {
public:
    explicit ReplyMatcher(const std::string& text) : text_(text) {}

    // Feeds one byte; true once the whole text has been received.
    bool Feed(unsigned char byte);
    bool Complete() const { return matched_ == text_.size() && !text_.empty(); }

private:
    std::string text_;
    size_t matched_ = 0;
};
