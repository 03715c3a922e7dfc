/*
 * Tells, in one sentence for the log, which way the system would send to the gateway. LinkFromLog
 * first picks the link's interface and address out of the link program's lines. Describe then lets
 * the system choose a source address for the gateway, finds the interface that holds it and
 * compares both with the link. A failed lookup becomes part of the sentence instead of an
 * exception.
 */
#include "kelvo/transfer/gatewayroute.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string AddressText(const in_addr& a)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// The interface that holds a local address ("" when none does).
std::string InterfaceOf(const in_addr& a)
{
    std::string name;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return name;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface can be listed without an address, so the pointer is tested first; the cast
        // is valid for AF_INET entries only.
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == a.s_addr) {
            name = i->ifa_name;
            break;
        }
    }
    freeifaddrs(list);
    return name;
}

// Returns the word after start, which must open the line: with "Connect: " the line "Connect: ppp0
// <--> x" gives "ppp0". Returns "" when the line begins otherwise or holds nothing more.
std::string WordAfter(const std::string& line, const std::string& start)
{
    if (line.compare(0, start.size(), start) != 0)
        return std::string();
    size_t from = line.find_first_not_of(' ', start.size());
    if (from == std::string::npos)
        return std::string();
    size_t end = line.find(' ', from);
    return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace

void CGatewayRoute::LinkFromLog(const std::vector<std::string>& lines, std::string& interface,
                                std::string& address)
{
    // A later match replaces an earlier one, so the last link named in the lines counts. Without a
    // match the caller's strings keep their values, so they should come in empty.
    for (const std::string& line : lines) {
        std::string word = WordAfter(line, "Using interface ");
        if (word.empty())
            word = WordAfter(line, "Connect: ");
        if (!word.empty())
            interface = word;
        // WordAfter compares blank for blank, so the spellings with two blanks and with one are
        // tried separately.
        word = WordAfter(line, "local  IP address ");
        if (word.empty())
            word = WordAfter(line, "local IP address ");
        if (!word.empty())
            address = word;
    }
}

std::string CGatewayRoute::Describe(const sockaddr_in& gateway, const std::string& linkInterface,
                                    const std::string& linkAddress)
{
    const std::string to = "The route to the gateway " + AddressText(gateway.sin_addr);
    std::string link = "the dial-up link";
    if (!linkInterface.empty() || !linkAddress.empty())
        link += " (" + linkInterface + (linkInterface.empty() || linkAddress.empty() ? "" : " ") +
                linkAddress + ")";
    // Connecting a datagram socket sends nothing: it only asks the system for the route.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return to + " could not be looked up: " + std::strerror(errno);
    sockaddr_in source{};
    socklen_t size = sizeof source;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&gateway), sizeof gateway) != 0) {
        // Taken before close, which may change errno.
        std::string why = std::strerror(errno);
        close(fd);
        return to + ": there is none (" + why + "), not even over " + link;
    }
    int rc = getsockname(fd, reinterpret_cast<sockaddr*>(&source), &size);
    close(fd);
    if (rc != 0)
        return to + " could not be looked up: " + std::strerror(errno);
    const std::string from = AddressText(source.sin_addr);
    std::string through = InterfaceOf(source.sin_addr);
    std::string text = to + " goes out" + (through.empty() ? "" : " through " + through) +
                       " from " + from;
    // A known link address decides alone; the interface name is compared only when there is no
    // address. With neither known the answer is "not over".
    bool overLink = (!linkAddress.empty() && from == linkAddress) ||
                    (linkAddress.empty() && !linkInterface.empty() && through == linkInterface);
    return text + (overLink ? ", over " + link : ", not over " + link);
}
