/*
 * Uses up the process's descriptors and then connects a client whose socket was created
 * beforehand, since none could be made afterwards. State keeps the old limit and the filler
 * descriptors until Give undoes both.
 */
#include "testkit/harness/descriptorshortage.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace kelvo::test {

struct DescriptorShortage::State {
    rlimit old{};
    std::vector<int> fillers;
    bool held = false;
};

DescriptorShortage::DescriptorShortage(int port) : m_state(new State)
{
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0 || getrlimit(RLIMIT_NOFILE, &m_state->old) != 0)
        return;
    rlimit low = m_state->old;
    // Only the soft limit drops, so Give can raise it again without privileges. With client 5 the
    // limit is 69, making 68 the highest number open can return.
    low.rlim_cur = static_cast<rlim_t>(client) + 64;
    if (setrlimit(RLIMIT_NOFILE, &low) != 0)
        return;
    m_state->held = true;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        m_state->fillers.push_back(fd);
    // Saved at once, before a later call can overwrite errno.
    error = errno;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

DescriptorShortage::~DescriptorShortage()
{
    Give();
    delete m_state;
}

void DescriptorShortage::Give()
{
    for (int fd : m_state->fillers)
        close(fd);
    m_state->fillers.clear();
    if (m_state->held)
        setrlimit(RLIMIT_NOFILE, &m_state->old);
    // Makes a repeated Give, such as the destructor's, do nothing.
    m_state->held = false;
}

long ProcessCpuMicros()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000L + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

}  // namespace kelvo::test
