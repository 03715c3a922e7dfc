#include "tolvimar/replymatcher.h"

bool ReplyMatcher::Feed(unsigned char byte)
{
    if (Complete())
        return true;
    const char c = static_cast<char>(byte);
    if (text_[matched_] == c) {
        ++matched_;
        return Complete();
    }
    // The received tail is the matched beginning plus this byte; keep the longest beginning of
    // the text that ends it.
    std::string tail = text_.substr(0, matched_) + c;
    for (size_t k = tail.size() - 1; k > 0; --k) {
        if (tail.compare(tail.size() - k, k, text_, 0, k) == 0) {
            matched_ = k;
            return false;
        }
    }
    matched_ = 0;
    return false;
}
