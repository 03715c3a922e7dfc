/*
 * Runs the blocking socket classes and the plain socket helpers against real descriptors: local
 * socket pairs for buffering, time-outs and closed peers, and loopback TCP and UDP for connecting,
 * accepting and naming. The socket classes report failure by throwing an exception pointer, which
 * ErrorOf turns into text to compare, while the helpers return a Windows-style error number. Where
 * a call would block, a second thread plays the peer, and it is joined before the data it shares
 * is checked or destroyed. Several tests pass a zero time-out to prove that bytes came from the
 * read-ahead buffer and not from the socket.
 */
#include "kelvo/core/blockingsocket.h"
#include "kelvo/core/blockingsocketexception.h"
#include "kelvo/core/blockingsockethelpers.h"
#include "kelvo/core/bufferedblockingsocket.h"
#include "kelvo/core/registry.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Gives the tests a socket object on a handle made elsewhere (a socket pair).
class PairSocket : public CBufferedBlockingSocket {
public:
    // Puts the descriptor straight into m_hSocket in place of a Create call. The Pair it came from
    // still closes that descriptor, so the Pair must outlive its use here.
    explicit PairSocket(SOCKET s) { m_hSocket = s; }
};

// Owns both ends of a socket pair. An end set to -1 is already closed, and the destructor skips
// it; otherwise it could close an unrelated descriptor that had been given the same number.
struct Pair {
    int ours = -1;
    int peer = -1;
    Pair(int type = SOCK_STREAM)
    {
        int fds[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, type, 0, fds));
        ours = fds[0];
        peer = fds[1];
    }
    ~Pair()
    {
        if (ours >= 0)
            close(ours);
        if (peer >= 0)
            close(peer);
    }
    void PeerSend(const std::string& s) const
    {
        // MSG_NOSIGNAL turns a write to a closed end into a failed assertion instead of a SIGPIPE
        // that would end the test program. The assertion leaves only this function, so the calling
        // test goes on.
        ASSERT_EQ(static_cast<ssize_t>(s.size()), send(peer, s.data(), s.size(), MSG_NOSIGNAL));
    }
    void ClosePeer()
    {
        close(peer);
        peer = -1;
    }
};

// Runs f and returns the message of the socket exception it threw ("" when none).
std::string ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (CBlockingSocketException* e) {
        // The exception is thrown by pointer, so whoever catches it must delete it. The text is
        // copied into a local buffer first and stays valid after the delete.
        char text[4096];
        e->GetErrorMessage(text, sizeof text);
        delete e;
        return text;
    }
    return "";
}

std::string ReadLine(CBufferedBlockingSocket& s, int room, int seconds)
{
    // The '#' filling makes the check of buf[n] meaningful: a zero there can only have been
    // written by ReadHeaderLine. The vector has at least one element, so that check has a byte to
    // look at.
    std::vector<char> buf(room > 0 ? room : 1, '#');
    int n = s.ReadHeaderLine(buf.data(), room, seconds);
    EXPECT_EQ(buf[n], 0);
    return std::string(buf.data(), n);
}

bool EndsWith(const std::string& s, const std::string& tail)
{
    // The length is compared first, because the unsigned subtraction would wrap round for a string
    // shorter than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

sockaddr_in Loopback(unsigned short port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Port and address are stored in network byte order. Port 0 lets the system choose a free one.
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A listener on 127.0.0.1 with a port of the system's choice.
struct Listener {
    CBlockingSocket sock;
    unsigned short port = 0;
    Listener()
    {
        sock.Create(SOCK_STREAM);
        sock.Bind(Loopback(0));
        sock.Listen();
        sockaddr_in a{};
        // The chosen port is known only after Bind, so it is read back here and turned into host
        // order for later calls to Loopback.
        sock.GetSockName(&a);
        port = ntohs(a.sin_port);
    }
    // Uses Cleanup because Close reports failure by throwing, which must not happen in a
    // destructor.
    ~Listener() { sock.Cleanup(); }
};

}  // namespace

// ---- the read-ahead buffer -------------------------------------------------------------------

struct LineCase {
    const char* name;
    std::vector<std::string> segments;  // written by the peer, one send each, before reading
    // Shuts down only the peer's sending direction after the last segment, so the reader sees end
    // of data.
    bool peerCloses;
    // Size passed to ReadHeaderLine, terminator included: a room of 20 yields at most 19
    // characters.
    int room;
    std::vector<std::string> lines;  // expected ReadHeaderLine results, in order
    // When empty, no further read is attempted at all.
    std::string error;               // expected message of the read after them ("" none)
};

// Found by googletest through argument lookup, so that a failure prints the case name instead of
// raw bytes.
void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadHeaderLineTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReadHeaderLineTable, ReturnsLinesThenFailsAsExpected)
{
    const LineCase& c = GetParam();
    Pair p;
    // A segment after the first one arrives while the reader already waits for it.
    std::thread writer([&] {
        for (size_t i = 0; i < c.segments.size(); ++i) {
            // The first segment goes out at once. Each later one waits 30 ms, so a split line
            // needs more than one receive.
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            p.PeerSend(c.segments[i]);
        }
        if (c.peerCloses)
            shutdown(p.peer, SHUT_WR);
    });
    PairSocket s(p.ours);
    for (const std::string& expected : c.lines)
        EXPECT_EQ(expected, ReadLine(s, c.room, 2));
    // After the join every segment, and the shutdown if there is one, has been sent. The failing
    // read below therefore meets a settled state and not a race with the writer.
    writer.join();
    if (!c.error.empty()) {
        EXPECT_EQ(c.error, ErrorOf([&] { ReadLine(s, c.room, 1); }));
    }
}

const std::string k999(999, 'a');
// One thousand bytes without a newline. With more data waiting the read fails as "ReadHeaderLine
// error"; with nothing more it waits and ends as a time-out.
const std::string k1000(1000, 'b');
const std::string k50 = std::string(50, 'x');

// In SmallRoomCutsAndDropsRest the line has 50 characters and the room is 20: 19 are returned, the
// other 31 and the newline are discarded, and the next read starts cleanly at "next". A peer that
// closes before a newline gives "ReadHeaderLine error", and the partial text is not returned as a
// line.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReadHeaderLineTable,
    ::testing::Values(
        LineCase{"LongestLineFits", {k999 + "\n"}, false, 1001, {k999 + "\n"}, "Receive timeout error"},
        LineCase{"FullBufferWithMoreWaiting", {k1000, "more\n"}, false, 2000, {}, "ReadHeaderLine error"},
        LineCase{"FullBufferNothingMore", {k1000}, false, 2000, {}, "Receive timeout error"},
        LineCase{"SplitLine", {"+OK hel", "lo wor", "ld\r\n"}, false, 100, {"+OK hello world\r\n"}, ""},
        LineCase{"TwoLinesOneSegment", {"one\ntwo\r\n"}, true, 100, {"one\n", "two\r\n"}, "ReadHeaderLine error"},
        LineCase{"SmallRoomCutsAndDropsRest", {k50 + "\nnext\n"}, false, 20, {std::string(19, 'x'), "next\n"}, ""},
        LineCase{"RoomOneGivesEmptyLine", {"abc\nz\n"}, false, 1, {"", ""}, ""},
        LineCase{"PeerClosesMidLine", {"partial"}, true, 100, {}, "ReadHeaderLine error"}),
    [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

TEST(BufferedBlockingSocket, SecondBufferedLineNeedsNoReceiveAndLeftoverGoesToReadResponse)
{
    Pair p;
    PairSocket s(p.ours);
    // All three parts leave in one send, so the first read can bring the second line and BODY into
    // the buffer along with its own line.
    p.PeerSend("250 first\r\n250 second\r\nBODY");
    EXPECT_EQ("250 first\r\n", ReadLine(s, 100, 2));
    // A zero time-out: had this read waited for the socket, it would have timed out.
    EXPECT_EQ("250 second\r\n", ReadLine(s, 100, 0));
    char buf[16] = {};
    EXPECT_EQ(4, s.ReadResponse(buf, 4, 0));
    EXPECT_EQ("BODY", std::string(buf, 4));
    EXPECT_EQ(0, s.BufferedCount());
}

TEST(BufferedBlockingSocket, ReadResponseTakesBufferThenSocketUntilPeerCloses)
{
    Pair p;
    PairSocket s(p.ours);
    std::string tail(300, 't');
    p.PeerSend("SIZE 5000\n" + tail);
    EXPECT_EQ("SIZE 5000\n", ReadLine(s, 100, 2));
    // The send carried 310 bytes. The size line used 10, which leaves the 300 of the tail.
    ASSERT_EQ(300, s.BufferedCount());
    std::string body;
    for (int i = 0; i < 2000; ++i)
        body += static_cast<char>('A' + i % 26);
    std::thread writer([&] {
        // The 2000 bytes go out as 700, 700 and 600, so ReadResponse has to receive repeatedly
        // after emptying its buffer.
        for (size_t off = 0; off < body.size(); off += 700) {
            p.PeerSend(body.substr(off, 700));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // End of data is what completes the read: 300 buffered plus 2000 received make 2300, short
        // of the 5000 asked for, and that is no error.
        p.ClosePeer();
    });
    std::vector<char> buf(5000);
    int n = s.ReadResponse(buf.data(), 5000, 5);
    writer.join();
    ASSERT_EQ(2300, n);
    EXPECT_EQ(tail + body, std::string(buf.data(), n));
}

TEST(BufferedBlockingSocket, ReadResponseShorterThanBufferKeepsTheRest)
{
    Pair p;
    PairSocket s(p.ours);
    p.PeerSend("x\nabcdef");
    ReadLine(s, 10, 2);
    char buf[8];
    EXPECT_EQ(2, s.ReadResponse(buf, 2, 1));
    EXPECT_EQ("ab", std::string(buf, 2));
    EXPECT_EQ(4, s.BufferedCount());
    // Asking for 8 with only 4 buffered sends the read on to the socket. Nothing is waiting there,
    // so the zero time-out throws instead of returning the 4 bytes.
    EXPECT_EQ("Receive timeout error", ErrorOf([&] { s.ReadResponse(buf, 8, 0); }));
}

// ---- the exception ---------------------------------------------------------------------------

TEST(BlockingSocketException, MessageFormsAndCutting)
{
    // The size counts the terminator, so 8 cuts the message to the seven characters "Send er" and
    // 1 leaves an empty string. A code of 0 gives the form without a number.
    struct Case {
        int code;
        const char* op;
        unsigned size;
        const char* expected;
    } cases[] = {
        {0, "Receive", 4096, "Receive error"},
        {WSAECONNRESET, "Send", 4096, "Send error #10054"},
        {WSAECONNRESET, "Send", 8, "Send er"},
        {0, "Close", 1, ""},
    };
    for (const Case& c : cases) {
        WSASetLastError(c.code);
        CBlockingSocketException e(c.op);
        // Clearing the last error before the message is built proves that the exception took the
        // number when it was constructed.
        WSASetLastError(0);
        char buf[4096];
        std::memset(buf, '#', sizeof buf);
        EXPECT_TRUE(e.GetErrorMessage(buf, c.size));
        EXPECT_STREQ(c.expected, buf) << c.op << " " << c.size;
    }
}

TEST(BlockingSocketErrors, ErrnoMapsToWindowsNumbers)
{
    // Several errno values share one number: EPIPE counts as a reset like ECONNRESET, and
    // EINPROGRESS and EAGAIN both mean "would block". Zero stays zero.
    struct {
        int err;
        int wsa;
    } cases[] = {{ECONNREFUSED, WSAECONNREFUSED}, {ECONNRESET, WSAECONNRESET}, {EPIPE, WSAECONNRESET},
                 {ETIMEDOUT, WSAETIMEDOUT},       {EINPROGRESS, WSAEWOULDBLOCK}, {EAGAIN, WSAEWOULDBLOCK},
                 {EBADF, WSAENOTSOCK},            {EINTR, WSAEINTR},           {EADDRINUSE, WSAEADDRINUSE},
                 {ENETUNREACH, WSAENETUNREACH},   {ENOTCONN, WSAENOTCONN},     {0, 0}};
    for (auto& c : cases)
        EXPECT_EQ(c.wsa, WSAErrorFromErrno(c.err)) << c.err;
}

// ---- the socket over loopback ----------------------------------------------------------------

TEST(BlockingSocket, ConnectWriteAndReceiveOverLoopback)
{
    Listener l;
    CBufferedBlockingSocket client;
    client.Create(SOCK_STREAM);
    std::string message;
    // The system completes the handshake from the listen queue, so the connect can succeed before
    // Accept is called and one thread is enough.
    ASSERT_TRUE(client.ConnectWithTimeout(Loopback(l.port), 5, message)) << message;
    CBlockingSocket server;
    sockaddr_in peer{};
    ASSERT_TRUE(l.sock.Accept(server, &peer));
    EXPECT_EQ(htonl(INADDR_LOOPBACK), peer.sin_addr.s_addr);

    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    getsockopt(client.GetHandle(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
    EXPECT_EQ(1, nodelay);

    // More than the socket buffers hold at once: Write must go on until all has gone.
    std::string big(3 * 1024 * 1024, '\0');
    // The pattern repeats only after 256 bytes, so most lost or misplaced pieces would show in the
    // comparison.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    std::string got;
    // Reading must run beside the Write: with nobody draining the connection, 3 MiB would fill the
    // buffers and the Write would time out.
    std::thread reader([&] {
        std::vector<char> buf(65536);
        while (got.size() < big.size()) {
            int n = server.Receive(buf.data(), static_cast<int>(buf.size()), 5);
            if (n == 0)
                break;
            got.append(buf.data(), n);
        }
        // The reply follows the last of the data, so the client's line read also waits for the
        // whole transfer.
        server.Write("LOGIN OK\r\n", 10, 5);
    });
    EXPECT_EQ(static_cast<int>(big.size()), client.Write(big.data(), static_cast<int>(big.size()), 5));
    char line[64];
    EXPECT_EQ(10, client.ReadHeaderLine(line, sizeof line, 5));
    reader.join();
    // A plain truth check keeps a failure from printing both 3 MiB strings.
    EXPECT_TRUE(got == big);
    EXPECT_STREQ("LOGIN OK\r\n", line);

    sockaddr_in mine{};
    client.GetSockName(&mine);
    sockaddr_in theirs{};
    server.GetPeerName(&theirs);
    EXPECT_EQ(mine.sin_port, theirs.sin_port);

    client.Close();
    EXPECT_FALSE(client.IsValid());
    client.Close();  // nothing to close: no error
    char buf[8];
    // Zero means the other side closed in an orderly way; it is not reported as an exception.
    EXPECT_EQ(0, server.Receive(buf, sizeof buf, 5));
    server.Close();
}

TEST(BlockingSocket, SendTimesOutWhenPeerDoesNotRead)
{
    Pair p;
    PairSocket s(p.ours);
    std::string chunk(64 * 1024, 'z');
    std::string error = ErrorOf([&] {
        // The loop could offer 625 MiB, far more than the buffers take. Once they are full a Write
        // stalls for its one second and throws, which ends the loop early.
        for (int i = 0; i < 10000; ++i)
            s.Write(chunk.data(), static_cast<int>(chunk.size()), 1);
    });
    EXPECT_EQ("Send timeout error", error);
}

TEST(BlockingSocket, SendToClosedPeerReportsSendWithResetNumber)
{
    Pair p;
    PairSocket s(p.ours);
    p.ClosePeer();
    // Also shows that the send raises no fatal SIGPIPE.
    EXPECT_EQ("Send error #10054", ErrorOf([&] { s.Send("x", 1, 1); }));
}

TEST(BlockingSocket, ConnectRefusedGivesConnectErrorWithNumber)
{
    unsigned short port;
    {
        // Leaving this block closes the listener, so the port just learned has nobody listening
        // and the connect is refused at once.
        Listener l;
        port = l.port;
    }
    CBlockingSocket s;
    s.Create(SOCK_STREAM);
    std::string message;
    EXPECT_FALSE(s.ConnectWithTimeout(Loopback(port), 5, message));
    EXPECT_EQ(0u, message.find("Connect error ")) << message;
    EXPECT_NE(std::string::npos, message.find("\n - Error #10061")) << message;
    s.Close();
}

// A listener that never accepts, with its queue full: a further handshake gets no answer.
struct UnansweredListener {
    int fd = -1;
    sockaddr_in address = Loopback(0);
    std::vector<std::unique_ptr<CBlockingSocket>> fillers;
    std::string lastMessage;

    // Connects (1-second time-out) until a connect times out; true when one did.
    bool Fill()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 0) != 0)
            return false;
        // Replaces port 0 in the address with the real port, which the connects below need.
        socklen_t len = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
        // How many handshakes the system still completes with a backlog of 0 can vary, so connects
        // are repeated until one goes unanswered, eight at most.
        for (int i = 0; i < 8; ++i) {
            auto s = std::make_unique<CBlockingSocket>();
            s->Create(SOCK_STREAM);
            bool connected = s->ConnectWithTimeout(address, 1, lastMessage);
            // Kept open, the connected sockets go on occupying the queue. Closing them here could
            // let a later connect through.
            fillers.push_back(std::move(s));
            if (!connected)
                return true;
        }
        return false;
    }
    ~UnansweredListener()
    {
        for (auto& s : fillers)
            s->Cleanup();
        if (fd >= 0)
            close(fd);
    }
};

TEST(BlockingSocket, ConnectWithoutAnswerTimesOutWithNumberZero)
{
    UnansweredListener l;
    ASSERT_TRUE(l.Fill());
    EXPECT_EQ(0, WSAGetLastError());
    EXPECT_EQ(0u, l.lastMessage.find("Connect timeout ")) << l.lastMessage;
    EXPECT_TRUE(EndsWith(l.lastMessage, "\n - Error #0")) << l.lastMessage;

    CBlockingSocket s;
    s.Create(SOCK_STREAM);
    std::string message;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.ConnectWithTimeout(l.address, 2, message));
    auto took = std::chrono::steady_clock::now() - start;
    // The lower bound leaves 100 ms for timer inaccuracy. The upper one shows that the 2 seconds
    // passed in were used.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::seconds(4));
    s.Close();
}

TEST(BlockingSocket, ConnectUsesTheGatewayTimeoutOfTheSettings)
{
    {
        CRegistry settings;
        // Connect takes no time-out argument, so the one second saved here has to reach it through
        // the stored settings. The upper limit of 3 seconds on the elapsed time checks that it
        // did.
        settings.Gateway.connection_timeout = 1;
        settings.SaveGateway();
    }
    UnansweredListener l;
    ASSERT_TRUE(l.Fill());
    CBlockingSocket s;
    s.Create(SOCK_STREAM);
    auto start = std::chrono::steady_clock::now();
    std::string error = ErrorOf([&] { s.Connect(l.address); });
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(0u, error.find("Connect timeout ")) << error;
    // The whole connect message serves as the operation name in the exception, so the usual "
    // error" ending comes after its "#0".
    EXPECT_TRUE(EndsWith(error, "\n - Error #0 error")) << error;
    EXPECT_LT(took, std::chrono::seconds(3));
    s.Close();
}

TEST(BlockingSocket, FailedCreateLeavesInvalidHandleThatCloseReports)
{
    CBlockingSocket s;
    EXPECT_EQ(0u, ErrorOf([&] { s.Create(12345); }).find("Create error #"));
    // A failed Create does not return the object to its empty state: it still counts as valid, so
    // Close attempts the close and throws. Cleanup is the call that resets it.
    EXPECT_TRUE(s.IsValid());
    EXPECT_EQ(0u, ErrorOf([&] { s.Close(); }).find("Close error #"));
    s.Cleanup();
    EXPECT_FALSE(s.IsValid());
}

TEST(BlockingSocket, HostByNameTakesNumericAddressAndPort)
{
    sockaddr_in a = CBlockingSocket::GetHostByName("127.0.0.1", 8025);
    EXPECT_EQ(AF_INET, a.sin_family);
    EXPECT_EQ(htons(8025), a.sin_port);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), a.sin_addr.s_addr);
}

TEST(BlockingSocket, DatagramsOverLoopbackAndReceiveTimeout)
{
    CBlockingSocket rx, tx;
    rx.Create(SOCK_DGRAM);
    rx.Bind(Loopback(0));
    sockaddr_in to{};
    rx.GetSockName(&to);
    tx.Create(SOCK_DGRAM);
    // The length is given explicitly because the datagram contains zero bytes. It waits in the
    // receiver's queue, so no second thread is needed.
    EXPECT_EQ(4, tx.SendDatagram("\x02\0\0\0", 4, to, 1));
    char buf[16];
    sockaddr_in from{};
    EXPECT_EQ(4, rx.ReceiveDatagram(buf, sizeof buf, &from, 2));
    EXPECT_EQ(2, buf[0]);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), from.sin_addr.s_addr);
    EXPECT_EQ("Receive timeout error", ErrorOf([&] { rx.ReceiveDatagram(buf, sizeof buf, &from, 0); }));
    rx.Close();
    tx.Close();
}

namespace {
// Does nothing, but it must be installed: the default action of SIGUSR1 ends the process.
void OnSignal(int) {}
}  // namespace

TEST(BlockingSocket, AcceptInterruptedBySignalReturnsFalseWithoutException)
{
    struct sigaction sa {};
    sa.sa_handler = OnSignal;  // no SA_RESTART: the signal ends the wait
    struct sigaction old {};
    sigaction(SIGUSR1, &sa, &old);
    Listener l;
    // Stays at -1 until Accept returns, then holds 0 for false or 1 for true.
    std::atomic<int> result{-1};
    std::atomic<bool> threw{false};
    std::thread t([&] {
        try {
            CBlockingSocket c;
            result = l.sock.Accept(c, nullptr) ? 1 : 0;
            if (result == 0) {
                EXPECT_EQ(WSAEINTR, WSAGetLastError());
            }
        } catch (CBlockingSocketException* e) {
            delete e;
            threw = true;
        }
    });
    pthread_t h = t.native_handle();
    // A signal that arrives before the thread is waiting in Accept interrupts nothing, so it is
    // repeated every 20 ms, for about 4 seconds at most.
    for (int i = 0; i < 200 && result == -1 && !threw; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pthread_kill(h, SIGUSR1);
    }
    t.join();
    // Restored only after the join, because a signal still on its way to the thread would
    // otherwise meet the default action.
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_FALSE(threw);
    EXPECT_EQ(0, result);
}

// ---- the plain helpers of the local servers --------------------------------------------------

TEST(SocketHelpers, SendAllGoesOutInPiecesOf128)
{
    Pair p(SOCK_SEQPACKET);  // keeps the boundary of every send
    std::string data(300, 'm');
    ASSERT_EQ(0, SocketSendAll(p.ours, data.data(), 300));
    std::vector<ssize_t> sizes;
    char buf[1024];
    // MSG_DONTWAIT ends the loop when the queue is empty; a blocking receive would hang, as the
    // sending end is still open. Each receive returns one send, so 300 bytes show up as 128, 128
    // and 44.
    for (ssize_t n; (n = recv(p.peer, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
        sizes.push_back(n);
    EXPECT_EQ((std::vector<ssize_t>{128, 128, 44}), sizes);
}

TEST(SocketHelpers, SendAllToClosedPeerReturnsResetAndSurvives)
{
    Pair p;
    p.ClosePeer();
    // The helper returns the number where the socket class would throw.
    EXPECT_EQ(WSAECONNRESET, SocketSendAll(p.ours, "hello", 5));
}

TEST(SocketHelpers, RecvTerminatesAndReportsClosure)
{
    Pair p;
    p.PeerSend("USER bob\r\n");
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    // On entry the size is the room without the terminator, on return the count received. It must
    // therefore be set again before each call.
    int size = 63;
    ASSERT_EQ(0, SocketRecv(p.ours, buf, &size));
    EXPECT_EQ(10, size);
    EXPECT_STREQ("USER bob\r\n", buf);

    p.ClosePeer();
    size = 63;
    ASSERT_EQ(0, SocketRecv(p.ours, buf, &size));
    // Closure is a success with size 0, not an error code.
    EXPECT_EQ(0, size);
    EXPECT_STREQ("", buf);
}

TEST(SocketHelpers, RecvFailureLeavesEmptyStringAndSize)
{
    char buf[8] = "junk";
    int size = 7;
    // No descriptor has this number, so the receive fails. The size keeps its value of 7, but the
    // old text is still cleared, so a caller that ignores the error finds no stale data.
    EXPECT_EQ(WSAENOTSOCK, SocketRecv(999999, buf, &size));
    EXPECT_EQ(7, size);
    EXPECT_STREQ("", buf);
}

TEST(SocketHelpers, GracefulCloseDrainsPeerAndEndsWithoutIt)
{
    // A polite peer: sees our end of data, then closes; we return at once.
    {
        Pair p;
        p.PeerSend("pending bytes the peer had sent");
        std::thread peer([&] {
            char buf[64];
            pollfd pf{p.peer, POLLIN, 0};
            poll(&pf, 1, 5000);
            // A zero result proves that the helper shut down its sending side before waiting for
            // the peer to close.
            EXPECT_EQ(0, recv(p.peer, buf, sizeof buf, 0));  // our shutdown
            close(p.peer);
        });
        auto start = std::chrono::steady_clock::now();
        SocketCloseGraceful(p.ours);
        // The helper has already closed this descriptor, so the Pair must not close it again.
        p.ours = -1;
        peer.join();
        p.peer = -1;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
    // A peer that never closes: the close still ends, after its time-out.
    {
        Pair p;
        auto start = std::chrono::steady_clock::now();
        SocketCloseGraceful(p.ours);
        p.ours = -1;
        auto took = std::chrono::steady_clock::now() - start;
        // The peer end stays open throughout, so only the helper's own time-out can end the wait.
        // The limits allow 100 ms below it and 3 seconds above.
        EXPECT_GE(took, std::chrono::seconds(kSocketCloseTimeoutSeconds) - std::chrono::milliseconds(100));
        EXPECT_LT(took, std::chrono::seconds(kSocketCloseTimeoutSeconds + 3));
    }
}
