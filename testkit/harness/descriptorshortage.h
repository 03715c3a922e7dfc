// A process out of file descriptors, for tests of listeners that must neither spin nor stop
// when accept fails for want of them.
#pragma once

namespace kelvo::test {

// Lowers the process's descriptor limit to a little above what it uses, takes every descriptor
// left, then connects one client to port on 127.0.0.1: the kernel queues it for a listener
// that cannot accept it. Give() (or the destructor) frees the descriptors and puts the limit
// back; the client stays open for the test, which closes it.
class DescriptorShortage {
public:
    explicit DescriptorShortage(int port);
    ~DescriptorShortage();
    DescriptorShortage(const DescriptorShortage&) = delete;
    DescriptorShortage& operator=(const DescriptorShortage&) = delete;

    void Give();

    int client = -1;     // the waiting client's socket
    int connected = -1;  // what its connect returned
    int error = 0;       // errno of the open that found no descriptor left (EMFILE)

private:
    struct State;
    State* m_state;
};

// Processor time (user and system) the process has used, in microseconds.
long ProcessCpuMicros();

}  // namespace kelvo::test
