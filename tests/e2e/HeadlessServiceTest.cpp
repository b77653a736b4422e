// The headless program as a service runs it: no Start button, a phone
// device that comes and goes under the same path (a symlink in comports.cfg
// moved from one pseudo-terminal to the next, as rfcomm or a USB cable
// would), and a phone that stops reading in the middle of a reply.

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/RemoteControlSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using e2e::ProgramProcess;
using e2e::TempFolder;
using e2e::WaitUntil;
using SteadyClock = std::chrono::steady_clock;

constexpr uint8_t kKeepAlive = 6;
constexpr uint8_t kKeyDescriptions = 7;

// The lines of standard error that start with the program's prefix.
std::vector<std::string> StateLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Telvanta: ", 0) == 0) lines.push_back(line.substr(10));
    }
    return lines;
}

class HeadlessServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        m_device = m_folder.Path() / "phone-device";
        e2e::PrepareProgramFolder(m_folder.Path(), m_device.string());
        // Fixed-port mode on COM7, as a first search leaves the settings.
        ASSERT_TRUE(e2e::WriteProgramSettings(m_folder.Path(), {}));
    }

    // A new pseudo-terminal, and the device path moved to it in one step.
    std::unique_ptr<phone::CPhoneLink> PlugIn() {
        std::string slave;
        std::string error;
        std::unique_ptr<phone::CPhoneLink> link = phone::CPhoneLink::OpenPseudoTerminal(slave, error);
        EXPECT_NE(link, nullptr) << error;
        const fs::path next = m_folder.Path() / "phone-device.next";
        fs::remove(next);
        fs::create_symlink(slave, next);
        fs::rename(next, m_device);
        return link;
    }

    std::unique_ptr<ProgramProcess> Start() {
        auto run = std::make_unique<ProgramProcess>(m_folder.Path(), m_xdg.Path(), std::vector<std::string>{});
        EXPECT_GT(run->Pid(), 0);
        return run;
    }

    // Waits until standard error holds `text`; the time it took.
    std::optional<std::chrono::milliseconds> WaitForLine(const ProgramProcess& run, const std::string& text,
                                                         std::chrono::milliseconds limit = 10s) {
        const auto start = SteadyClock::now();
        if (!WaitUntil([&] { return run.Stderr().find(text) != std::string::npos; }, limit)) return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
    }

    // Waits until the last state line is `line`; the time it took.
    std::optional<std::chrono::milliseconds> WaitForState(const ProgramProcess& run, const std::string& line,
                                                          std::chrono::milliseconds limit = 10s) {
        const auto start = SteadyClock::now();
        const auto shown = [&] {
            const std::vector<std::string> lines = StateLines(run.Stderr());
            return !lines.empty() && lines.back() == line;
        };
        if (!WaitUntil(shown, limit)) return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
    }

    std::string Described() const { return "COM7 (" + m_device.string() + ")"; }

    TempFolder m_folder;
    TempFolder m_xdg{"telvanta-e2e-xdg"};
    fs::path m_device;
};

TEST_F(HeadlessServiceTest, StartsWithoutTheStartSwitchAndAnswersAtOnce) {
    auto phone = PlugIn();
    auto run = Start();
    EXPECT_TRUE(phone->Connect(e2e::kReplyWait)) << run->Stderr();
    EXPECT_TRUE(WaitForState(*run, "Connected on " + Described())) << run->Stderr();
    EXPECT_EQ(StateLines(run->Stderr()),
              (std::vector<std::string>{"Waiting for the phone on " + Described(), "Connected on " + Described()}));
    EXPECT_EQ(run->Terminate(), std::optional<int>(0)) << run->Stderr();
}

TEST_F(HeadlessServiceTest, DeviceGoneAndBackUnderTheSamePathIsTakenUpWithinThreeSeconds) {
    auto phone = PlugIn();
    auto run = Start();
    ASSERT_TRUE(phone->Connect(e2e::kReplyWait)) << run->Stderr();

    // The link drops: the phone's end of the pty goes away, and its path
    // with it, as a device node does. (A link left pointing at the dead
    // pty's number could meet another process's new pty under it.)
    phone.reset();
    fs::remove(m_device);
    ASSERT_TRUE(WaitForLine(*run, "lost " + Described())) << run->Stderr();
    // Some seconds without the device: attempts, but no more lines.
    std::this_thread::sleep_for(3s);
    phone = PlugIn();
    ASSERT_TRUE(WaitForState(*run, "Waiting for the port " + Described())) << run->Stderr();
    const std::optional<std::chrono::milliseconds> back = WaitForState(*run, "Waiting for the phone on " + Described());
    ASSERT_TRUE(back) << run->Stderr();
    EXPECT_LE(*back, 3000ms);
    EXPECT_TRUE(phone->Connect(e2e::kReplyWait)) << run->Stderr();

    const std::vector<std::string> expected = {
        "Waiting for the phone on " + Described(), "Connected on " + Described(),
        "lost " + Described() + ": COM7: the device has gone away; trying again every 2 s",
        "Waiting for the port " + Described(), "Waiting for the phone on " + Described(),
        "Connected on " + Described()};
    EXPECT_TRUE(WaitForState(*run, "Connected on " + Described())) << run->Stderr();
    EXPECT_EQ(StateLines(run->Stderr()), expected) << run->Stderr();
    RecordProperty("back_after_ms", static_cast<int>(back->count()));
    EXPECT_EQ(run->Terminate(), std::optional<int>(0)) << run->Stderr();
}

TEST_F(HeadlessServiceTest, DeviceMissingAtStartUpIsTakenUpWhenItAppears) {
    auto run = Start();
    // Said once, with the path that was looked for.
    ASSERT_TRUE(WaitForLine(*run, m_device.string() + "): No such file or directory")) << run->Stderr();
    std::this_thread::sleep_for(5s);
    auto phone = PlugIn();
    const std::optional<std::chrono::milliseconds> started =
        WaitForState(*run, "Waiting for the phone on " + Described());
    ASSERT_TRUE(started) << run->Stderr();
    EXPECT_LE(*started, 3000ms);
    EXPECT_TRUE(phone->Connect(e2e::kReplyWait)) << run->Stderr();

    ASSERT_TRUE(WaitForState(*run, "Connected on " + Described())) << run->Stderr();

    // The warning once, then the link: nothing for the attempts between.
    const std::string text = run->Stderr();
    const std::string warning = "could not be opened.\nCOM7 (" + m_device.string() + "): No such file or directory\n";
    EXPECT_EQ(text.find(warning), text.rfind(warning)) << text;
    EXPECT_EQ(StateLines(text),
              (std::vector<std::string>{"Waiting for the port " + Described(), "Waiting for the phone on " + Described(),
                                        "Connected on " + Described()}));
    // The desktop backend's line, the two of the warning, the three above.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << text;
    EXPECT_EQ(run->Terminate(), std::optional<int>(0)) << run->Stderr();
}

// How many bytes the program has written that the phone has not read.
int Unread(const phone::CPhoneLink& phone) {
    int queued = 0;
    return ioctl(phone.Descriptor(), FIONREAD, &queued) == 0 ? queued : 0;
}

TEST_F(HeadlessServiceTest, PhoneThatStopsReadingCostsOneTimeOutAndTheLinkIsTakenUpAgain) {
    auto phone = PlugIn();
    auto run = Start();
    ASSERT_TRUE(phone->Connect(e2e::kReplyWait)) << run->Stderr();

    // 39 blocks of key descriptions, more than the pty holds; the phone
    // reads none of them.
    const auto asked = SteadyClock::now();
    ASSERT_TRUE(phone->SendWithFlush(phone::SystemFrame(kKeyDescriptions, 1)));
    ASSERT_TRUE(WaitForLine(*run, "lost " + Described() + ": COM7: the device stopped taking bytes"))
        << run->Stderr();
    const auto lostAfter = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - asked);
    // One block's time-out, not one per block.
    EXPECT_LT(lostAfter, 2 * std::chrono::milliseconds(CSerialPort::kWriteTimeoutMs) + 1000ms);
    RecordProperty("stall_held_ms", static_cast<int>(lostAfter.count()));

    ASSERT_TRUE(WaitForState(*run, "Waiting for the phone on " + Described())) << run->Stderr();
    // The phone reads again and is answered.
    EXPECT_TRUE(phone->Connect(e2e::kReplyWait)) << run->Stderr();
    EXPECT_TRUE(phone->Exchange(phone::SystemFrame(kKeepAlive), e2e::kReplyWait)) << run->Stderr();
    EXPECT_EQ(run->Terminate(), std::optional<int>(0)) << run->Stderr();
}

TEST_F(HeadlessServiceTest, SignalEndsTheProgramPromptlyWhileAWriteWaits) {
    auto phone = PlugIn();
    auto run = Start();
    ASSERT_TRUE(phone->Connect(e2e::kReplyWait)) << run->Stderr();
    ASSERT_TRUE(phone->SendWithFlush(phone::SystemFrame(kKeyDescriptions, 1)));
    // Once the pty is full the program waits on its next block.
    ASSERT_TRUE(WaitUntil([&] { return Unread(*phone) >= 4095; }, 5s)) << Unread(*phone);

    const auto signalled = SteadyClock::now();
    ASSERT_EQ(kill(run->Pid(), SIGTERM), 0);
    EXPECT_EQ(run->WaitForExit(5s), std::optional<int>(0)) << run->Stderr();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - signalled);
    EXPECT_LT(took, 1500ms);
    RecordProperty("exit_after_signal_ms", static_cast<int>(took.count()));
}

}  // namespace
