// The client's connection to the driver host against a host stand-in on a real socket that
// sends its replies in whatever pieces a stream may bring: several in one write, one byte at a
// time, a large one in many reads, and bytes that are no reply.
#include "platform/devices/hostconnection.h"
#include "platform/devices/wire.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace wire = platform::devices::wire;
using platform::devices::HostConnection;

namespace {

// A listening socket in the test's folder; Take() accepts the client's connection.
struct StandIn {
    std::string path = kelvo::test::TempPath("host.sock");
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    StandIn()
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
        EXPECT_EQ(0, listen(listener, 4));
    }
    ~StandIn()
    {
        close(listener);
        unlink(path.c_str());
    }
    int Take() { return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
};

wire::Message Reply(uint32_t id, std::string payload)
{
    wire::Message m;
    m.id = id;
    m.a = static_cast<uint32_t>(payload.size());
    m.payload = std::move(payload);
    return m;
}

// Reads n requests and answers them with bytes the way send() writes them.
void Answer(int fd, int n, const std::function<void(const std::vector<wire::Message>&)>& send)
{
    std::vector<wire::Message> requests(n);
    for (auto& r : requests)
        ASSERT_TRUE(wire::Receive(fd, r));
    send(requests);
}

}  // namespace

TEST(HostConnectionTest, RepliesAreTakenWhateverPiecesTheyComeIn)
{
    struct Case {
        const char* what;
        size_t payload;
        size_t piece;  // bytes per write (0: both replies in one write)
    };
    const Case cases[] = {
        {"two replies in one write, the second first", 7, 0},
        {"one byte at a time", 5, 1},
        {"a large payload in pieces", 3u << 20, 70000},
        {"an empty payload", 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandIn host;
        auto connection = HostConnection::Connect(host.path);
        ASSERT_TRUE(connection);
        int fd = host.Take();
        std::string first(c.payload, 'a'), second(c.payload / 2 + 1, 'b');
        std::thread server([&] {
            Answer(fd, 2, [&](const std::vector<wire::Message>& r) {
                std::string bytes = wire::Encode(Reply(r[1].id, second)) + wire::Encode(Reply(r[0].id, first));
                size_t piece = c.piece ? c.piece : bytes.size();
                for (size_t at = 0; at < bytes.size(); at += piece)
                    ASSERT_GT(send(fd, bytes.data() + at, std::min(piece, bytes.size() - at), MSG_NOSIGNAL), 0);
            });
        });
        wire::Message a, b, replyA, replyB;
        a.op = b.op = wire::kCommand;
        std::thread other([&] { EXPECT_TRUE(connection->Call(b, replyB)); });
        EXPECT_TRUE(connection->Call(a, replyA));
        other.join();
        server.join();
        EXPECT_EQ(replyA.id, a.id);
        EXPECT_EQ(replyB.id, b.id);
        // The two calls race to send; whichever went first gets the first payload.
        std::string gotA = replyA.payload, gotB = replyB.payload;
        EXPECT_TRUE((gotA == first && gotB == second) || (gotA == second && gotB == first))
            << gotA.size() << " " << gotB.size();
        close(fd);
    }
}

TEST(HostConnectionTest, BytesThatAreNoReplyBreakTheConnection)
{
    StandIn host;
    auto connection = HostConnection::Connect(host.path);
    ASSERT_TRUE(connection);
    int fd = host.Take();
    std::thread server([&] {
        Answer(fd, 1, [&](const std::vector<wire::Message>&) {
            uint32_t header[5] = {8, 1, 0, 0, 0};  // a size below the header's own
            ASSERT_EQ(ssize_t(sizeof header), send(fd, header, sizeof header, MSG_NOSIGNAL));
        });
    });
    wire::Message request, reply;
    request.op = wire::kCommand;
    EXPECT_FALSE(connection->Call(request, reply));
    EXPECT_TRUE(connection->Broken());
    server.join();
    close(fd);
}
