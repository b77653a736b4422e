// Plug-ins that crash or hang, on the built headless program with a real
// plug-in folder: a crash is said in one line and the next start leaves the
// library out (until it is loaded again on purpose); a call that hangs is
// said once, and an exit signal still ends the program without touching
// the saved files.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/RemoteControlSupport.h"
#include "e2e/RunProgram.h"

namespace {

using namespace e2e;

// A program folder with the faulty library as plugin/faulty.so, doing what
// the fault file says.
class FaultyPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_link = phone::CPhoneLink::OpenPseudoTerminal(m_slave, error);
        ASSERT_TRUE(m_link) << error;
        PrepareProgramFolder(m_folder.Path(), m_slave);
        ASSERT_TRUE(WriteProgramSettings(m_folder.Path(), {}));
        fs::create_directories(m_folder.Path() / "plugin");
        fs::copy_file(fs::path(TELVANTA_TEST_PLUGIN_DIR) / "faulty_plugin.so", Library());
        fs::create_directories(m_xdg / "runtime");
        fs::permissions(m_xdg / "runtime", fs::perms::owner_all);
    }

    fs::path Library() const { return fs::absolute(m_folder.Path()) / "plugin" / "faulty.so"; }
    fs::path FaultFile() const { return m_folder.Path() / "fault.txt"; }
    void SetFault(const std::string& fault) const { std::ofstream(FaultFile()) << fault; }
    std::string Stderr() const { return ReadText(m_stderr); }

    std::map<std::string, std::string> Environment() const {
        // Under a sanitizer the program's crash is to stay a SIGSEGV, not
        // become the sanitizer's report and abort.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const char* tsan = std::getenv("TSAN_OPTIONS");
        return {{"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":handle_segv=0"},
                {"TSAN_OPTIONS", std::string(tsan != nullptr ? tsan : "") + ":handle_segv=0"},
                {"TELVANTA_TEST_FAULT_FILE", FaultFile().string()},
                {"XDG_CONFIG_HOME", (m_xdg / "config").string()},
                {"XDG_RUNTIME_DIR", (m_xdg / "runtime").string()}};
    }

    std::unique_ptr<ChildProcess> Start() {
        m_stderr = m_folder.Path() / ("stderr-" + std::to_string(++m_runs) + ".txt");
        return std::make_unique<ChildProcess>(
            ChildSetup({"telvanta", "--headless", "--dry-run", "--folder", m_folder.Path().string(), "/start"})
                .Program(fs::path(TELVANTA_PROGRAM_DIR) / "telvanta")
                .Redirect(support::InputFrom(STDIN_FILENO, "/dev/null"))
                .Redirect(support::OutputTo(STDOUT_FILENO, "/dev/null"))
                .Redirect(support::OutputTo(STDERR_FILENO, m_stderr))
                .Environment(Environment())
                .EndSignal(SIGKILL));
    }

    ProgramResult Ctl(const std::vector<std::string>& words) const {
        std::vector<std::string> all{"--folder", m_folder.Path().string(), "ctl"};
        all.insert(all.end(), words.begin(), words.end());
        return RunProgram(m_folder.Path(), all, Environment());
    }

    static std::size_t Count(const std::string& text, const std::string& part) {
        std::size_t count = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
        return count;
    }

    TempFolder m_folder{"telvanta-e2e-faulty"};
    fs::path m_xdg = m_folder.Path() / "xdg";
    fs::path m_stderr;
    int m_runs = 0;
    std::string m_slave;
    std::unique_ptr<phone::CPhoneLink> m_link;
};

TEST_F(FaultyPluginTest, ACrashIsSaidOnceAndTheNextStartLeavesThePluginOutUntilItIsLoadedAgain) {
    struct Case {
        const char* fault;
        const char* call;
        bool bAtExit;  // the crash comes with the exit's release notice
    };
    const Case cases[] = {{"constructor", "loading (its constructors)", false},
                          {"info", "Plugin_Info", false},
                          {"release", "Plugin_Access (the release notice)", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        fs::remove(m_folder.Path() / "plugin-crashes.txt");
        SetFault(c.fault);
        auto crashed = Start();
        if (c.bAtExit) {
            ASSERT_TRUE(WaitUntil([&] { return crashed->HoldsOpen(m_slave); })) << Stderr();
            kill(crashed->Pid(), SIGTERM);
        }
        EXPECT_TRUE(WaitUntil([&] { return crashed->HasEnded(); })) << Stderr();
        EXPECT_EQ(crashed->EndedBySignal(), std::optional<int>(SIGSEGV)) << Stderr();
        const std::string line = "telvanta: the plug-in " + Library().string() + " crashed (SIGSEGV) in " +
                                 c.call + "; it is left out at the next start\n";
        EXPECT_EQ(Count(Stderr(), line), 1u) << Stderr();

        // The fault is still there, but the library is not loaded: the
        // program runs, answers the phone, says why once, and ends cleanly.
        auto next = Start();
        ASSERT_TRUE(WaitUntil([&] { return next->HoldsOpen(m_slave); })) << Stderr();
        EXPECT_TRUE(m_link->Connect(kReplyWait)) << Stderr();
        EXPECT_EQ(Count(Stderr(), Library().string() + " crashed the program (SIGSEGV in " + c.call +
                                      ") and is left out."),
                  1u)
            << Stderr();
        EXPECT_EQ(next->Terminate(), std::optional<int>(0)) << Stderr();
    }

    // Loaded again on purpose, once the library behaves: at once through a
    // running instance; with none, at the next start.
    SetFault("");
    auto instance = Start();
    ASSERT_TRUE(WaitUntil([&] { return instance->HoldsOpen(m_slave); })) << Stderr();
    const ProgramResult loaded = Ctl({"load-plugins"});
    EXPECT_EQ(loaded.status, std::optional<int>(0)) << loaded.err;
    EXPECT_EQ(loaded.out, "loaded 231\tFaulty\n");
    EXPECT_FALSE(fs::exists(m_folder.Path() / "plugin-crashes.txt"));
    EXPECT_EQ(instance->Terminate(), std::optional<int>(0)) << Stderr();
}

// A call that never returns is said once after 5 s; each exit signal still
// ends the program after a short grace, and the settings stay as saved.
TEST_F(FaultyPluginTest, AHangingCallIsSaidOnceAndExitSignalsStillEndTheProgram) {
    SetFault("hang");
    const std::string settings = ReadText(m_folder.Path() / "config.cfg");
    const fs::path hanging = fs::path(FaultFile()) += ".hanging";
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        fs::remove(hanging);
        auto program = Start();
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(hanging); })) << Stderr();
        const std::string said = "telvanta: the plug-in " + Library().string() +
                                 " has not returned from Plugin_Info for 5 s; the program waits for it\n";
        if (signal == SIGTERM) {
            EXPECT_TRUE(WaitUntil([&] { return Stderr().find(said) != std::string::npos; },
                                  std::chrono::seconds(10)))
                << Stderr();
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            EXPECT_EQ(Count(Stderr(), said), 1u) << Stderr();
        }
        kill(program->Pid(), signal);
        EXPECT_TRUE(WaitUntil([&] { return program->HasEnded(); }, std::chrono::seconds(5))) << Stderr();
        EXPECT_EQ(program->EndedBySignal(), std::optional<int>(signal));
        EXPECT_NE(Stderr().find("telvanta: ending on SIG" + std::string(sigabbrev_np(signal)) + " while the plug-in " + Library().string() +
                                " does not return from Plugin_Info; nothing is saved\n"),
                  std::string::npos)
            << Stderr();
    }
    EXPECT_EQ(ReadText(m_folder.Path() / "config.cfg"), settings);
}

}  // namespace
