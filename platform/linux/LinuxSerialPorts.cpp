#include "platform/linux/LinuxSerialPorts.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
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

using SteadyClock = std::chrono::steady_clock;

// A failure that means the device itself is gone, not one request refused.
bool IsVanishedError(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

// The slave ends of pseudo-terminals have the kernel's majors 136 to 143.
bool IsPseudoTerminalSlave(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && major(info.st_rdev) >= 136 &&
           major(info.st_rdev) <= 143;
}

class LinuxSerialDevice : public ISerialDevice {
public:
    LinuxSerialDevice(int fd, std::string path, SerialSystemCalls calls,
                      std::shared_ptr<SerialWaitControl> waits,
                      std::shared_ptr<SerialClosedTerminals> closedTerminals)
        : m_fd(fd), m_path(std::move(path)), m_calls(std::move(calls)),
          m_waits(std::move(waits)), m_closedTerminals(std::move(closedTerminals)) {}
    ~LinuxSerialDevice() override { Close(); }
    LinuxSerialDevice(const LinuxSerialDevice&) = delete;
    LinuxSerialDevice& operator=(const LinuxSerialDevice&) = delete;

    bool Purge() override { return m_fd >= 0 && tcflush(m_fd, TCIOFLUSH) == 0; }
    bool PurgeInput() override { return m_fd >= 0 && tcflush(m_fd, TCIFLUSH) == 0; }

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
        if (m_fd < 0) return 0;
        if (ioctl(m_fd, FIONREAD, &count) != 0) {
            // A terminal that was hung up answers every request with EIO.
            if (IsVanishedError(errno)) m_bVanished = true;
            return 0;
        }
        if (count > 0) return static_cast<std::size_t>(count);
        // Some devices report nothing queued after the far end has gone,
        // but keep saying so through poll; a loop sleeping on the device
        // must then stop waiting on it.
        pollfd state{m_fd, POLLIN, 0};
        if (poll(&state, 1, 0) == 1 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            m_bVanished = true;
        }
        return 0;
    }

    long ReadQueued(uint8_t* buffer, std::size_t maxBytes) override {
        if (m_fd < 0) return -1;
        for (;;) {
            const ssize_t got = read(m_fd, buffer, maxBytes);
            if (got >= 0) return static_cast<long>(got);
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            if (IsVanishedError(errno)) m_bVanished = true;
            return -1;
        }
    }

    bool WriteBlock(const uint8_t* data, std::size_t size, int timeoutMs) override {
        if (m_fd < 0) return false;
        const auto patience = std::chrono::milliseconds(timeoutMs);
        // The time-out runs from the last byte the device took: a slow line
        // is waited for, only one that takes nothing is given up.
        SteadyClock::time_point lastProgress = SteadyClock::now();
        std::size_t sent = 0;
        while (sent < size) {
            const ssize_t written = m_calls.write ? m_calls.write(m_fd, data + sent, size - sent)
                                                  : write(m_fd, data + sent, size - sent);
            if (written > 0) {
                sent += static_cast<std::size_t>(written);
                lastProgress = SteadyClock::now();
                continue;
            }
            if (written < 0 && errno == EINTR) continue;
            if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                if (IsVanishedError(errno)) m_bVanished = true;
                return false;
            }
            if (!WaitForDevice(POLLOUT, lastProgress + patience)) return false;
        }
        return true;
    }

    bool Drain(int timeoutMs) override {
        if (m_fd < 0) return true;
        const auto patience = std::chrono::milliseconds(timeoutMs);
        SteadyClock::time_point lastProgress = SteadyClock::now();
        int left = -1;
        // tcdrain itself could wait for ever on a line held by flow control,
        // so the output queue is watched instead, under the write's rule.
        for (;;) {
            int queued = 0;
            // A device that cannot tell has nothing we could wait for.
            if (ioctl(m_fd, TIOCOUTQ, &queued) != 0 || queued <= 0) return true;
            if (left < 0 || queued < left) {
                left = queued;
                lastProgress = SteadyClock::now();
            }
            const auto deadline = Bounded(lastProgress + patience);
            if (SteadyClock::now() >= deadline) return false;
            Pause(std::min(deadline, SteadyClock::now() + kDrainPollInterval));
        }
    }

    bool ClearDtr() override {
        if (m_fd < 0) return false;
        int lines = TIOCM_DTR;
        if (ioctl(m_fd, TIOCMBIC, &lines) == 0) return true;
        // Devices without modem lines (a pseudo-terminal) have no DTR to drop.
        return errno == ENOTTY || errno == EINVAL;
    }

    void LowerModemLines() override {
        if (m_fd < 0) return;
        // The kernel raises both lines at open; without hardware handshaking
        // they are to be low. A device without them refuses, which is fine.
        int lines = TIOCM_DTR | TIOCM_RTS;
        if (m_calls.modemLines) {
            m_calls.modemLines(m_fd, TIOCMBIC, &lines);
        } else {
            ioctl(m_fd, TIOCMBIC, &lines);
        }
    }

    bool HasVanished() override { return m_bVanished; }
    std::string DevicePath() const override { return m_path; }
    int WaitDescriptor() const override { return m_fd; }

    bool Close() override {
        if (m_fd < 0) return true;
        const int fd = std::exchange(m_fd, -1);
        // Exclusive use belongs to the terminal, not to our descriptor: it
        // would outlive the close while anyone else holds the device, and
        // the next open, ours included, would be refused as busy.
        ioctl(fd, TIOCNXCL);
        // A pseudo-terminal whose other end has gone is kept, so that its
        // number cannot become another program's terminal under our name.
        if (m_bVanished && m_closedTerminals && IsPseudoTerminalSlave(fd)) {
            m_closedTerminals->Keep(m_path, fd);
            return true;
        }
        // The descriptor is gone even when close reports an interruption.
        return close(fd) == 0 || errno == EINTR;
    }

private:
    static constexpr auto kDrainPollInterval = std::chrono::milliseconds(5);
    static constexpr auto kPollSlice = std::chrono::milliseconds(50);

    // Once the program is ending, no wait goes past the common exit deadline.
    SteadyClock::time_point Bounded(SteadyClock::time_point deadline) {
        NoteExitRequest(0);
        if (m_waits->exitDeadline) return std::min(deadline, *m_waits->exitDeadline);
        return deadline;
    }

    // Looks (for at most `ms`) whether the wake descriptor says the program is
    // to end, and starts the exit deadline when it does. True when it did.
    bool NoteExitRequest(int ms) {
        if (m_waits->exitDeadline) return true;
        if (m_waits->wakeFd < 0) return false;
        pollfd wake{m_waits->wakeFd, POLLIN, 0};
        if (poll(&wake, 1, ms) <= 0) return false;
        m_waits->exitDeadline = SteadyClock::now() + std::chrono::milliseconds(LinuxSerialPorts::kExitWaitMs);
        return true;
    }

    static int MsUntil(SteadyClock::time_point deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        return static_cast<int>(std::max<int64_t>(0, left.count()));
    }

    // Sleeps until `until`, waking early only to note an exit request.
    void Pause(SteadyClock::time_point until) {
        if (!m_waits->exitDeadline && m_waits->wakeFd >= 0) {
            NoteExitRequest(MsUntil(until));
            return;
        }
        poll(nullptr, 0, MsUntil(until));
    }

    // Waits for `events` on the device, but not past the deadline (nor past
    // the exit deadline once the program is ending). True when the caller
    // should try again, false when the time is up or the device has gone
    // away. A pseudo-terminal can make room without waking a writer that
    // polls for it, so no single poll is longer than kPollSlice; after one,
    // the write is simply tried again.
    bool WaitForDevice(short events, SteadyClock::time_point deadline) {
        for (;;) {
            const SteadyClock::time_point bounded = Bounded(deadline);
            const int ms = MsUntil(bounded);
            if (ms <= 0) return false;
            pollfd watched[2] = {{m_fd, events, 0}, {m_waits->wakeFd, POLLIN, 0}};
            // The wake descriptor stays readable once a signal is pending, so
            // it is watched only until the exit deadline has been set.
            const nfds_t count = !m_waits->exitDeadline && m_waits->wakeFd >= 0 ? 2 : 1;
            const int ready = poll(watched, count, std::min<int>(ms, kPollSlice.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return false;
            if (ready == 0) return true;
            if (count == 2 && (watched[1].revents & POLLIN)) NoteExitRequest(0);
            if (watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                m_bVanished = true;
                return false;
            }
            if (watched[0].revents & events) return true;
        }
    }

    int m_fd;
    std::string m_path;
    SerialSystemCalls m_calls;
    std::shared_ptr<SerialWaitControl> m_waits;
    std::shared_ptr<SerialClosedTerminals> m_closedTerminals;
    bool m_bVanished = false;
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

LinuxSerialPorts::LinuxSerialPorts(std::filesystem::path programFolder, SerialSystemCalls calls)
    : m_programFolder(std::move(programFolder)), m_calls(std::move(calls)) {}

const ComPortMap& LinuxSerialPorts::PortMap() {
    // Read again whenever the file may have changed, so an edit takes effect
    // without a restart; a search that tries every number reads it once. A
    // file changed in the last second is always read again: two edits within
    // the file system's timestamp granularity look alike.
    // Within one round of attempts (a search tries every number at once) a
    // file that has not changed for a while is not looked at again.
    const auto checked = std::chrono::steady_clock::now();
    if (m_portMap && !m_bPortMapRecent && checked - m_portMapChecked < kPortMapFresh) return *m_portMap;
    m_portMapChecked = checked;
    const std::filesystem::path file = m_programFolder / kComPortsFile;
    struct stat info {};
    std::array<int64_t, 5> stamp{};
    bool bRecent = false;
    if (stat(file.c_str(), &info) == 0) {
        stamp = {static_cast<int64_t>(info.st_dev), static_cast<int64_t>(info.st_ino),
                 static_cast<int64_t>(info.st_size), static_cast<int64_t>(info.st_mtim.tv_sec),
                 static_cast<int64_t>(info.st_mtim.tv_nsec)};
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        bRecent = now.tv_sec - info.st_mtim.tv_sec <= 1;
    }
    m_bPortMapRecent = bRecent;
    if (!m_portMap || bRecent || stamp != m_portMapStamp) {
        m_portMap = ComPortMap::Parse(ReadComPortsFile(file));
        m_portMapStamp = stamp;
    }
    return *m_portMap;
}

std::unique_ptr<ISerialDevice> LinuxSerialPorts::OpenDevice(int comNumber, std::string& error) {
    const ComPortMap& map = PortMap();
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
    // The advisory lock serial programs take on a device first: exclusive
    // use does not stop root, nor a second instance of ours on another
    // program folder running as root; and a device that is another
    // program's is left as it was found. The close lets the lock go.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        error = DescribeOpenError(comNumber, *device, EBUSY);
        close(fd);
        return nullptr;
    }
    // Exclusive, so a second program cannot read the phone's frames from
    // under us. A file that is no terminal refuses this and is no port.
    if (ioctl(fd, TIOCEXCL) != 0) {
        error = DescribeOpenError(comNumber, *device, errno);
        close(fd);
        return nullptr;
    }
    // Open again under this name: a pseudo-terminal kept from before is
    // another one (its number could not be handed out), and goes.
    m_closedTerminals->LetGo(*device);
    return std::make_unique<LinuxSerialDevice>(fd, *device, m_calls, m_waits, m_closedTerminals);
}

SerialClosedTerminals::~SerialClosedTerminals() {
    for (const auto& [path, fd] : held) close(fd);
}

void SerialClosedTerminals::Keep(const std::string& path, int fd) {
    LetGo(path);
    held[path] = fd;
}

void SerialClosedTerminals::LetGo(const std::string& path) {
    const auto it = held.find(path);
    if (it == held.end()) return;
    close(it->second);
    held.erase(it);
}

std::string LinuxSerialPorts::DevicePathFor(int comNumber) {
    return PortMap().DeviceFor(comNumber).value_or(std::string());
}

std::string DescribeOpenError(int comNumber, const std::string& device, int errorNumber) {
    std::string text = ComName(comNumber) + " (" + device + "): ";
    if (errorNumber == ENOTTY) {
        text += "not a serial device";
    } else if (errorNumber == EBUSY) {
        text += "in use by another program (another Telvanta, on another program folder?)";
    } else {
        text += std::strerror(errorNumber);
    }
    if (errorNumber == EACCES || errorNumber == EPERM) {
        text += ". Serial devices belong to the dialout group: add your user to it "
                "(sudo usermod -aG dialout $USER), then log out and in again";
    }
    return text;
}
