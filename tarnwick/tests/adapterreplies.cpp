/*
 * Turns a ReplyPlan into the raw bytes of a device's three answers, so the model can be filled
 * without a device; wider numbers go in low byte first, and bytes that no field sets stay zero.
 */
#include "tarnwick/tests/adapterreplies.h"

std::vector<uint8_t> IdStringBlock(const std::vector<std::string>& strings)
{
    // The count goes into the low byte alone, so a block can state at most 255 strings. "AB"
    // becomes 41 00 42 00 00 00, and an empty string just its two zero bytes.
    std::vector<uint8_t> b = {static_cast<uint8_t>(strings.size()), 0};
    for (const std::string& s : strings) {
        for (char c : s) {
            b.push_back(static_cast<uint8_t>(c));
            b.push_back(0);
        }
        b.push_back(0);
        b.push_back(0);
    }
    return b;
}

TarnwickReplies MakeReplies(const ReplyPlan& s)
{
    TarnwickReplies r;
    r.productInfo.assign(40, 0);
    auto& p = r.productInfo;
    p[0] = s.modelCode & 0xFF;
    p[1] = (s.modelCode >> 8) & 0xFF;
    p[2] = static_cast<uint8_t>(s.ports);
    for (int i = 0; i < 4; ++i) {
        p[4 + i] = (s.flags >> (8 * i)) & 0xFF;
        p[36 + i] = (s.features >> (8 * i)) & 0xFF;
    }
    p[8] = s.romKb;
    p[9] = s.ramKb;
    p[10] = s.cpuRev;
    p[11] = s.boardRev;
    p[12] = s.bootMajor;
    p[13] = s.bootMinor;
    p[14] = s.bootBuild & 0xFF;
    p[15] = (s.bootBuild >> 8) & 0xFF;
    p[16] = s.fwMajor;
    p[17] = s.fwMinor;
    p[18] = s.fwBuild & 0xFF;
    p[19] = (s.fwBuild >> 8) & 0xFF;
    p[23] = s.hardwareType;
    r.descriptor.assign(18, 0);
    r.descriptor[0] = 18;
    r.descriptor[1] = 1;
    r.descriptor[8] = s.vendorId & 0xFF;
    r.descriptor[9] = (s.vendorId >> 8) & 0xFF;
    r.descriptor[10] = s.productId & 0xFF;
    r.descriptor[11] = (s.productId >> 8) & 0xFF;
    r.idStrings = IdStringBlock(s.strings);
    return r;
}
