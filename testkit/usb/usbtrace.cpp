/*
 * Keeps requests with their answers in order of arrival under one mutex: Add hands out the index
 * that a later Answer fills in, and Lines joins both parts before it filters by prefix.
 */
#include "testkit/usb/usbtrace.h"

#include <cstdio>

namespace testkit {
namespace usb {

size_t UsbTrace::Add(const std::string& request)
{
    std::lock_guard<std::mutex> g(lock_);
    entries_.push_back({request, ""});
    return entries_.size() - 1;
}

void UsbTrace::Answer(size_t position, const std::string& answer)
{
    std::lock_guard<std::mutex> g(lock_);
    // A position beyond the end, as after Clear, is ignored.
    if (position < entries_.size())
        entries_[position].answer = answer;
}

void UsbTrace::Clear()
{
    std::lock_guard<std::mutex> g(lock_);
    entries_.clear();
}

std::vector<std::string> UsbTrace::Lines(const std::string& prefix) const
{
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::string> out;
    for (auto& e : entries_) {
        std::string line = e.answer.empty() ? e.request : e.request + " -> " + e.answer;
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line);
    }
    return out;
}

std::string UsbTrace::Hex(const std::string& bytes)
{
    std::string out;
    char t[4];
    // Taken as unsigned so that byte FF prints as "FF"; a negative char would be sign-extended to
    // eight digits.
    for (unsigned char c : bytes) {
        snprintf(t, sizeof t, "%02X", c);
        if (!out.empty())
            out += ' ';
        out += t;
    }
    return out;
}

}  // namespace usb
}  // namespace testkit
