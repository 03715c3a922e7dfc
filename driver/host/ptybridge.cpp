#include "driver/host/ptybridge.h"

#include "platform/devices/devices.h"
#include "platform/serial/serial.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace driverhost {
namespace {

unsigned RateOf(speed_t s)
{
    static const struct {
        speed_t code;
        unsigned bps;
    } rates[] = {{B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},     {B150, 150},
                 {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},   {B2400, 2400},
                 {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400}, {B57600, 57600},
                 {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
    for (auto& r : rates)
        if (r.code == s)
            return r.bps;
    return 0;
}

}  // namespace

PtyBridge::PtyBridge(const std::string& comName, std::function<void(const std::string&)> log)
    : com_(comName), log_(std::move(log)), port_(INVALID_HANDLE_VALUE)
{
}

PtyBridge::~PtyBridge()
{
    stop_ = true;
    if (fromPort_.joinable())
        fromPort_.join();
    if (toPort_.joinable())
        toPort_.join();
    if (port_ != INVALID_HANDLE_VALUE)
        CloseHandle(port_);
    if (keeper_ >= 0)
        close(keeper_);
    if (master_ >= 0)
        close(master_);
}

bool PtyBridge::OpenPort()
{
    HANDLE h = CreateFileA(("\\\\.\\" + com_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // Reads return what has come within 50 ms, at once when something waits.
    COMMTIMEOUTS t = {MAXDWORD, MAXDWORD, 50, 0, 0};
    SetCommTimeouts(h, &t);
    EscapeCommFunction(h, SETDTR);
    EscapeCommFunction(h, SETRTS);
    std::lock_guard<std::mutex> lock(mutex_);
    port_ = h;
    lastSpeed_ = 0;
    return true;
}

bool PtyBridge::Start(std::string& path, std::string& error)
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
        error = "cannot make a pseudo-terminal for " + com_;
        return false;
    }
    keeper_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio;
    if (keeper_ < 0 || tcgetattr(keeper_, &tio) != 0) {
        error = "cannot open the pseudo-terminal for " + com_;
        return false;
    }
    cfmakeraw(&tio);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tcsetattr(keeper_, TCSANOW, &tio);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (!OpenPort()) {
        error = "cannot open " + com_ + ": error " + std::to_string(GetLastError());
        return false;
    }
    FollowSettings();
    path = name;
    fromPort_ = std::thread([this] { FromPort(); });
    toPort_ = std::thread([this] { ToPort(); });
    return true;
}

void PtyBridge::FollowSettings()
{
    termios tio;
    if (tcgetattr(master_, &tio) != 0)
        return;
    unsigned long speed = RateOf(cfgetospeed(&tio));
    unsigned long flags = tio.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    std::lock_guard<std::mutex> lock(mutex_);
    if (port_ == INVALID_HANDLE_VALUE || !speed || (speed == lastSpeed_ && flags == lastFlags_))
        return;
    DCB dcb;
    if (!GetCommState(port_, &dcb))
        return;
    dcb.BaudRate = static_cast<DWORD>(speed);
    switch (flags & CSIZE) {
    case CS5: dcb.ByteSize = 5; break;
    case CS6: dcb.ByteSize = 6; break;
    case CS7: dcb.ByteSize = 7; break;
    default: dcb.ByteSize = 8; break;
    }
    dcb.Parity = !(flags & PARENB) ? NOPARITY : (flags & PARODD) ? ODDPARITY : EVENPARITY;
    dcb.fParity = (flags & PARENB) != 0;
    dcb.StopBits = (flags & CSTOPB) ? (dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS) : ONESTOPBIT;
    dcb.fOutxCtsFlow = (flags & CRTSCTS) != 0;
    dcb.fRtsControl = (flags & CRTSCTS) ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    if (SetCommState(port_, &dcb)) {
        lastSpeed_ = speed;
        lastFlags_ = flags;
    } else {
        log_(com_ + ": the terminal's settings were refused: error " + std::to_string(GetLastError()));
        lastSpeed_ = speed;
        lastFlags_ = flags;
    }
}

void PtyBridge::FromPort()
{
    char buffer[4096];
    while (!stop_) {
        HANDLE h;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            h = port_;
        }
        DWORD got = 0;
        if (h == INVALID_HANDLE_VALUE || !ReadFile(h, buffer, sizeof buffer, &got, nullptr)) {
            if (h != INVALID_HANDLE_VALUE) {
                log_(com_ + ": the port went away (error " + std::to_string(GetLastError()) + ")");
                std::lock_guard<std::mutex> lock(mutex_);
                CloseHandle(port_);
                port_ = INVALID_HANDLE_VALUE;
            }
            for (int i = 0; i < 10 && !stop_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!stop_ && OpenPort()) {
                log_(com_ + ": the port is back");
                FollowSettings();
            }
            continue;
        }
        size_t done = 0;
        while (done < got && !stop_) {
            ssize_t n = write(master_, buffer + done, got - done);
            if (n > 0) {
                done += size_t(n);
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p = {master_, POLLOUT, 0};
                poll(&p, 1, 100);
            } else if (n < 0 && errno != EINTR) {
                break;
            }
        }
    }
}

void PtyBridge::ToPort()
{
    char buffer[4096];
    while (!stop_) {
        pollfd p = {master_, POLLIN, 0};
        int ready = poll(&p, 1, 50);
        FollowSettings();
        if (ready <= 0 || !(p.revents & POLLIN))
            continue;
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        std::lock_guard<std::mutex> lock(mutex_);
        if (port_ == INVALID_HANDLE_VALUE)
            continue;  // no port: the bytes are lost, as on an unplugged cable
        DWORD written = 0;
        WriteFile(port_, buffer, static_cast<DWORD>(n), &written, nullptr);
    }
}

}  // namespace driverhost
