// CSerialPort over real pseudo-terminal pairs: the port opens the slave side
// through comports.cfg, the test plays the phone on the master side.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/SerialPort.h"
#include "support/FakeProgram.h"
#include "platform/linux/LinuxSerialPorts.h"
#include "platform/linux/Termios2.h"

namespace {

constexpr int kCom = 7;
// Long enough for the kernel to pass bytes between the two sides of a pty;
// only ever reached when something is broken.
constexpr auto kKernelWait = std::chrono::seconds(5);

class SerialPortPtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folderTemplate[] = "/tmp/telvanta-serial-XXXXXX";
        ASSERT_NE(mkdtemp(folderTemplate), nullptr);
        m_folder = folderTemplate;
        char slaveName[256] = {};
        ASSERT_EQ(openpty(&m_master, &m_slave, slaveName, nullptr, nullptr), 0);
        m_slavePath = slaveName;
        ASSERT_EQ(fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK), 0);
        WriteComPorts("# the phone\nCOM" + std::to_string(kCom) + " = " + m_slavePath + "\n");
        m_ports = std::make_unique<LinuxSerialPorts>(m_folder);
        m_port = std::make_unique<CSerialPort>(*m_ports, m_ui, u"Q", u"C");
        m_port->Configure(kCom, 12, 3, 0, 0, 0);
        m_port->SetPortNumber(kCom);
    }

    void TearDown() override {
        m_port.reset();
        if (m_master >= 0) close(m_master);
        if (m_slave >= 0) close(m_slave);
        std::filesystem::remove_all(m_folder);
    }

    void WriteComPorts(const std::string& text) { std::ofstream(m_folder / "comports.cfg") << text; }

    // The same port, with the test's own modem-line request or write.
    void UseSystemCalls(SerialSystemCalls calls, uint8_t handshaking = 0) {
        m_port.reset();
        m_ports = std::make_unique<LinuxSerialPorts>(m_folder, std::move(calls));
        m_port = std::make_unique<CSerialPort>(*m_ports, m_ui, u"Q", u"C");
        m_port->Configure(kCom, 12, 3, 0, 0, handshaking);
        m_port->SetPortNumber(kCom);
    }

    termios SlaveTermios() {
        termios t{};
        EXPECT_EQ(tcgetattr(m_slave, &t), 0);
        return t;
    }

    speed_t OutputSpeed() {
        const termios t = SlaveTermios();
        return cfgetospeed(&t);
    }
    speed_t InputSpeed() {
        const termios t = SlaveTermios();
        return cfgetispeed(&t);
    }

    int ExclusiveFlag() {
        int exclusive = -1;
        EXPECT_EQ(ioctl(m_slave, TIOCGEXCL, &exclusive), 0);
        return exclusive;
    }

    void SendFromPhone(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Waits until the slave side holds `count` received bytes.
    bool WaitForQueued(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + kKernelWait;
        int queued = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (ioctl(m_slave, FIONREAD, &queued) == 0 && static_cast<std::size_t>(queued) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // What the phone received: `count` bytes, or fewer if they never came.
    std::vector<uint8_t> ReceiveAtPhone(std::size_t count) {
        std::vector<uint8_t> bytes;
        const auto deadline = std::chrono::steady_clock::now() + kKernelWait;
        while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd request{m_master, POLLIN, 0};
            if (poll(&request, 1, 100) <= 0) continue;
            uint8_t chunk[4096];
            const ssize_t got = read(m_master, chunk, std::min(sizeof chunk, count - bytes.size()));
            if (got > 0) bytes.insert(bytes.end(), chunk, chunk + got);
        }
        return bytes;
    }

    std::filesystem::path m_folder;
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
    FakeUserInterface m_ui;
    std::unique_ptr<LinuxSerialPorts> m_ports;
    std::unique_ptr<CSerialPort> m_port;
};

TEST_F(SerialPortPtyTest, ReadTakesAtMost1023BytesAndLeavesTheRestForTheNextRead) {
    ASSERT_TRUE(m_port->Open());
    std::vector<uint8_t> sent(1500);
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(1 + i % 250);
    SendFromPhone(sent);
    ASSERT_TRUE(WaitForQueued(sent.size()));

    ReceiveBuffer buffer;
    buffer.fill(0xAA);
    ASSERT_TRUE(m_port->Read(buffer));
    EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + 1023, buffer.begin()));
    EXPECT_EQ(buffer[1023], 0);

    buffer.fill(0xAA);
    ASSERT_TRUE(m_port->Read(buffer));
    EXPECT_TRUE(std::equal(sent.begin() + 1023, sent.end(), buffer.begin()));
    EXPECT_EQ(buffer[477], 0);
    EXPECT_EQ(buffer[478], 0xAA);

    EXPECT_FALSE(m_port->Read(buffer));
}

TEST_F(SerialPortPtyTest, WriteSendsTheWholeBlockCutAfterItsLastMarker) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, Marker>> endMarkers;  // offset of the marker's first byte
        std::optional<std::size_t> zeroAt;
    };
    const Case cases[] = {
        {"two frames", {{8, Marker::System}, {22, Marker::Command}}, 27},
        {"marker on the last byte", {{8, Marker::System}, {1019, Marker::Icon}}, std::nullopt},
    };
    ASSERT_TRUE(m_port->Open());
    for (const Case& c : cases) {
        TransmitBlock block = MakeEmptyBlock();
        for (const auto& [offset, marker] : c.endMarkers) WriteMarker(block.data() + offset, marker);
        TransmitBlock expected = block;
        if (c.zeroAt) expected[*c.zeroAt] = 0;

        ASSERT_TRUE(m_port->Write(block)) << c.what;
        const std::vector<uint8_t> received = ReceiveAtPhone(kBlockSize);
        EXPECT_EQ(received, std::vector<uint8_t>(expected.begin(), expected.end())) << c.what;
    }
}

TEST_F(SerialPortPtyTest, OpenOnAnOpenedPortAsksFirst) {
    struct Case {
        MessageAnswer answer;
        speed_t speedAfter;  // the first Open sets 115200, the second asks for 9600
    };
    for (const Case& c : {Case{MessageAnswer::No, B115200}, Case{MessageAnswer::Yes, B9600}}) {
        m_ui.boxes.clear();
        m_port->Configure(kCom, 12, 3, 0, 0, 0);
        ASSERT_TRUE(m_port->Open());
        m_port->SetOpened(true);
        m_port->Configure(kCom, 6, 3, 0, 0, 0);
        m_ui.answers = {c.answer};

        EXPECT_TRUE(m_port->Open());
        ASSERT_EQ(m_ui.boxes.size(), 1u);
        EXPECT_EQ(m_ui.boxes[0].text, u"COM7 Q");
        EXPECT_EQ(m_ui.boxes[0].caption, u"C");
        EXPECT_EQ(m_ui.boxes[0].icon, MessageIcon::Question);
        EXPECT_EQ(m_ui.boxes[0].buttons, MessageButtons::YesNo);
        EXPECT_EQ(OutputSpeed(), c.speedAfter);

        // Either way the port still carries the phone's bytes.
        SendFromPhone({1, 2, 3});
        ASSERT_TRUE(WaitForQueued(3));
        ReceiveBuffer buffer{};
        EXPECT_TRUE(m_port->Read(buffer));
        EXPECT_EQ(buffer[2], 3);
        m_port->SetOpened(false);
    }
}

TEST_F(SerialPortPtyTest, EveryBaudRateOfTheListIsSetOnTheDevice) {
    const uint32_t rates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                              19200, 38400, 56000, 57600, 115200, 128000, 256000};
    for (int index = 0; index < 15; ++index) {
        const uint32_t rate = rates[index];
        m_port->Configure(kCom, index, 3, 0, 0, 0);
        ASSERT_TRUE(m_port->Open()) << rate << ": " << m_port->GetLastError();
        uint32_t held = 0;
        ASSERT_TRUE(ReadDeviceBaudRate(m_slave, held));
        EXPECT_EQ(held, rate);
        EXPECT_EQ(m_port->GetLineSettings().baudRate, rate);
    }
    // Back from a non-standard rate to a classic one, as the next Open does.
    m_port->Configure(kCom, 6, 3, 0, 0, 0);
    ASSERT_TRUE(m_port->Open());
    EXPECT_EQ(OutputSpeed(), B9600);
    EXPECT_EQ(InputSpeed(), B9600);
}

TEST_F(SerialPortPtyTest, StopBitsAndHandshakingAreSetOnTheDevice) {
    struct Case {
        int stopBitsIndex;
        int handshaking;
        bool twoStopBits;
        bool rtsCts;
        bool xonXoff;
    };
    const Case cases[] = {
        {0, 0, false, false, false}, {1, 1, true, true, false}, {2, 2, true, false, true},
        {0, 1, false, true, false},  {0, 2, false, false, true}, {0, 0, false, false, false},
    };
    for (const Case& c : cases) {
        m_port->Configure(kCom, 12, 3, 0, c.stopBitsIndex, c.handshaking);
        ASSERT_TRUE(m_port->Open());
        const termios t = SlaveTermios();
        SCOPED_TRACE("stop bits index " + std::to_string(c.stopBitsIndex) + ", handshaking " +
                     std::to_string(c.handshaking));
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtsCts);
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.xonXoff);
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.xonXoff);
        if (c.xonXoff) {
            EXPECT_EQ(t.c_cc[VSTART], 0x11);
            EXPECT_EQ(t.c_cc[VSTOP], 0x13);
        }
    }
}

TEST_F(SerialPortPtyTest, UnknownHandshakingKeepsTheFlowControlTheDeviceHad) {
    termios t = SlaveTermios();
    t.c_cflag |= CRTSCTS;
    t.c_iflag = (t.c_iflag | IXON) & ~static_cast<tcflag_t>(IXOFF);
    ASSERT_EQ(tcsetattr(m_slave, TCSANOW, &t), 0);

    m_port->Configure(kCom, 12, 3, 0, 0, 7);
    ASSERT_TRUE(m_port->Open());
    const termios after = SlaveTermios();
    EXPECT_NE(after.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(after.c_iflag & IXON, 0u);
    EXPECT_EQ(after.c_iflag & IXOFF, 0u);
    EXPECT_EQ(m_port->GetLineSettings().handshaking, 7);
}

TEST_F(SerialPortPtyTest, OpenPutsTheLineInRawModeWithTheChosenFrame) {
    // A pty always runs 8 data bits without parity, so the frame is checked
    // in what the port handed to the device; the mark/space and odd flags,
    // which a pty keeps, are checked on the device too.
    struct Case {
        int byteSizeIndex;
        int parityIndex;
        uint8_t byteSize;
        uint8_t parity;
        bool oddFlag;
        bool stickFlag;
    };
    const Case cases[] = {
        {0, 0, 5, 0, false, false}, {1, 1, 6, 2, false, false}, {2, 2, 7, 1, true, false},
        {3, 3, 8, 3, true, true},   {3, 4, 8, 4, false, true},
    };
    for (const Case& c : cases) {
        m_port->Configure(kCom, 12, c.byteSizeIndex, c.parityIndex, 0, 0);
        ASSERT_TRUE(m_port->Open());
        SCOPED_TRACE("byte size index " + std::to_string(c.byteSizeIndex) + ", parity index " +
                     std::to_string(c.parityIndex));
        const SerialLineSettings& handed = m_port->GetLineSettings();
        EXPECT_EQ(handed.byteSize, c.byteSize);
        EXPECT_EQ(handed.parity, c.parity);
        EXPECT_EQ(handed.parityCheck, c.parity != 0);
        EXPECT_EQ(handed.xonLimit, 511);
        EXPECT_EQ(handed.xoffLimit, 768);

        const termios t = SlaveTermios();
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.oddFlag);
        EXPECT_EQ((t.c_cflag & CMSPAR) != 0, c.stickFlag);
        EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parity != 0);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u);
        EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    }
}

TEST_F(SerialPortPtyTest, OpenFailsWithTheReasonWhenThereIsNoUsableDevice) {
    const std::filesystem::path plainFile = m_folder / "not-a-tty";
    std::ofstream(plainFile) << "x";
    struct Case {
        std::string device;
        std::string reason;
    };
    const Case cases[] = {
        {(m_folder / "missing").string(), "No such file"},
        {plainFile.string(), "not a serial device"},
    };
    for (const Case& c : cases) {
        WriteComPorts("COM9=" + c.device + "\n");
        CSerialPort port(*m_ports, m_ui, u"Q", u"C");
        port.SetPortNumber(9);
        EXPECT_FALSE(port.Open());
        EXPECT_FALSE(port.HasDevice());
        EXPECT_NE(port.GetLastError().find("COM9"), std::string::npos) << port.GetLastError();
        EXPECT_NE(port.GetLastError().find(c.device), std::string::npos) << port.GetLastError();
        EXPECT_NE(port.GetLastError().find(c.reason), std::string::npos) << port.GetLastError();
    }
}

TEST(SerialOpenErrorTest, RefusedPermissionNamesTheDialoutGroup) {
    const std::string denied = DescribeOpenError(3, "/dev/ttyS2", EACCES);
    EXPECT_NE(denied.find("COM3"), std::string::npos);
    EXPECT_NE(denied.find("/dev/ttyS2"), std::string::npos);
    EXPECT_NE(denied.find("dialout"), std::string::npos);
    EXPECT_EQ(DescribeOpenError(3, "/dev/ttyS2", ENOENT).find("dialout"), std::string::npos);
}

TEST_F(SerialPortPtyTest, DeviceWithoutPermissionNamesTheDialoutGroup) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root: permissions cannot be refused";
    ASSERT_EQ(chmod(m_slavePath.c_str(), 0), 0);
    EXPECT_FALSE(m_port->Open());
    EXPECT_NE(m_port->GetLastError().find("dialout"), std::string::npos) << m_port->GetLastError();
}

TEST_F(SerialPortPtyTest, CloseReleasesTheDevice) {
    ASSERT_TRUE(m_port->Open());
    EXPECT_EQ(ExclusiveFlag(), 1);
    EXPECT_TRUE(m_port->Close());
    EXPECT_FALSE(m_port->HasDevice());
    // Exclusive use ends with the port's hold, or the next open (by anyone
    // but root) is refused as busy while another descriptor stays open.
    EXPECT_EQ(ExclusiveFlag(), 0);
    EXPECT_TRUE(m_port->Close());
    // With the port's descriptor gone and ours closed, nobody holds the
    // slave side any more: the master sees the hang-up.
    close(m_slave);
    m_slave = -1;
    uint8_t byte;
    EXPECT_EQ(read(m_master, &byte, 1), -1);
    EXPECT_EQ(errno, EIO);
}

// A second program on the same device (another instance on another program
// folder, root included, whom exclusive use does not stop) finds it busy
// and takes it once the first has let it go.
TEST_F(SerialPortPtyTest, ASecondProgramFindsThePortBusyUntilTheFirstClosesIt) {
    std::string error;
    std::unique_ptr<ISerialDevice> first = m_ports->OpenDevice(kCom, error);
    ASSERT_NE(first, nullptr) << error;
    LinuxSerialPorts otherProgram(m_folder);
    EXPECT_EQ(otherProgram.OpenDevice(kCom, error), nullptr);
    EXPECT_EQ(error, "COM7 (" + m_slavePath +
                         "): in use by another program (another Telvanta, on another program folder?)");
    EXPECT_TRUE(first->Close());
    first.reset();
    std::unique_ptr<ISerialDevice> second = otherProgram.OpenDevice(kCom, error);
    EXPECT_NE(second, nullptr) << error;
}

// A device another serial program has locked is left as it was found: not
// made exclusive under that program.
TEST_F(SerialPortPtyTest, APortLockedByAnotherProgramIsLeftAsItWas) {
    const int other = open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    std::string error;
    EXPECT_EQ(m_ports->OpenDevice(kCom, error), nullptr);
    int exclusive = -1;
    ASSERT_EQ(ioctl(m_slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    close(other);
}

// A pseudo-terminal whose other end has closed is gone for good, and the
// kernel hands its number to the next program that asks for a terminal. The
// port keeps the closed one, so that number never becomes another program's
// terminal under the port's name; a link made anew for the next
// pseudo-terminal (as a phone bridge makes one) is taken.
TEST(SerialPortPtyReuseTest, AClosedPseudoTerminalsNumberIsNeverAnotherProgramsTerminalUnderThePortsName) {
    struct Case {
        const char* name;
        bool bThroughLink;
        bool bLinkMadeAnew;
    };
    const Case cases[] = {{"the terminal's own name", false, false},
                          {"a link left as it was", true, false},
                          {"a link made anew", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char folderTemplate[] = "/tmp/telvanta-serial-XXXXXX";
        ASSERT_NE(mkdtemp(folderTemplate), nullptr);
        const std::filesystem::path folder = folderTemplate;
        const std::filesystem::path link = folder / "phone";
        int master = -1;
        int slave = -1;
        char name[256] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        const std::string first = name;
        if (c.bThroughLink) std::filesystem::create_symlink(first, link);
        std::ofstream(folder / "comports.cfg") << "COM" << kCom << "=" << (c.bThroughLink ? link.string() : first)
                                               << "\n";
        {
            LinuxSerialPorts ports(folder);
            std::string error;
            std::unique_ptr<ISerialDevice> device = ports.OpenDevice(kCom, error);
            ASSERT_NE(device, nullptr) << error;
            // The phone's end goes; the port finds its device gone and lets it go.
            close(master);
            close(slave);
            EXPECT_EQ(device->BytesQueued(), 0u);
            EXPECT_TRUE(device->HasVanished());
            device.reset();

            // The next terminal any program makes gets another number.
            ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
            const std::string next = name;
            EXPECT_NE(next, first);
            if (c.bLinkMadeAnew) {
                std::filesystem::remove(link);
                std::filesystem::create_symlink(next, link);
            }
            device = ports.OpenDevice(kCom, error);
            EXPECT_EQ(device != nullptr, c.bLinkMadeAnew) << error;
            if (device) {
                EXPECT_EQ(device->DevicePath(), link.string());
            }
        }
        close(master);
        close(slave);
        std::filesystem::remove_all(folder);
    }
}

TEST_F(SerialPortPtyTest, WriteToAStalledDeviceGivesUpInsteadOfHanging) {
    std::string error;
    std::unique_ptr<ISerialDevice> device = m_ports->OpenDevice(kCom, error);
    ASSERT_NE(device, nullptr) << error;
    const TransmitBlock block = MakeEmptyBlock();
    // The phone never reads, so the pty's buffers fill and a write must stop
    // after its time-out.
    auto filling = std::async(std::launch::async, [&] {
        for (int i = 0; i < 4096; ++i) {
            if (!device->WriteBlock(block.data(), block.size(), 100)) return i;
        }
        return -1;
    });
    if (filling.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Unblock the stuck writer so the test can end and report.
        close(m_master);
        m_master = -1;
        filling.wait();
        FAIL() << "WriteBlock did not return on a device that takes no more bytes";
    }
    EXPECT_GT(filling.get(), 0);
}

// A block numbered `n` in its fill bytes, so lost or reordered blocks show.
TransmitBlock NumberedBlock(uint8_t n) {
    TransmitBlock block = MakeSystemFrameBlock(kAcknowledgeCommand, n, n);
    std::fill(block.begin() + 14, block.end(), n);
    return block;
}

TEST_F(SerialPortPtyTest, CloseLetsTheLastBlocksReachThePhoneBeforeEmptyingTheQueues) {
    // Emptying the output queue right after the write loses the bytes only
    // now and then on a pty, so it takes rounds to be sure none is lost.
    for (uint8_t round = 0; round < 60; ++round) {
        SCOPED_TRACE(static_cast<int>(round));
        ASSERT_TRUE(m_port->Open());
        std::vector<uint8_t> expected;
        for (uint8_t n = 0; n < 4; ++n) {
            TransmitBlock block = NumberedBlock(static_cast<uint8_t>(round * 4 + n));
            ASSERT_TRUE(m_port->Write(block));
            expected.insert(expected.end(), block.begin(), block.end());
        }
        ASSERT_TRUE(m_port->Close());
        ASSERT_EQ(ReceiveAtPhone(expected.size()), expected);
    }
}

TEST_F(SerialPortPtyTest, DtrAndRtsAreLoweredWithoutHardwareHandshaking) {
    struct Request {
        unsigned long request;
        int lines;
        bool operator==(const Request&) const = default;
    };
    struct Case {
        uint8_t handshaking;
        bool refuse;  // the device answers the request with an error
        bool lowered;
    };
    const Case cases[] = {
        {0, false, true}, {1, false, false}, {2, false, true}, {0, true, true}, {2, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "handshaking " << int(c.handshaking) << " refuse " << c.refuse);
        std::vector<Request> requests;
        SerialSystemCalls calls;
        calls.modemLines = [&](int, unsigned long request, int* lines) {
            requests.push_back({request, *lines});
            if (!c.refuse) return 0;
            errno = EINVAL;
            return -1;
        };
        UseSystemCalls(calls, c.handshaking);
        EXPECT_TRUE(m_port->Open()) << m_port->GetLastError();
        const std::vector<Request> expected =
            c.lowered ? std::vector<Request>{{TIOCMBIC, TIOCM_DTR | TIOCM_RTS}} : std::vector<Request>{};
        EXPECT_EQ(requests, expected);
        m_port.reset();  // the recording ends with this case
    }
}

// A device that takes `piece` bytes at a time, each `pause` after the last,
// up to `limit` bytes in all, and then nothing; the bytes do reach the pty.
SerialSystemCalls PacedWrite(std::size_t piece, std::chrono::milliseconds pause,
                             std::size_t limit = SIZE_MAX) {
    struct Pace {
        std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
        std::size_t taken = 0;
    };
    auto pace = std::make_shared<Pace>();
    SerialSystemCalls calls;
    calls.write = [=](int fd, const uint8_t* data, std::size_t size) -> ssize_t {
        const auto now = std::chrono::steady_clock::now();
        if (pace->taken >= limit || now - pace->last < pause) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // no busy loop in the test
            errno = EAGAIN;
            return -1;
        }
        const ssize_t written = write(fd, data, std::min({size, piece, limit - pace->taken}));
        if (written > 0) {
            pace->taken += static_cast<std::size_t>(written);
            pace->last = now;
        }
        return written;
    };
    return calls;
}

TEST_F(SerialPortPtyTest, WriteWaitsForASlowDeviceAsLongAsItKeepsTakingBytes) {
    // 128 bytes every 200 ms: the block takes 1.6 s, longer than the
    // time-out, yet the device never stops for as long as the time-out.
    constexpr int kPatienceMs = 1000;
    SerialSystemCalls calls = PacedWrite(128, std::chrono::milliseconds(200));
    std::string error;
    LinuxSerialPorts ports(m_folder, calls);
    std::unique_ptr<ISerialDevice> device = ports.OpenDevice(kCom, error);
    ASSERT_NE(device, nullptr) << error;
    const TransmitBlock block = NumberedBlock(7);
    EXPECT_TRUE(device->WriteBlock(block.data(), block.size(), kPatienceMs));
    EXPECT_EQ(ReceiveAtPhone(kBlockSize), std::vector<uint8_t>(block.begin(), block.end()));
}

TEST_F(SerialPortPtyTest, WriteGivesUpOnceTheDeviceTakesNothingForTheTimeOut) {
    constexpr auto kPatience = std::chrono::milliseconds(300);
    SerialSystemCalls calls = PacedWrite(100, std::chrono::milliseconds(0), 300);
    std::string error;
    LinuxSerialPorts ports(m_folder, calls);
    std::unique_ptr<ISerialDevice> device = ports.OpenDevice(kCom, error);
    ASSERT_NE(device, nullptr) << error;
    const TransmitBlock block = NumberedBlock(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(device->WriteBlock(block.data(), block.size(), static_cast<int>(kPatience.count())));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, kPatience);
    EXPECT_LT(took, kKernelWait);
}

TEST_F(SerialPortPtyTest, AfterOneBlockTimesOutTheRestOfTheReplyIsDroppedAtOnce) {
    // The phone stops reading: the pty fills, and one block waits out the
    // time-out.
    ASSERT_TRUE(m_port->Open());
    int sent = 0;
    for (; sent < 4096; ++sent) {
        TransmitBlock block = NumberedBlock(static_cast<uint8_t>(sent));
        if (!m_port->Write(block)) break;
    }
    ASSERT_LT(sent, 4096) << "the pty never filled";
    EXPECT_TRUE(m_port->IsLost());
    EXPECT_NE(m_port->GetLastError().find("stopped taking bytes"), std::string::npos)
        << m_port->GetLastError();

    // The rest of the reply costs nothing, and closing does not wait either.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; ++i) {
        TransmitBlock block = NumberedBlock(1);
        EXPECT_FALSE(m_port->Write(block));
    }
    EXPECT_TRUE(m_port->Close());
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(CSerialPort::kWriteTimeoutMs / 2));

    // Opened again (the phone reads again), the port is no longer lost.
    ASSERT_TRUE(m_port->Open());
    EXPECT_FALSE(m_port->IsLost());
}

TEST_F(SerialPortPtyTest, ADeviceThatGoesAwayCountsAsLost) {
    ASSERT_TRUE(m_port->Open());
    ReceiveBuffer buffer{};
    EXPECT_FALSE(m_port->Read(buffer));
    EXPECT_FALSE(m_port->IsLost());
    // The phone's end closes, as when a Bluetooth link drops.
    close(m_master);
    m_master = -1;
    EXPECT_FALSE(m_port->Read(buffer));
    EXPECT_TRUE(m_port->IsLost());
    EXPECT_NE(m_port->GetLastError().find("gone away"), std::string::npos) << m_port->GetLastError();
    TransmitBlock block = NumberedBlock(1);
    EXPECT_FALSE(m_port->Write(block));
    EXPECT_TRUE(m_port->Close());
}

}  // namespace

// The last blocks written before a close (the disconnect notice and its
// acknowledgement) still reach the phone; what the phone sent and the port
// never read is dropped.
TEST_F(SerialPortPtyTest, CloseKeepsWhatWasWrittenAndDropsWhatWasNotRead) {
    ASSERT_TRUE(m_port->Open());
    SendFromPhone({'u', 'n', 'r', 'e', 'a', 'd'});
    ASSERT_TRUE(WaitForQueued(6));
    TransmitBlock notice = MakeEmptyBlock();
    WriteMarker(notice.data() + 8, Marker::System);
    TransmitBlock acknowledgement = MakeEmptyBlock();
    WriteMarker(acknowledgement.data() + 8, Marker::System);
    acknowledgement[5] = 37;
    ASSERT_TRUE(m_port->Write(notice));
    ASSERT_TRUE(m_port->Write(acknowledgement));
    EXPECT_TRUE(m_port->Close());

    const std::vector<uint8_t> received = ReceiveAtPhone(2 * kBlockSize);
    ASSERT_EQ(received.size(), 2 * kBlockSize);
    EXPECT_EQ(received[5], notice[5]);
    EXPECT_EQ(received[kBlockSize + 5], 37);
    int queued = -1;
    ASSERT_EQ(ioctl(m_slave, FIONREAD, &queued), 0);
    EXPECT_EQ(queued, 0);
}
