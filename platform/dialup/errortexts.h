// The texts of the dial-up layer's error codes, one per code.
#pragma once

#include "platform/common/wintypes.h"

#include <vector>

namespace platform::dialup {

class ErrorTexts {
public:
    // The text of a code, or nullptr when the layer has none for it.
    static const char* Find(DWORD code);
    // Every code that has a text.
    static std::vector<DWORD> Codes();
};

}  // namespace platform::dialup
