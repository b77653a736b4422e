// The headless program with a phone over Bluetooth: a stand-in BlueZ on a
// private system bus hands the program a connected socket, as BlueZ hands
// over an RFCOMM connection, and the test speaks the phone's frames on the
// socket's other end. The serial ports stay in the search beside it, and
// without BlueZ one line says so and the serial phone works as before.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "e2e/RemoteControlSupport.h"
#include "e2e/RunProgram.h"
#include "support/PrivateBus.h"

namespace {

using namespace e2e;
using phone::CPhoneLink;
using phone::SystemFrame;

constexpr uint8_t kAnnounce = 4;
constexpr const char* kRegistered =
    "registered /org/telvanta/bluetooth/serial 00001101-0000-1000-8000-00805f9b34fb";
constexpr const char* kProfileLines =
    "profile: serial port 00001101-0000-1000-8000-00805f9b34fb registered as "
    "/org/telvanta/bluetooth/serial, the phone is COM255\n";
constexpr const char* kBluezLines =
    "adapter: test-pc (AA:BB:CC:DD:EE:FF), powered: yes, discoverable: yes\n"
    "paired: Test Phone (00:11:22:33:44:55), trusted: yes, connected: yes\n";

class BluetoothTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        m_bus = std::make_unique<support::PrivateBus>(m_folder.Path());
        ASSERT_FALSE(m_bus->Address().empty()) << "dbus-daemon did not start";
        // The program, ctl and the stand-in all find the system bus here.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus->Address().c_str(), 1);
        std::string error;
        m_serial = CPhoneLink::OpenPseudoTerminal(m_slave, error);
        ASSERT_TRUE(m_serial) << error;
        // COM7 is a serial phone; there is no settings file, so the program
        // searches every port.
        PrepareProgramFolder(m_folder.Path(), m_slave);
        for (const auto& [name, folder] : m_environment) fs::create_directories(folder);
        fs::permissions(m_xdg / "runtime", fs::perms::owner_all);
    }
    void TearDown() override { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

    void StartBluez() {
        m_bluez = std::make_unique<ChildProcess>(
            ChildSetup({std::string(TELVANTA_HELPER_DIR) + "/fake_bluez", SocketPath().string()})
                .Redirect(support::OutputToPipe(STDOUT_FILENO)));
        ASSERT_EQ(m_bluez->ReadLine(5s), std::optional<std::string>("ready"));
    }
    std::unique_ptr<ProgramProcess> StartProgram() {
        auto run = std::make_unique<ProgramProcess>(m_folder.Path(), m_xdg, std::vector<std::string>{});
        EXPECT_TRUE(run->Started());
        // The search holds the serial device open beside the Bluetooth port.
        EXPECT_TRUE(run->WaitForDevice(m_slave)) << run->Stderr();
        return run;
    }
    // A phone that connects to the profile: the stand-in hands the program
    // the accepted end, the test keeps this one.
    std::unique_ptr<CPhoneLink> ConnectPhone() {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", SocketPath().c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return nullptr;
        }
        return std::make_unique<CPhoneLink>(fd);
    }
    ProgramResult Ctl(std::vector<std::string> words) {
        words.insert(words.begin(), {"--folder", m_folder.Path().string(), "ctl"});
        return RunProgram(m_folder.Path(), words, m_environment);
    }
    bool StderrSays(const ProgramProcess& run, const std::string& line, std::size_t from = 0) {
        return WaitUntil([&] { return run.Stderr().find(line + "\n", from) != std::string::npos; });
    }
    // The phone on `link` has been let go: it reads the end of the stream.
    static bool HungUp(CPhoneLink& link) {
        return WaitUntil([&] {
            link.CheckLine();
            return link.HungUp();
        });
    }

    fs::path SocketPath() const { return m_folder.Path() / "phone.sock"; }

    TempFolder m_folder{"telvanta-e2e-bt"};
    fs::path m_xdg = m_folder.Path() / "xdg";
    std::map<std::string, std::string> m_environment{{"XDG_CONFIG_HOME", (m_xdg / "config").string()},
                                                     {"XDG_DATA_HOME", (m_xdg / "data").string()},
                                                     {"XDG_RUNTIME_DIR", (m_xdg / "runtime").string()}};
    std::unique_ptr<support::PrivateBus> m_bus;
    std::unique_ptr<ChildProcess> m_bluez;
    std::string m_slave;
    std::unique_ptr<CPhoneLink> m_serial;
};

TEST_F(BluetoothTest, APhoneOverBluetoothIsItsOwnPortIsLetGoInOrderAndIsTakenAgain) {
    StartBluez();
    auto run = StartProgram();
    EXPECT_EQ(m_bluez->ReadLine(5s), std::optional<std::string>(kRegistered));
    EXPECT_TRUE(StderrSays(*run, "telvanta: Bluetooth: the serial port profile is registered; a paired phone that "
                                 "connects is COM255"))
        << run->Stderr();
    const ProgramResult idle = Ctl({"bluetooth"});
    EXPECT_EQ(idle.status, std::optional<int>(0)) << idle.err;
    EXPECT_EQ(idle.out, std::string(kBluezLines) + kProfileLines + "connection: none\n");

    auto phone = ConnectPhone();
    ASSERT_TRUE(phone);
    ASSERT_TRUE(phone->Connect(kReplyWait)) << run->Stderr();
    EXPECT_EQ(m_bluez->ReadLine(5s), std::optional<std::string>("NewConnection: done"));
    EXPECT_TRUE(StderrSays(*run, "Telvanta: phone found on COM255 (Bluetooth Test Phone)")) << run->Stderr();
    EXPECT_FRAMES(phone->Exchange(SystemFrame(kAnnounce), kReplyWait), {SystemReply(4), Acknowledge()});
    const ProgramResult status = Ctl({"status"});
    EXPECT_NE(status.out.find("link: Connected on COM255 (Bluetooth Test Phone)\nphone: connected\n"),
              std::string::npos)
        << status.out << status.err;
    EXPECT_EQ(Ctl({"bluetooth"}).out, std::string(kBluezLines) + kProfileLines + "connection: Test Phone\n");

    // BlueZ asks for the connection to end: the port is let go as a dropped
    // line is, and BlueZ gets its answer.
    const std::size_t beforeDrop = run->Stderr().size();
    ASSERT_EQ(kill(m_bluez->Pid(), SIGUSR1), 0);
    EXPECT_EQ(m_bluez->ReadLine(5s), std::optional<std::string>("RequestDisconnection: done"));
    EXPECT_TRUE(HungUp(*phone));
    EXPECT_TRUE(WaitUntil([&] {
        return run->Stderr().find("Telvanta: lost COM255 (Bluetooth Test Phone)", beforeDrop) != std::string::npos;
    })) << run->Stderr();
    // Until the phone is back the port waits for a Bluetooth connection.
    EXPECT_TRUE(StderrSays(*run, "Telvanta: Waiting for the port COM255 (Bluetooth)", beforeDrop)) << run->Stderr();

    // The phone connects again and is taken again on the same port.
    const std::size_t beforeBack = run->Stderr().size();
    phone = ConnectPhone();
    ASSERT_TRUE(phone);
    ASSERT_TRUE(phone->Connect(kReplyWait)) << run->Stderr();
    EXPECT_EQ(m_bluez->ReadLine(5s), std::optional<std::string>("NewConnection: done"));
    EXPECT_TRUE(StderrSays(*run, "Telvanta: Connected on COM255 (Bluetooth Test Phone)", beforeBack)) << run->Stderr();
    EXPECT_FRAMES(phone->Exchange(SystemFrame(kAnnounce), kReplyWait), {SystemReply(4), Acknowledge()});

    // A release ends it too; the profile stays for the next connection.
    const std::size_t beforeRelease = run->Stderr().size();
    ASSERT_EQ(kill(m_bluez->Pid(), SIGUSR2), 0);
    EXPECT_TRUE(HungUp(*phone));
    EXPECT_TRUE(WaitUntil([&] {
        return run->Stderr().find("Telvanta: lost COM255", beforeRelease) != std::string::npos;
    })) << run->Stderr();
    const ProgramResult json = Ctl({"--json", "bluetooth"});
    EXPECT_NE(json.out.find("\"profile\":{\"registered\":true,\"uuid\":\"00001101-0000-1000-8000-00805f9b34fb\""),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"connected\":null}"), std::string::npos) << json.out;

    EXPECT_EQ(run->Terminate(), std::optional<int>(0)) << run->Stderr();
    // Leaving takes the profile back; the stand-in answered each call first.
    EXPECT_EQ(m_bluez->ReadLine(5s), std::optional<std::string>("Release: done"));
    EXPECT_EQ(m_bluez->ReadLine(5s), std::optional<std::string>("unregistered"));
}

TEST_F(BluetoothTest, WithoutBluezOneLineSaysSoTheSerialPhoneWorksAndBluezStartedLaterIsUsed) {
    auto run = StartProgram();
    ASSERT_TRUE(m_serial->Connect(kReplyWait)) << run->Stderr();
    EXPECT_TRUE(StderrSays(*run, "Telvanta: phone found on COM7 (" + m_slave + ")")) << run->Stderr();
    const std::string said = run->Stderr();
    const std::size_t line = said.find("telvanta: Bluetooth: the serial port profile cannot be registered with BlueZ");
    EXPECT_NE(line, std::string::npos) << said;
    EXPECT_NE(said.find("; it is registered when BlueZ starts\n", line), std::string::npos) << said;
    EXPECT_EQ(said.find("Bluetooth", line + 20), std::string::npos) << "one line only:\n" << said;

    const ProgramResult absent = Ctl({"bluetooth"});
    EXPECT_EQ(absent.status, std::optional<int>(1));
    EXPECT_EQ(absent.out, "");
    EXPECT_EQ(absent.err.rfind("telvanta ctl: Bluetooth: BlueZ does not answer on the system bus: ", 0), 0u)
        << absent.err;

    StartBluez();
    EXPECT_EQ(m_bluez->ReadLine(5s), std::optional<std::string>(kRegistered));
    EXPECT_EQ(Ctl({"bluetooth"}).out, std::string(kBluezLines) + kProfileLines + "connection: none\n");
    // The serial phone was not disturbed.
    EXPECT_FRAMES(m_serial->Exchange(SystemFrame(kAnnounce), kReplyWait), {SystemReply(4), Acknowledge()});
    EXPECT_EQ(run->Terminate(), std::optional<int>(0)) << run->Stderr();
}

}  // namespace
