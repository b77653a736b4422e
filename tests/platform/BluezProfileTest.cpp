// The serial port profile against a stand-in BlueZ on a private bus: it is
// registered with the serial port UUID, a connection BlueZ hands over is a
// port the phone's bytes cross both ways, a phone that connects again is
// taken again, and BlueZ's requests to end the connection reach the owner.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <string>

#include "platform/linux/BluezProfile.h"
#include "support/ChildProcess.h"
#include "support/PrivateBus.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using support::ChildProcess;
using support::ChildSetup;
using namespace std::chrono_literals;

// The test's end of a phone's RFCOMM connection.
int ConnectPhone(const fs::path& socketPath) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class BluezProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        m_bus = std::make_unique<support::PrivateBus>(m_folder.Path());
        ASSERT_FALSE(m_bus->Address().empty());
        // The program finds the system bus where this names it.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus->Address().c_str(), 1);
    }
    void TearDown() override { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

    void StartBluez() {
        m_bluez = std::make_unique<ChildProcess>(
            ChildSetup({std::string(TELVANTA_HELPER_DIR) + "/fake_bluez", SocketPath().string()})
                .Environment({{"DBUS_SYSTEM_BUS_ADDRESS", m_bus->Address()}})
                .Redirect(support::OutputToPipe(STDOUT_FILENO)));
        ASSERT_EQ(m_bluez->ReadLine(5s), std::optional<std::string>("ready"));
    }

    // Lets the profile handle BlueZ's calls until `done` holds.
    template <typename Done>
    bool ProcessUntil(BluezProfile& profile, Done done) {
        for (int i = 0; i < 100 && !done(); ++i) {
            pollfd p{profile.BusDescriptor(), POLLIN, 0};
            poll(&p, 1, 50);
            profile.Process();
        }
        return done();
    }

    fs::path SocketPath() const { return m_folder.Path() / "phone.sock"; }

    support::TempFolder m_folder{"telvanta-bluez"};
    std::unique_ptr<support::PrivateBus> m_bus;
    std::unique_ptr<ChildProcess> m_bluez;
};

TEST_F(BluezProfileTest, AConnectionIsThePhonesPortAndAPhoneThatComesAgainIsTakenAgain) {
    StartBluez();
    std::string error;
    std::unique_ptr<BluezProfile> profile = BluezProfile::Open(error);
    ASSERT_TRUE(profile) << error;
    EXPECT_EQ(m_bluez->ReadLine(5s),
              std::optional<std::string>("registered /org/telvanta/bluetooth/serial "
                                         "00001101-0000-1000-8000-00805f9b34fb"));

    for (int round = 0; round < 2; ++round) {
        const int phone = ConnectPhone(SocketPath());
        ASSERT_GE(phone, 0);
        ASSERT_TRUE(ProcessUntil(*profile, [&] { return profile->HasConnection(); })) << "round " << round;
        std::unique_ptr<ISerialDevice> port = profile->TakeConnection();
        ASSERT_TRUE(port);
        EXPECT_FALSE(profile->HasConnection());
        EXPECT_EQ(port->DevicePath(), "Bluetooth Test Phone");
        ASSERT_GE(port->WaitDescriptor(), 0);

        const uint8_t frame[] = {0x7E, 0x01, 0x02, 0x7F};
        ASSERT_EQ(write(phone, frame, sizeof frame), static_cast<ssize_t>(sizeof frame));
        pollfd p{port->WaitDescriptor(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        EXPECT_EQ(port->BytesQueued(), sizeof frame);
        uint8_t got[8] = {};
        EXPECT_EQ(port->ReadQueued(got, sizeof got), static_cast<long>(sizeof frame));
        EXPECT_EQ(std::memcmp(got, frame, sizeof frame), 0);
        EXPECT_TRUE(port->WriteBlock(frame, sizeof frame, 1000));
        uint8_t back[8] = {};
        EXPECT_EQ(read(phone, back, sizeof back), static_cast<ssize_t>(sizeof frame));
        EXPECT_FALSE(port->HasVanished());

        // The phone goes away: the port says so, as a pulled cable would.
        close(phone);
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        EXPECT_EQ(port->ReadQueued(got, sizeof got), 0);
        EXPECT_TRUE(port->HasVanished());
        EXPECT_TRUE(port->Close());
    }
}

TEST_F(BluezProfileTest, BluezAskingToDisconnectOrReleasingReachesTheOwner) {
    StartBluez();
    std::string error;
    std::unique_ptr<BluezProfile> profile = BluezProfile::Open(error);
    ASSERT_TRUE(profile) << error;
    ASSERT_TRUE(m_bluez->ReadLine(5s).has_value());
    const int phone = ConnectPhone(SocketPath());
    ASSERT_TRUE(ProcessUntil(*profile, [&] { return profile->HasConnection(); }));
    std::unique_ptr<ISerialDevice> port = profile->TakeConnection();
    ASSERT_TRUE(port);
    EXPECT_EQ(m_bluez->ReadLine(5s), std::optional<std::string>("NewConnection: done"));

    // Asked to end it, the connection is shut down: the port reports the
    // phone gone, and the link closes it as it would a dropped line.
    profile->ClearDisconnectRequest();
    kill(m_bluez->Pid(), SIGUSR1);
    EXPECT_TRUE(ProcessUntil(*profile, [&] { return profile->DisconnectRequested(); }));
    // Each call is answered, so BlueZ does not wait out its time-out.
    EXPECT_EQ(m_bluez->ReadLine(5s), std::optional<std::string>("RequestDisconnection: done"));
    EXPECT_TRUE(port->HasVanished());
    uint8_t byte = 0;
    EXPECT_EQ(read(phone, &byte, 1), 0);
    close(phone);

    // A release ends a connection taken after it too.
    const int again = ConnectPhone(SocketPath());
    ASSERT_TRUE(ProcessUntil(*profile, [&] { return profile->HasConnection(); }));
    port = profile->TakeConnection();
    EXPECT_EQ(m_bluez->ReadLine(5s), std::optional<std::string>("NewConnection: done"));
    EXPECT_FALSE(port->HasVanished());
    profile->ClearDisconnectRequest();
    kill(m_bluez->Pid(), SIGUSR2);
    EXPECT_TRUE(ProcessUntil(*profile, [&] { return profile->DisconnectRequested(); }));
    EXPECT_EQ(m_bluez->ReadLine(5s), std::optional<std::string>("Release: done"));
    EXPECT_TRUE(port->HasVanished());
    const int phone2 = again;
    close(phone2);
    // Leaving unregisters the profile.
    profile.reset();
    EXPECT_EQ(m_bluez->ReadLine(5s), std::optional<std::string>("unregistered"));
}

TEST_F(BluezProfileTest, WithoutBluezTheReasonIsSaidAndTheProfileIsRegisteredWhenBluezComes) {
    std::string error;
    std::unique_ptr<BluezProfile> profile = BluezProfile::Open(error);
    ASSERT_TRUE(profile) << error;
    EXPECT_FALSE(profile->IsRegistered());
    EXPECT_NE(profile->LastError().find("cannot be registered with BlueZ"), std::string::npos)
        << profile->LastError();

    StartBluez();
    EXPECT_TRUE(ProcessUntil(*profile, [&] { return profile->IsRegistered(); }));
    EXPECT_TRUE(profile->LastError().empty()) << profile->LastError();
    EXPECT_EQ(m_bluez->ReadLine(5s),
              std::optional<std::string>("registered /org/telvanta/bluetooth/serial "
                                         "00001101-0000-1000-8000-00805f9b34fb"));
}

}  // namespace
