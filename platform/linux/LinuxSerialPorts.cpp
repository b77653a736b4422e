#include "platform/linux/LinuxSerialPorts.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <utility>

#include "platform/linux/ComPortMap.h"
#include "platform/linux/Termios2.h"

namespace {

constexpr const char* kComPortsFile = "comports.cfg";
// More than any real file needs; a huge file is not read in whole.
constexpr std::streamsize kMaxComPortsFileBytes = 64 * 1024;

struct ClassicSpeed {
    uint32_t baudRate;
    speed_t constant;
};
// The rates the classic constants can express; the others of the program's
// list go through termios2.
constexpr std::array<ClassicSpeed, 11> kClassicSpeeds{{{110, B110},
                                                        {300, B300},
                                                        {600, B600},
                                                        {1200, B1200},
                                                        {2400, B2400},
                                                        {4800, B4800},
                                                        {9600, B9600},
                                                        {19200, B19200},
                                                        {38400, B38400},
                                                        {57600, B57600},
                                                        {115200, B115200}}};

std::optional<speed_t> ClassicSpeedFor(uint32_t baudRate) {
    for (const ClassicSpeed& speed : kClassicSpeeds) {
        if (speed.baudRate == baudRate) return speed.constant;
    }
    return std::nullopt;
}

uint32_t BaudRateOfClassicSpeed(speed_t constant) {
    for (const ClassicSpeed& speed : kClassicSpeeds) {
        if (speed.constant == constant) return speed.baudRate;
    }
    return 0;
}

// Raw bytes both ways: no line editing, echo, signals, character mapping or
// output processing. Flow-control flags are left to the handshaking choice.
void ApplyRawMode(termios& t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IGNPAR);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // The phone's link has no carrier to wait for.
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

bool ApplyByteSize(termios& t, uint8_t byteSize) {
    tcflag_t size;
    switch (byteSize) {
        case 5: size = CS5; break;
        case 6: size = CS6; break;
        case 7: size = CS7; break;
        case 8: size = CS8; break;
        default: return false;
    }
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | size;
    return true;
}

// 0 none, 1 odd, 2 even, 3 mark, 4 space.
bool ApplyParity(termios& t, uint8_t parity, bool parityCheck) {
    tcflag_t flags;
    switch (parity) {
        case 0: flags = 0; break;
        case 1: flags = PARENB | PARODD; break;
        case 2: flags = PARENB; break;
        case 3: flags = PARENB | PARODD | CMSPAR; break;
        case 4: flags = PARENB | CMSPAR; break;
        default: return false;
    }
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR)) | flags;
    if (parityCheck) {
        t.c_iflag |= INPCK;
    } else {
        t.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    }
    return true;
}

// 0 one, 1 one and a half, 2 two. Serial drivers here know no one and a
// half, so it becomes two: the closer of the two lengths they have.
bool ApplyStopBits(termios& t, uint8_t stopBits) {
    if (stopBits > 2) return false;
    if (stopBits == 0) {
        t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    } else {
        t.c_cflag |= CSTOPB;
    }
    return true;
}

void ApplyHandshaking(termios& t, const SerialLineSettings& settings) {
    constexpr tcflag_t kSoftwareFlow = IXON | IXOFF | IXANY;
    switch (settings.handshaking) {
        case 0:
            t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
            t.c_iflag &= ~kSoftwareFlow;
            break;
        case 1:
            t.c_cflag |= CRTSCTS;
            t.c_iflag &= ~kSoftwareFlow;
            break;
        case 2:
            t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
            t.c_iflag = (t.c_iflag & ~kSoftwareFlow) | IXON | IXOFF;
            t.c_cc[VSTART] = settings.xonChar;
            t.c_cc[VSTOP] = settings.xoffChar;
            break;
        default:
            // Any other choice keeps the flow control the device had.
            break;
    }
}

uint8_t ByteSizeOf(const termios& t) {
    switch (t.c_cflag & CSIZE) {
        case CS5: return 5;
        case CS6: return 6;
        case CS7: return 7;
        default: return 8;
    }
}

uint8_t ParityOf(const termios& t) {
    if (!(t.c_cflag & PARENB)) return 0;
    const bool odd = (t.c_cflag & PARODD) != 0;
    if (t.c_cflag & CMSPAR) return odd ? 3 : 4;
    return odd ? 1 : 2;
}

uint8_t HandshakingOf(const termios& t) {
    if (t.c_cflag & CRTSCTS) return 1;
    if (t.c_iflag & (IXON | IXOFF)) return 2;
    return 0;
}

class LinuxSerialDevice : public ISerialDevice {
public:
    explicit LinuxSerialDevice(int fd) : m_fd(fd) {}
    ~LinuxSerialDevice() override { Close(); }
    LinuxSerialDevice(const LinuxSerialDevice&) = delete;
    LinuxSerialDevice& operator=(const LinuxSerialDevice&) = delete;

    bool Purge() override { return m_fd >= 0 && tcflush(m_fd, TCIOFLUSH) == 0; }

    bool ReadLineSettings(SerialLineSettings& settings) override {
        termios t{};
        if (m_fd < 0 || tcgetattr(m_fd, &t) != 0) return false;
        uint32_t baudRate = 0;
        if (!ReadDeviceBaudRate(m_fd, baudRate)) baudRate = BaudRateOfClassicSpeed(cfgetospeed(&t));
        settings.baudRate = baudRate;
        settings.byteSize = ByteSizeOf(t);
        settings.parity = ParityOf(t);
        settings.stopBits = (t.c_cflag & CSTOPB) ? 2 : 0;
        settings.handshaking = HandshakingOf(t);
        settings.parityCheck = (t.c_iflag & INPCK) != 0;
        settings.xonChar = t.c_cc[VSTART];
        settings.xoffChar = t.c_cc[VSTOP];
        return true;
    }

    bool WriteLineSettings(const SerialLineSettings& settings) override {
        termios t{};
        if (m_fd < 0 || settings.baudRate == 0 || tcgetattr(m_fd, &t) != 0) return false;
        ApplyRawMode(t);
        if (!ApplyByteSize(t, settings.byteSize) || !ApplyParity(t, settings.parity, settings.parityCheck) ||
            !ApplyStopBits(t, settings.stopBits)) {
            return false;
        }
        ApplyHandshaking(t, settings);
        // A rate without a classic constant keeps the old speed here for the
        // moment and is set right after, so the line never runs at a made-up
        // rate in between.
        const std::optional<speed_t> classic = ClassicSpeedFor(settings.baudRate);
        if (classic && (cfsetispeed(&t, *classic) != 0 || cfsetospeed(&t, *classic) != 0)) return false;
        if (tcsetattr(m_fd, TCSANOW, &t) != 0) return false;
        return classic || SetCustomBaudRate(m_fd, settings.baudRate);
    }

    std::size_t BytesQueued() override {
        int count = 0;
        if (m_fd < 0 || ioctl(m_fd, FIONREAD, &count) != 0 || count < 0) return 0;
        return static_cast<std::size_t>(count);
    }

    long ReadQueued(uint8_t* buffer, std::size_t maxBytes) override {
        if (m_fd < 0) return -1;
        for (;;) {
            const ssize_t got = read(m_fd, buffer, maxBytes);
            if (got >= 0) return static_cast<long>(got);
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            return -1;
        }
    }

    bool WriteBlock(const uint8_t* data, std::size_t size, int timeoutMs) override {
        if (m_fd < 0) return false;
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::size_t sent = 0;
        while (sent < size) {
            const ssize_t written = write(m_fd, data + sent, size - sent);
            if (written > 0) {
                sent += static_cast<std::size_t>(written);
                continue;
            }
            if (written < 0 && errno == EINTR) continue;
            if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
            if (!WaitUntilWritable(deadline)) return false;
        }
        return true;
    }

    bool ClearDtr() override {
        if (m_fd < 0) return false;
        int lines = TIOCM_DTR;
        if (ioctl(m_fd, TIOCMBIC, &lines) == 0) return true;
        // Devices without modem lines (a pseudo-terminal) have no DTR to drop.
        return errno == ENOTTY || errno == EINVAL;
    }

    bool Close() override {
        if (m_fd < 0) return true;
        const int fd = std::exchange(m_fd, -1);
        // Exclusive use belongs to the terminal, not to our descriptor: it
        // would outlive the close while anyone else holds the device, and
        // the next open, ours included, would be refused as busy.
        ioctl(fd, TIOCNXCL);
        // The descriptor is gone even when close reports an interruption.
        return close(fd) == 0 || errno == EINTR;
    }

private:
    // Waits for room in the device's output queue, but not past the deadline.
    // False when the time is up or the device has gone away.
    bool WaitUntilWritable(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd request{m_fd, POLLOUT, 0};
            const int ready = poll(&request, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            if (request.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
            return true;
        }
    }

    int m_fd;
};

std::string ReadComPortsFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::string text(static_cast<std::size_t>(kMaxComPortsFileBytes), '\0');
    in.read(text.data(), kMaxComPortsFileBytes);
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::string ComName(int comNumber) { return "COM" + std::to_string(comNumber); }

int OpenTerminal(const std::string& device) {
    for (;;) {
        const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

}  // namespace

LinuxSerialPorts::LinuxSerialPorts(std::filesystem::path programFolder)
    : m_programFolder(std::move(programFolder)) {}

std::unique_ptr<ISerialDevice> LinuxSerialPorts::OpenDevice(int comNumber, std::string& error) {
    const ComPortMap map = ComPortMap::Parse(ReadComPortsFile(m_programFolder / kComPortsFile));
    const std::optional<std::string> device = map.DeviceFor(comNumber);
    if (!device) {
        error = ComName(comNumber) + ": no device is assigned to this port (see " + kComPortsFile + ")";
        return nullptr;
    }
    const int fd = OpenTerminal(*device);
    if (fd < 0) {
        error = DescribeOpenError(comNumber, *device, errno);
        return nullptr;
    }
    // Exclusive, so a second program cannot read the phone's frames from
    // under us. A file that is no terminal refuses this and is no port.
    if (ioctl(fd, TIOCEXCL) != 0) {
        error = DescribeOpenError(comNumber, *device, errno);
        close(fd);
        return nullptr;
    }
    return std::make_unique<LinuxSerialDevice>(fd);
}

std::string DescribeOpenError(int comNumber, const std::string& device, int errorNumber) {
    std::string text = ComName(comNumber) + " (" + device + "): ";
    if (errorNumber == ENOTTY) {
        text += "not a serial device";
    } else {
        text += std::strerror(errorNumber);
    }
    if (errorNumber == EACCES || errorNumber == EPERM) {
        text += ". Serial devices belong to the dialout group: add your user to it "
                "(sudo usermod -aG dialout $USER), then log out and in again";
    }
    return text;
}
