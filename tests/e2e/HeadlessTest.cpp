// The headless program as a user runs it: the built executable on a
// pseudo-terminal that comports.cfg names as a COM port, ended by a signal;
// and the Linux pieces it is built from.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "e2e/RemoteControlSupport.h"
#include "platform/linux/ConsoleUserInterface.h"
#include "platform/linux/LinuxClock.h"
#include "platform/linux/LinuxRestarter.h"
#include "support/CapturedStream.h"
#include "support/ScopedEnvironment.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using e2e::ProgramProcess;
using e2e::ReadText;
using e2e::TempFolder;
using e2e::WaitUntil;
using support::CapturedStream;

// The test's end of a pseudo-terminal; the program opens the slave by name.
// The test keeps no slave descriptor, so once the program has closed the
// device the master reads end of file or EIO.
class PseudoTerminal {
public:
    PseudoTerminal() {
        int slave = -1;
        char name[256] = {};
        if (openpty(&m_master, &slave, name, nullptr, nullptr) != 0) return;
        m_slaveName = name;
        close(slave);
    }
    ~PseudoTerminal() {
        if (m_master >= 0) close(m_master);
    }
    int Master() const { return m_master; }
    const std::string& SlaveName() const { return m_slaveName; }

    bool Send(const std::vector<uint8_t>& bytes) const {
        return write(m_master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    // True when the master reports that no one holds the slave open any more
    // (whatever the program wrote before is drained first).
    bool SlaveClosed(std::chrono::milliseconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd watched{m_master, POLLIN, 0};
            if (poll(&watched, 1, 100) <= 0) continue;
            uint8_t drained[1024];
            const ssize_t n = read(m_master, drained, sizeof drained);
            if (n == 0 || (n < 0 && errno == EIO)) return true;
        }
        return false;
    }

private:
    int m_master = -1;
    std::string m_slaveName;
};

// A program folder with the built language files and COM7 mapped to the
// pseudo-terminal; no settings file, so the program searches every port.
class HeadlessProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        ASSERT_GE(m_pty.Master(), 0) << "no pseudo-terminal";
        fs::copy(fs::path(TELVANTA_PROGRAM_DIR) / "Language", m_folder.Path() / "Language",
                 fs::copy_options::recursive);
        std::ofstream(m_folder.Path() / "comports.cfg")
            << "# the phone\nCOM7=" << m_pty.SlaveName() << "\n";
    }

    // Starts the program and waits until it holds the pseudo-terminal open.
    std::unique_ptr<ProgramProcess> StartAndWaitForPort(std::vector<std::string> switches) {
        auto run = std::make_unique<ProgramProcess>(m_folder.Path(), m_xdg.Path(), switches);
        EXPECT_GT(run->Pid(), 0);
        EXPECT_TRUE(WaitUntil([&] { return run->HoldsOpen(m_pty.SlaveName()); }, 5000ms))
            << "the program did not open " << m_pty.SlaveName() << "; stderr:\n"
            << run->Stderr();
        return run;
    }

    // Ends the program with `signal` and checks the orderly exit: the link
    // stopped (the stopped look is shown), status 0, the device closed.
    void EndWith(ProgramProcess& run, int signal) {
        const std::size_t before = run.Stderr().size();
        ASSERT_EQ(kill(run.Pid(), signal), 0);
        EXPECT_EQ(run.WaitForExit(5000ms), std::optional<int>(0)) << run.Stderr();
        EXPECT_NE(run.Stderr().find("Telvanta: Stopped\n", before), std::string::npos)
            << run.Stderr();
        EXPECT_TRUE(m_pty.SlaveClosed(2000ms));
    }

    TempFolder m_folder;
    TempFolder m_xdg{"telvanta-e2e-xdg"};
    PseudoTerminal m_pty;
};

const std::vector<uint8_t> kCommandFrame = {'T', 'V', 'K', '0', '3', 1, 1, 0, 0,
                                            'T', 'V', 'K', '0', '4'};
const std::vector<uint8_t> kFlushFrame = {'T', 'V', 'K', '0', '1', 34, 0, 0,
                                          'T', 'V', 'K', '0', '2'};

TEST_F(HeadlessProgramTest, ReceivesFramesFromThePortAndEndsOnSigterm) {
    auto run = StartAndWaitForPort({"/log"});
    const fs::path log = m_folder.Path() / "log.txt";
    const auto logged = [&](const std::string& line) {
        return [&log, line] { return ReadText(log).find(line + ".\n") != std::string::npos; };
    };
    // The phone's way: a frame and the flush in one write; the flush runs
    // the queue. The program may still be setting the line up (and purging
    // it) when it is first seen holding the device, so the phone repeats
    // itself until it is heard.
    std::vector<uint8_t> frameAndFlush = kCommandFrame;
    frameAndFlush.insert(frameAndFlush.end(), kFlushFrame.begin(), kFlushFrame.end());
    const bool executed = WaitUntil(
        [&] {
            m_pty.Send(frameAndFlush);
            return WaitUntil(logged("AnalysePacket"), 500ms);
        },
        5000ms);
    EXPECT_TRUE(executed) << "log.txt:\n" << ReadText(log) << "\nstderr:\n" << run->Stderr();

    // A read whose frames are not followed by a flush is scanned to its end.
    ASSERT_TRUE(m_pty.Send(kCommandFrame));
    EXPECT_TRUE(WaitUntil(logged("Not found end marker in AnalysePacket"), 3000ms))
        << "log.txt:\n" << ReadText(log);
    EXPECT_NE(run->Stderr().find("Telvanta: phone found on COM7 (" + m_pty.SlaveName() + ")\n"),
              std::string::npos)
        << "the search did not take the port: " << run->Stderr();
    EndWith(*run, SIGTERM);
}

TEST_F(HeadlessProgramTest, EndsInOrderOnSigint) {
    auto run = StartAndWaitForPort({});
    EndWith(*run, SIGINT);
    EXPECT_FALSE(fs::exists(m_folder.Path() / "log.txt")) << "nothing is logged without /log";
}

// With --dry-run the phone's power and session requests only say what they
// would do, and the program goes on running.
TEST_F(HeadlessProgramTest, DryRunWritesThePhonesPowerRequestsAndKeepsRunning) {
    struct Case {
        uint8_t request;
        const char* line;
    };
    const Case cases[] = {
        {22, "Telvanta: dry run: power off\n"},
        {23, "Telvanta: dry run: log off\n"},
        {24, "Telvanta: dry run: hibernate\n"},
        {28, "Telvanta: dry run: reboot\n"},
    };
    auto run = StartAndWaitForPort({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<uint8_t> requestAndFlush = {'T', 'V', 'K', '0', '1', c.request, 0, 0,
                                                'T', 'V', 'K', '0', '2'};
        requestAndFlush.insert(requestAndFlush.end(), kFlushFrame.begin(), kFlushFrame.end());
        // Repeated until heard, as the first bytes may meet the line set-up.
        const bool heard = WaitUntil(
            [&] {
                m_pty.Send(requestAndFlush);
                return WaitUntil(
                    [&] { return run->Stderr().find(c.line) != std::string::npos; }, 500ms);
            },
            5000ms);
        EXPECT_TRUE(heard) << run->Stderr();
    }
    EXPECT_TRUE(run->HoldsOpen(m_pty.SlaveName()));
    EndWith(*run, SIGTERM);
}

TEST_F(HeadlessProgramTest, WithoutLanguageFilesSaysSoAndFails) {
    fs::remove_all(m_folder.Path() / "Language");
    ProgramProcess run(m_folder.Path(), m_xdg.Path(), {});
    EXPECT_EQ(run.WaitForExit(5000ms), std::optional<int>(1));
    EXPECT_NE(run.Stderr().find("Error lang: Error load language file. Application can't be run."),
              std::string::npos)
        << run.Stderr();
    // The file looked for, in full, said once.
    const std::string missing = (m_folder.Path() / "Language" / "default.lng").string();
    const std::string text = run.Stderr();
    EXPECT_NE(text.find(missing), std::string::npos) << text;
    EXPECT_EQ(text.find(missing), text.rfind(missing)) << text;
}

// ---- The Linux pieces of the headless program ----

TEST(ConsoleUserInterfaceTest, AnswersWithTheFirstButtonAndReportsOnlyChanges) {
    CapturedStream out;
    ConsoleUserInterface ui(out.File());
    EXPECT_EQ(ui.ShowMessageBox(u"Port zamkni\u0119ty", u"Uwaga", MessageIcon::Warning,
                                MessageButtons::Ok),
              MessageAnswer::Ok);
    EXPECT_EQ(ui.ShowMessageBox(u"Stop?", u"Telvanta", MessageIcon::Question,
                                MessageButtons::YesNo),
              MessageAnswer::Yes);
    // The tray colour and the shutdown bar say nothing on a console: the
    // link reports their meaning in words, and more sparingly.
    ui.SetTrayState(1);
    ui.SetTrayState(3);
    ui.ShowLinkStarted(true);
    ui.ShowText(u"System shutdown: 00:00:01");
    EXPECT_TRUE(ui.IsMessageShown());
    ui.HideMessage();
    EXPECT_FALSE(ui.IsMessageShown());
    ui.ShowLinkStatus(u"Connected on COM7 (/dev/rfcomm0)");
    ui.ReportLinkState("phone silent for 15 s");
    EXPECT_EQ(out.Text(),
              "Uwaga: Port zamkni\xC4\x99ty\n"
              "Telvanta: Stop?\n"
              "Telvanta: Connected on COM7 (/dev/rfcomm0)\n"
              "Telvanta: phone silent for 15 s\n");
}

TEST(LinuxClockTest, CalendarSecondsFollowDaylightSaving) {
    LinuxClock clock;
    const int64_t now = clock.ToCalendarSeconds(clock.Now());
    EXPECT_LE(std::llabs(now - static_cast<int64_t>(std::time(nullptr))), 2);

    if (!fs::exists("/usr/share/zoneinfo/Europe/Warsaw")) GTEST_SKIP() << "no time zone data";
    {
        support::ScopedEnvironment zone("TZ", "Europe/Warsaw");
        tzset();
        // Noon in winter is 11:00 UTC, noon in summer 10:00 UTC.
        EXPECT_EQ(clock.ToCalendarSeconds(LocalTime{2023, 1, 15, 12, 0, 0, 0}), 1673780400);
        EXPECT_EQ(clock.ToCalendarSeconds(LocalTime{2023, 7, 15, 12, 0, 0, 0}), 1689415200);
    }
    tzset();  // the zone put back
}

// The restart is seen through a shell that records how it was started.
TEST(LinuxRestarterTest, StartsTheProgramWithOurOptionsAndTheRestartSwitches) {
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const fs::path record = folder.Path() / "started.txt";
    // A descriptor of ours that must not reach the new instance.
    const int ours = open("/dev/null", O_RDONLY);
    ASSERT_GE(ours, 3);
    const std::string script = "exec > '" + record.string() +
                               "'; echo \"$0\"; for a in \"$@\"; do echo \"$a\"; done;"
                               " if [ -e /proc/$$/fd/" + std::to_string(ours) +
                               " ]; then echo inherited; else echo closed; fi;"
                               // read by the shell itself: it blocks signals
                               // for a moment whenever it starts a command
                               " while read -r l; do case $l in SigBlk*) echo \"$l\";; esac;"
                               " done < /proc/$$/status";
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);

    LinuxRestarter restarter({"sh", "-c", script, "telvanta", "--headless", "--folder", "/opt/tv"},
                             "/bin/sh");
    const bool started = restarter.ActivateRestartProcess(u"/log/start");
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(started);
    int status = -1;
    ASSERT_EQ(waitpid(restarter.LastChild(), &status, 0), restarter.LastChild());
    close(ours);

    std::istringstream lines(ReadText(record));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    const std::vector<std::string> expected{"telvanta", "--headless", "--folder", "/opt/tv",
                                            "/Restart/log/start", "closed",
                                            "SigBlk:\t0000000000000000"};
    EXPECT_EQ(got, expected);

    // While one restart holds the lock, another from this process is refused
    // at once instead of waiting for itself.
    LinuxRestarter missing({"telvanta"}, (folder.Path() / "no-such-program").string());
    EXPECT_FALSE(missing.ActivateRestartProcess(u""));
    restarter.ReleaseRestartMutex();
    // A program that cannot be started is a failure too.
    EXPECT_FALSE(missing.ActivateRestartProcess(u""));
    missing.ReleaseRestartMutex();
}

}  // namespace
