/*
 * The first FuzzRoot() call makes the run's folder through a function-local static, whose
 * destructor deletes it at a normal exit; an abort leaves the folder behind. PutFile and Converse
 * don't depend on it. Converse sends and drains in one poll loop, so a server blocked on writing
 * its answer can't stall the client's sending.
 */
#include "fuzz/fuzzroot.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fuzzing {
namespace {

struct Root {
    std::string path;
    Root()
    {
        char folder[] = "/tmp/kelvo-fuzz-XXXXXX";
        if (!mkdtemp(folder)) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = folder;
        setenv("KELVO_PLATFORM_ROOT", path.c_str(), 1);
        setenv("HOME", path.c_str(), 1);
        setenv("KELVO_MESSAGEBOX_RECORD", (path + "/messageboxes.txt").c_str(), 1);
    }
    ~Root()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::string& FuzzRoot()
{
    static Root root;
    return root.path;
}

bool PutFile(const std::string& path, const void* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // Size 0 skips fwrite, so the data pointer isn't used and an empty file results.
    bool ok = (size == 0 || std::fwrite(data, 1, size, f) == size);
    // fclose comes first so that the stream is closed even after a short write; its result also
    // catches a failed flush of buffered bytes.
    return std::fclose(f) == 0 && ok;
}

void Converse(int fd, const uint8_t* data, size_t size)
{
    fcntl(fd, F_SETFL, O_NONBLOCK);
    size_t sent = 0;
    bool ended = false;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char scrap[65536];
    for (;;) {
        if (std::chrono::steady_clock::now() > limit) {
            std::fprintf(stderr, "the server neither ended the connection nor took its bytes\n");
            std::abort();
        }
        // With size 0 this holds on the first pass, and the sending side closes before anything is
        // polled.
        if (sent == size && !ended) {
            shutdown(fd, SHUT_WR);
            ended = true;
        }
        // POLLOUT is dropped once sending has ended, or a writable socket would wake poll at once
        // on each pass. The 100 ms timeout lets the time limit be checked on a silent connection.
        pollfd p = {fd, short(POLLIN | (ended ? 0 : POLLOUT)), 0};
        poll(&p, 1, 100);
        if (p.revents & POLLOUT) {
            ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += size_t(n);
            else if (n < 0 && errno != EAGAIN)
                sent = size;  // the server hung up: what is left is not taken
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = recv(fd, scrap, sizeof scrap, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN))
                break;
        }
    }
    close(fd);
}

}  // namespace fuzzing
