// The order of start-up and exit, read from the journal the fakes keep of
// the steps whose order matters (ports, settings, plug-ins, timer, lock).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/TelvantaDlg.h"
#include "support/FakeProgram.h"
#include "support/TempFolder.h"

namespace {

using Journal = std::vector<std::string>;

// The language file is ready and the program is built but not initialised. A test picks a fixed
// port or the search, runs the program and then reads the journal.
class LifecycleTest : public ::testing::Test {
protected:
    LifecycleTest() {
        std::filesystem::create_directory(folder.Path() / "Language");
        std::ofstream file(folder.Path() / "Language" / "default.lng", std::ios::binary);
        for (int i = 0; i < kLanguageStringCount; ++i) file << "S" << i << "\n";
    }
    // The logging switch is global and outlives the fixture, so it is put back for the tests that
    // follow.
    ~LifecycleTest() override { g_bLogging = false; }

    void UseFixedPort(int comNumber) {
        fake.serial.AddPort(comNumber);
        // The hook runs later, inside Initialise, so the port number is captured by value; a
        // reference to the parameter would dangle by then.
        fake.settings.onRead = [this, comNumber](CTelvantaDlg& d) {
            ReadSettingsSeen(d);
            d.m_bAutoSearch = false;
            d.m_nPortNumber = comNumber;
        };
    }
    void UsePortSearch(int comNumber) {
        fake.serial.AddPort(comNumber);
        fake.settings.onRead = [this](CTelvantaDlg& d) {
            ReadSettingsSeen(d);
            d.m_bAutoSearch = true;
        };
    }
    // What the program had built when the settings were read.
    void ReadSettingsSeen(const CTelvantaDlg& d) {
        portObjectsAtRead = d.m_pCurrentPort != nullptr || !d.m_candidatePorts.empty();
    }

    support::CurrentTempFolder folder{"telvanta-lifecycle"};
    FakePlatform fake;
    CTelvantaDlg dlg{fake.Get(), folder.Path()};
    // Starts as true, so that only a read of the settings with no port built yet can turn it
    // false.
    bool portObjectsAtRead = true;
};

// Gives the index of the first such step, or the journal's size if there is none, so a missing
// step counts as later than every recorded one.
std::size_t Position(const Journal& journal, const std::string& step) {
    return static_cast<std::size_t>(std::find(journal.begin(), journal.end(), step) -
                                    journal.begin());
}

TEST_F(LifecycleTest, StartUpReadsSettingsBeforeThePortsAndStartsTheTimerLast) {
    struct Case {
        const char* name;
        bool search;
        const char* commandLine;
    };
    for (const Case& c : {Case{"fixed port, /start", false, "telvanta /start"},
                          Case{"port search", true, "telvanta"}}) {
        SCOPED_TRACE(c.name);
        fake.journal.clear();
        CTelvantaDlg d{fake.Get(), folder.Path()};
        if (c.search) UsePortSearch(5); else UseFixedPort(5);

        ASSERT_TRUE(d.Initialise(CommandLine(c.commandLine, 8)));
        const Journal& j = fake.journal;
        // Anchors the comparisons below: since this step is present, each step that must come
        // before it has to be present too, or its position would be the journal's size.
        ASSERT_LT(Position(j, "open COM5"), j.size());
        EXPECT_FALSE(portObjectsAtRead);
        EXPECT_LT(Position(j, "ApplyLanguageTexts"), Position(j, "LoadPlugins"));
        EXPECT_LT(Position(j, "LoadPlugins"), Position(j, "ReadSettings"));
        EXPECT_LT(Position(j, "ReadSettings"), Position(j, "open COM5"));
        EXPECT_EQ(j.back(), "StartTimer");
        EXPECT_EQ(fake.ui.timerIntervalMs, 100);
        // Ends this round's program before the next round starts another on the same fake
        // platform.
        d.ExitApplication(true);
    }
}

TEST_F(LifecycleTest, ExitTellsThePhoneBeforeClosingAndReleasesTheLockLast) {
    UseFixedPort(3);
    ASSERT_TRUE(dlg.Initialise(CommandLine("telvanta /start", 8)));
    // Set by hand in place of a connection, so that there is a phone to tell at exit.
    dlg.m_bPhoneActive = true;
    fake.journal.clear();

    dlg.ExitApplication(true);
    // The whole journal is compared, so an extra step fails as well as a wrong order.
    EXPECT_EQ(fake.journal, (Journal{"write COM3", "write COM3", "close COM3", "KillTimer",
                                     "ReleasePlugins", "RemoveTrayIcon", "ReleaseRestartMutex"}));
    // Byte 5 is the command, right behind the five-byte marker "TVK01".
    EXPECT_EQ(fake.serial.Line(3)->written.front()[5], kDisconnectCommand);

    // Exit happens once, whichever way asks for it again.
    dlg.ExitApplication(true);
    EXPECT_EQ(fake.restarter.releases, 1);
}

TEST_F(LifecycleTest, MissingLanguageEndsWithoutLoadingOrReleasingPlugins) {
    std::filesystem::remove_all(folder.Path() / "Language");
    EXPECT_FALSE(dlg.Initialise(CommandLine("telvanta", 8)));
    EXPECT_TRUE(fake.plugins.calls.empty());
    // A position equal to the size means that the timer was never started.
    EXPECT_EQ(Position(fake.journal, "StartTimer"), fake.journal.size());
    // The test never calls ExitApplication: the failing Initialise releases the lock itself, and
    // once only.
    EXPECT_EQ(fake.restarter.releases, 1);
}

}  // namespace
