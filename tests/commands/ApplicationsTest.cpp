// Finding a controlled application's windows among made-up processes and
// windows, starting it when it does not run, and the phone's choice among
// its windows.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "commands/AppTestSupport.h"
#include "commands/CaseFold.h"

using namespace apptest;

namespace {

// The order of the members matters. The folder comes first, so that it is current before the
// program object is made and is removed after that object is gone; the fake platform comes before
// the rig, which keeps a reference to it.
class ApplicationsTest : public ::testing::Test {
protected:
    // Calls ActivateApp directly with a command frame, past the serial line and the timer. The
    // index receives the entry's position in m_apps, or -1 when no entry has the number.
    bool Activate(int id, int& index) {
        const std::vector<uint8_t> packet = CommandFrame(static_cast<uint8_t>(id), 1, 0, 0);
        return rig.dlg.ActivateApp(packet.data(), index);
    }

    TempFolder folder;
    FakePlatform fake;
    Rig rig{fake};
};

// Slots from windowCount on may hold handles of an earlier search, so they are left out. The count
// must not exceed the size of the array.
std::vector<WindowHandle> Stored(const AppWindows& windows) {
    return std::vector<WindowHandle>(windows.windowHandles.begin(),
                                     windows.windowHandles.begin() + windows.windowCount);
}

// The result tells whether a window was found, not whether a start worked: a successful start
// still returns false, since there is no window to send keys to yet.
TEST_F(ApplicationsTest, ActivateFindsWindowsOrStartsTheApplication) {
    struct Case {
        const char* name;
        std::u16string path;
        std::vector<Proc> processes;
        std::vector<Win> windows;
        bool openFails;
        bool result;
        std::vector<WindowHandle> handles;
        WindowHandle current;
        bool started;
        std::string logLine;
    };
    // In the first case process 10 gives 0x300 and 0x250, and the lower one, 0x250, becomes
    // current. Process 20 then adds 0x100, which sorts to the front but does not replace the
    // current window. In the second case the four slots fill in list order with 0x600, 0x100,
    // 0x500 and 0x200 before they are sorted, so 0x400 and 0x300 are left out although they are
    // lower than some that stay.
    const Case cases[] = {
        {"two instances, three windows: current from the first instance",
         u"/usr/bin/editor",
         {{10, "editor"}, {20, "editor"}, {30, "other"}},
         {{0x300, 10}, {0x100, 20}, {0x050, 30}, {0x250, 10}},
         false, true, {0x100, 0x250, 0x300}, 0x250, false, ""},
        {"six windows: the first four front to back, then sorted",
         u"/usr/bin/editor",
         {{10, "editor"}},
         {{0x600, 10}, {0x100, 10}, {0x500, 10}, {0x200, 10}, {0x400, 10}, {0x300, 10}},
         false, true, {0x100, 0x200, 0x500, 0x600}, 0x100, false, ""},
        {"tray only: no visible window counts as not running",
         u"/usr/bin/editor",
         {{10, "editor"}},
         {{0x100, 10, false}},
         false, false, {}, kNoWindow, true, ""},
        {"names differ in letter case", u"/opt/Editor.BIN",
         {{10, "eDITOR.bin"}}, {{0x100, 10}}, false, true, {0x100}, 0x100, false, ""},
        {"names differ in letter case beyond ASCII", u"/opt/zażółć",
         {{10, "ZAŻÓŁĆ"}}, {{0x100, 10}}, false, true, {0x100}, 0x100, false, ""},
        {"writer launcher found through the office process", u"/opt/office/SWRITER.EXE",
         {{10, "soffice.bin"}}, {{0x700, 10}}, false, true, {0x700}, 0x700, false, ""},
        {"Linux launcher found through the office process", u"/usr/bin/lowriter",
         {{10, "soffice.bin"}}, {{0x700, 10}}, false, true, {0x700}, 0x700, false, ""},
        {"launcher started when the office does not run", u"/usr/bin/localc",
         {{10, "soffice.bin"}}, {{0x700, 10, false}}, false, false, {}, kNoWindow, true, ""},
        {"only launchers look for the office process", u"/usr/bin/editor",
         {{10, "soffice.bin"}}, {{0x700, 10}}, false, false, {}, kNoWindow, true, ""},
        {"windows of unknown owner belong to nobody", u"/usr/bin/editor",
         {{10, "editor"}}, {{0x100, 0}}, false, false, {}, kNoWindow, true, ""},
        {"start refused", u"/usr/bin/editor", {}, {}, true, false, {}, kNoWindow, true,
         "Error open application. Possible path to application is incorrect."},
        // Nothing is searched, so what the last search found stays.
        {"path without a folder", u"editor", {{10, "editor"}}, {{0x100, 10}}, false, false,
         {0x999, 0x998, 0x997, 0x996}, 0x999, false, "Not found file name from path."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A platform and program of its own for each case, because windows, opened paths and a
        // pending start would otherwise carry over into the next one.
        FakePlatform local;
        Rig app(local);
        LoggingOn logging(app.dlg);
        // Without this a line logged by an earlier case could satisfy the check at the end.
        std::filesystem::remove(folder.Path() / "log.txt");
        FillDesktop(local.desktop, c.processes, c.windows);
        local.desktop.openFails = c.openFails;
        // Takes position 0, so that the index of 1 expected below proves a search by number and
        // not simply the first entry.
        app.AddApp(5, u"/usr/bin/unrelated");
        CAppEntry& entry = app.AddApp(6, c.path);
        // Whatever an earlier search left is cleared first.
        entry.windows.windowHandles = {0x999, 0x998, 0x997, 0x996, 0x995};
        // Four of the five handles above count as stored. The case without a folder in its path
        // expects exactly these four back.
        entry.windows.windowCount = 4;
        entry.windows.currentWindow = 0x999;

        // A value the call has no reason to produce, so a call that forgot to set the index would
        // be noticed.
        int index = -7;
        const std::vector<uint8_t> packet = CommandFrame(6, 1, 0, 0);
        EXPECT_EQ(app.dlg.ActivateApp(packet.data(), index), c.result);
        EXPECT_EQ(index, 1);
        EXPECT_EQ(Stored(entry.windows), c.handles);
        EXPECT_EQ(entry.windows.currentWindow, c.current);
        // The path must be handed over whole and once. A refused start is recorded too, which is
        // why that case also has started set.
        EXPECT_EQ(local.desktop.openedPaths,
                  c.started ? std::vector<std::u16string>{c.path} : std::vector<std::u16string>{});
        if (!c.logLine.empty()) {
            EXPECT_TRUE(ContainsInOrder(ReadLines(folder.Path() / "log.txt"), {c.logLine}));
        }
    }
}

// A process matches when its executable name or the name of its first argument equals the file
// name of the configured path, or when its executable is the target of the link at that path. The
// first argument covers scripts, where the executable is the interpreter.
TEST_F(ApplicationsTest, AProcessIsTheApplicationByItsExecutableItsFirstArgumentOrTheLinkedPath) {
    struct Case {
        const char* name;
        std::u16string path;
        std::u16string linkTarget;  // empty: the path is no link
        uint32_t pid;
        const char* executable;
        const char* firstArgument;
        bool found;
    };
    const Case cases[] = {
        {"configured by a link, found by its target", u"/usr/bin/gimp", u"gimp-2.10", 30, "gimp-2.10", "", true},
        {"started through a link, named by its first argument", u"/usr/bin/tool", u"", 30, "python3.11",
         "tool", true},
        {"first argument in another letter case", u"/usr/bin/tool", u"", 30, "python3.11", "TOOL", true},
        {"neither name nor link", u"/usr/bin/gimp", u"gimp-2.10", 30, "python3.11", "other", false},
        {"the link's target name is not the first argument's", u"/usr/bin/tool", u"tool.py", 30, "python3.11",
         "tool.sh", false},
        {"the system's first process is never the application", u"/usr/bin/editor", u"", 1, "editor", "editor",
         false},
        {"with hidden processes the lowest one seen still counts", u"/usr/bin/editor", u"", 2, "editor", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform local;
        Rig app(local);
        if (!c.linkTarget.empty()) local.desktop.links[c.path] = c.linkTarget;
        // FillDesktop is not used here, since it would add its own process 1 and one case needs
        // that number for a process named like the application.
        local.desktop.AddProcess(c.pid, c.executable, c.firstArgument);
        local.desktop.AddWindow({0x100, c.pid, true, {}, {}});
        app.AddApp(6, c.path);
        int index = -1;
        const std::vector<uint8_t> packet = CommandFrame(6, 1, 0, 0);
        EXPECT_EQ(app.dlg.ActivateApp(packet.data(), index), c.found);
        // What is not found gets started, so the count of opened paths has to be the opposite of
        // the result.
        EXPECT_EQ(local.desktop.openedPaths.size(), c.found ? 0u : 1u);
    }
}

// A pending start keeps impatient presses from opening the application several times. It belongs
// to one application, so another can be started meanwhile.
TEST_F(ApplicationsTest, AStartStaysPendingUntilItShowsAWindowEndsOrTenSecondsPass) {
    struct Case {
        const char* name;
        std::function<void(FakePlatform&, Rig&, uint32_t started)> settle;
        bool startsAgain;
        bool found;
    };
    // The wait is counted in timer ticks of 100 ms: 99 ticks are 9.9 s and still block, 100 are 10
    // s and release. The fake clock is not moved. A visible window of the started process also
    // ends the wait, but under another name it is not the application's window, so the next press
    // starts it again.
    const Case cases[] = {
        {"still starting after 9.9 s", [](FakePlatform&, Rig& app, uint32_t) {
             for (int tick = 0; tick < 99; ++tick) app.dlg.OnTimer();
         }, false, false},
        {"10 s without a window", [](FakePlatform&, Rig& app, uint32_t) {
             for (int tick = 0; tick < 100; ++tick) app.dlg.OnTimer();
         }, true, false},
        {"the started process ended", [](FakePlatform& local, Rig&, uint32_t started) {
             local.desktop.EndStarted(started);
         }, true, false},
        {"the started process shows a window under another name", [](FakePlatform& local, Rig&, uint32_t started) {
             local.desktop.AddProcess(started, "launcher-helper");
             local.desktop.AddWindow({0x700, started, true, {}, {}});
         }, true, false},
        {"a hidden window is not shown yet", [](FakePlatform& local, Rig&, uint32_t started) {
             local.desktop.AddProcess(started, "launcher-helper");
             local.desktop.AddWindow({0x700, started, false, {}, {}});
         }, false, false},
        {"the application's window came up", [](FakePlatform& local, Rig&, uint32_t) {
             local.desktop.AddProcess(40, "editor");
             local.desktop.AddWindow({0x800, 40, true, {}, {}});
         }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform local;
        Rig app(local);
        // Leaves just process 1 on the desktop, so the first press finds nothing and has to start
        // the editor.
        FillDesktop(local.desktop, {}, {});
        app.AddApp(6, u"/usr/bin/editor");
        app.AddApp(7, u"/usr/bin/viewer");
        int index = -1;
        const std::vector<uint8_t> editor = CommandFrame(6, 1, 0, 0);
        const std::vector<uint8_t> viewer = CommandFrame(7, 1, 0, 0);
        // Presses while the first start is under way start nothing; another
        // application starts all the same.
        for (int press = 0; press < 5; ++press) EXPECT_FALSE(app.dlg.ActivateApp(editor.data(), index));
        EXPECT_FALSE(app.dlg.ActivateApp(viewer.data(), index));
        ASSERT_EQ(local.desktop.openedPaths,
                  (std::vector<std::u16string>{u"/usr/bin/editor", u"/usr/bin/viewer"}));

        // The editor was started first, so its process is at position 0 and the viewer's at 1.
        c.settle(local, app, local.desktop.startedPids[0]);
        EXPECT_EQ(app.dlg.ActivateApp(editor.data(), index), c.found);
        // Two paths were opened before the settling step; a third appears if the last press was
        // allowed to start again.
        EXPECT_EQ(local.desktop.openedPaths.size(), c.startsAgain ? 3u : 2u);
        if (c.found) {
            // Settled by the window: once it is gone, the next press starts.
            local.desktop.RemoveProcess(40);
            EXPECT_FALSE(app.dlg.ActivateApp(editor.data(), index));
            EXPECT_EQ(local.desktop.openedPaths.size(), 3u);
        }
    }
}

// The index must be reset to -1 and not keep its earlier 5, which a caller could take for a
// position in the list. An unknown number starts nothing.
TEST_F(ApplicationsTest, UnknownProgramNumberGivesIndexMinusOne) {
    LoggingOn logging(rig.dlg);
    rig.AddApp(2, u"/usr/bin/editor");
    for (const int id : {0, 3, 255}) {
        SCOPED_TRACE(id);
        int index = 5;
        EXPECT_FALSE(Activate(id, index));
        EXPECT_EQ(index, -1);
    }
    EXPECT_TRUE(ContainsInOrder(ReadLines(folder.Path() / "log.txt"),
                                {"Not found ID application.", "Not found ID application."}));
    EXPECT_TRUE(fake.desktop.openedPaths.empty());
}

// Numbers are not forced to be unique, so the position in the list settles which of two entries
// with number 4 answers.
TEST_F(ApplicationsTest, FirstEntryWithTheIdWins) {
    rig.AddApp(4, u"/a/first");
    rig.AddApp(4, u"/a/second");
    int index = -1;
    EXPECT_TRUE(rig.dlg.FindAppById(4, index));
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(rig.dlg.FindAppById(1, index));
}

// The window finder, written the slow and obvious way: every process in
// turn walks every window.
void ReferenceFindAppWindows(const std::vector<ProcessInfo>& processes,
                             const std::vector<TopLevelWindow>& windows,
                             const std::u16string& executableName, bool& bFound,
                             AppWindows* target) {
    bFound = false;
    for (std::size_t p = 0; p < processes.size(); ++p) {
        // A skipped process also skips the sorting at the end of the loop. If no process is left
        // to examine, an unsorted record therefore stays unsorted.
        if (processes[p].pid == 1 || processes[p].executableName.empty()) continue;
        std::vector<WindowHandle> kept;
        for (const TopLevelWindow& window : windows) {
            // Owner 0 means the owner is unknown, so such a window must not be matched with a
            // process.
            if (window.visible && window.ownerPid != 0 && window.ownerPid == processes[p].pid &&
                kept.size() < 1024) {
                kept.push_back(window.handle);
            }
        }
        const bool same =
            EqualsIgnoringCase(Utf8ToUtf16(processes[p].executableName), executableName) ||
            (!processes[p].firstArgumentName.empty() &&
             EqualsIgnoringCase(Utf8ToUtf16(processes[p].firstArgumentName), executableName));
        for (const WindowHandle window : kept) {
            if (!same) break;
            // Set before the room in the target is looked at, so the answer is right for a full
            // record and for none.
            bFound = true;
            if (target != nullptr && target->windowCount < 4) {
                target->windowHandles[static_cast<std::size_t>(target->windowCount++)] = window;
            }
        }
        // Sorting is done after each examined process, matching or not, and this decides the
        // current window: it is the lowest handle at the moment the record first holds one.
        // Sorting once after the loop would pick the lowest of all instances instead, 0x100 and
        // not 0x250 in the first case of the table above.
        if (target != nullptr) {
            std::vector<WindowHandle> sorted(target->windowHandles.begin(),
                                             target->windowHandles.begin() + target->windowCount);
            std::sort(sorted.begin(), sorted.end());
            std::copy(sorted.begin(), sorted.end(), target->windowHandles.begin());
            // A current window that is already set is kept, even if it is not among the handles.
            if (target->currentWindow == 0 && target->windowCount > 0) {
                target->currentWindow = target->windowHandles[0];
            }
        }
    }
}

// Compares the whole array, also the slots beyond the count, so a stray write into an unused slot
// is caught.
bool SameWindows(const AppWindows& a, const AppWindows& b) {
    return a.windowHandles == b.windowHandles && a.windowCount == b.windowCount &&
           a.currentWindow == b.currentWindow;
}

// Compares the finder with the slow walk on 300 made-up desktops. Handles, count and current
// window must agree exactly, including what was left from before the search.
TEST_F(ApplicationsTest, FinderMatchesTheProcessByProcessWalkOnRandomDesktops) {
    // Three spellings of the wanted name, two names that must not match, and an empty one for a
    // process without a readable name or argument.
    const char* names[] = {"editor", "EDITOR", "Editor", "player", "soffice.bin", ""};
    // The fixed seed lets a failing round, named by the trace, be run again.
    std::mt19937 rng(20261222);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        FakePlatform local;
        Rig app(local);
        app.AddApp(2, u"/usr/bin/editor");
        local.plugins.records.resize(1);

        const int processCount = std::uniform_int_distribution<int>(0, 40)(rng);
        for (int i = 0; i < processCount; ++i) {
            // Numbers start at 1, so the first process, which must be skipped, turns up as well.
            // With up to 40 draws from 60 numbers the same one can come twice.
            const auto pid = std::uniform_int_distribution<uint32_t>(1, 60)(rng);
            local.desktop.AddProcess(pid, names[std::uniform_int_distribution<int>(0, 5)(rng)],
                                     names[std::uniform_int_distribution<int>(0, 5)(rng)]);
        }
        const int windowCount = std::uniform_int_distribution<int>(0, 60)(rng);
        for (int i = 0; i < windowCount; ++i) {
            const auto handle = std::uniform_int_distribution<WindowHandle>(1, 0xFFFFFFFF)(rng);
            // Owners reach down to 0, the unknown owner, and many belong to no listed process.
            // About one window in four is hidden.
            const auto owner = std::uniform_int_distribution<uint32_t>(0, 60)(rng);
            local.desktop.AddWindow({handle, owner, rng() % 4 != 0, {}, {}});
        }
        // Start from a record an earlier search left behind, unsorted.
        AppWindows stale;
        const int staleCount = std::uniform_int_distribution<int>(0, 4)(rng);
        // Handles run downwards from 0x80000000, so two or more of them are out of order and show
        // whether the finder sorts what it was given.
        for (int i = 0; i < staleCount; ++i) stale.windowHandles[i] = 0x8000'0000u - i;
        stale.windowCount = staleCount;
        // With 0 the finder has to choose a current window; with 0x1234 it has to leave the choice
        // alone.
        stale.currentWindow = rng() % 2 ? 0 : 0x1234;

        std::vector<ProcessInfo> processes;
        std::vector<TopLevelWindow> windows;
        local.desktop.ListProcesses(processes);
        local.desktop.ListTopLevelWindows(windows);
        // Reading the lists for the reference raised these counters too. They are cleared so that
        // the checks below count the finder's own calls.
        local.desktop.listProcessesCalls = local.desktop.listWindowsCalls = 0;

        // The same search can fill a plug-in's record or an application's. Both are at index 0, so
        // the flag alone selects between them.
        const bool bPlugin = rng() % 2 == 0;
        AppWindows& target = bPlugin ? local.plugins.records[0] : app.dlg.m_apps[0]->windows;
        target = stale;
        AppWindows expected = stale;
        bool bExpectedFound = false;
        ReferenceFindAppWindows(processes, windows, u"editor", bExpectedFound, &expected);

        bool bFound = false;
        app.dlg.FindAppWindows(u"editor", bFound, 0, bPlugin);
        EXPECT_EQ(bFound, bExpectedFound);
        EXPECT_TRUE(SameWindows(target, expected));
        // One reading of each list must do for the whole search, however many processes there are.
        EXPECT_EQ(local.desktop.listProcessesCalls, 1);
        EXPECT_EQ(local.desktop.listWindowsCalls, 1);

        // Without a record, only the answer.
        app.dlg.FindAppWindows(u"EDITOR", bFound, -1, bPlugin);
        EXPECT_EQ(bFound, bExpectedFound);
    }
}

// An index without a record must not be used to reach into the arrays, but the yes or no answer
// does not depend on a record and is still given.
TEST_F(ApplicationsTest, FinderWithoutListsOrRecordFindsNothingAndStaysInBounds) {
    FillDesktop(fake.desktop, {{10, "editor"}}, {{0x100, 10}});
    rig.AddApp(2, u"/usr/bin/editor");
    bool bFound = true;

    // No such plug-in record, no such entry: the answer still comes.
    rig.dlg.FindAppWindows(u"editor", bFound, 3, true);
    EXPECT_TRUE(bFound);
    rig.dlg.FindAppWindows(u"editor", bFound, 9, false);
    EXPECT_TRUE(bFound);

    // A record with a count no search can leave is read as full.
    rig.dlg.m_apps[0]->windows.windowCount = -5;
    rig.dlg.FindAppWindows(u"editor", bFound, 0, false);
    EXPECT_EQ(rig.dlg.m_apps[0]->windows.windowCount, 1);
    // A count above the four slots leaves no room, so nothing is added and 9 stays as it was.
    rig.dlg.m_apps[0]->windows.windowCount = 9;
    rig.dlg.FindAppWindows(u"editor", bFound, 0, false);
    EXPECT_EQ(rig.dlg.m_apps[0]->windows.windowCount, 9);

    // bFound is still true from the searches above. A failed list has to set it to false,
    // otherwise the caller would act on the old answer.
    fake.desktop.listWindowsFails = true;
    rig.dlg.FindAppWindows(u"editor", bFound, 0, false);
    EXPECT_FALSE(bFound);
    fake.desktop.listWindowsFails = false;
    fake.desktop.listProcessesFails = true;
    rig.dlg.FindAppWindows(u"editor", bFound, 0, false);
    EXPECT_FALSE(bFound);
}

TEST_F(ApplicationsTest, ChosenWindowHoldsUntilTheNextCommandSearchesAgain) {
    // The handles are listed high to low, so the record's order after the search, 0x100 then
    // 0x200, differs from the desktop's.
    FillDesktop(fake.desktop, {{10, "editor"}}, {{0x200, 10}, {0x100, 10}});
    rig.AddApp(7, u"/usr/bin/editor").keys[0] = Keys({'A'});
    int index = -1;
    ASSERT_TRUE(Activate(7, index));
    EXPECT_EQ(rig.dlg.m_apps[0]->windows.currentWindow, 0x100u);

    // The last byte is the window's number in the sorted record, counted from 1, so 2 chooses
    // 0x200.
    const std::vector<uint8_t> request = SystemFrame(12, 7, 2);
    rig.dlg.SetCurrentHandle(request.data());
    EXPECT_EQ(rig.dlg.m_apps[0]->windows.currentWindow, 0x200u);
    EXPECT_EQ(rig.Acknowledgements(), 1u);

    // A command searches afresh, which clears the record and makes the lowest handle current
    // again. The focus request must name that window, not the one chosen before.
    rig.Send(CommandFrame(7, 1, 0, 0));
    EXPECT_EQ(rig.dlg.m_apps[0]->windows.currentWindow, 0x100u);
    ASSERT_FALSE(fake.windowFocus.requests.empty());
    EXPECT_EQ(fake.windowFocus.requests.back().window, 0x100u);
}

// A refused choice leaves the current window alone and is acknowledged just like a good one.
TEST_F(ApplicationsTest, SetCurrentHandleErrorsAreLoggedAndAcknowledged) {
    FillDesktop(fake.desktop, {{10, "editor"}}, {{0x200, 10}, {0x100, 10}});
    rig.AddApp(7, u"/usr/bin/editor");
    int index = -1;
    ASSERT_TRUE(Activate(7, index));

    struct Case {
        uint8_t id;
        uint8_t number;
        const char* logLine;
    };
    // With two windows the valid numbers are 1 and 2. 0 and 3 lie just outside on either side, and
    // 255 is the largest value the byte can carry.
    const Case cases[] = {
        {8, 1, "Error SetCurrentHandle - not found application."},
        {7, 0, "Error SetCurrentHandle - set current handle."},
        {7, 3, "Error SetCurrentHandle - set current handle."},
        {7, 255, "Error SetCurrentHandle - set current handle."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.id} << " " << int{c.number});
        LoggingOn logging(rig.dlg);
        std::filesystem::remove(folder.Path() / "log.txt");
        // Acknowledgements are counted over what was written, so the ones from earlier cases have
        // to go first.
        rig.line->written.clear();
        const std::vector<uint8_t> request = SystemFrame(12, c.id, c.number);
        rig.dlg.SetCurrentHandle(request.data());
        EXPECT_EQ(rig.dlg.m_apps[0]->windows.currentWindow, 0x100u);
        EXPECT_EQ(rig.Acknowledgements(), 1u);
        EXPECT_TRUE(ContainsInOrder(ReadLines(folder.Path() / "log.txt"), {c.logLine}));
    }
}

TEST_F(ApplicationsTest, IconsAreReadAfreshAndDroppedWhenThereAreNone) {
    CAppEntry& entry = rig.AddApp(2, u"/usr/bin/editor");
    // The bytes are in the order blue, green, red, alpha, so a leading 255 gives opaque blue.
    const IconImage blue32 = FakeIconSource::SolidIcon(32, {255, 0, 0, 255});
    const IconImage blue16 = FakeIconSource::SolidIcon(16, {255, 0, 0, 255});
    fake.icons.iconsByPath.push_back({u"/usr/bin/editor", {blue32, blue16}});

    rig.dlg.RefreshAppIcons(entry);
    EXPECT_EQ(entry.largeIcon.bgra, blue32.bgra);
    EXPECT_EQ(entry.smallIcon.size, 16);

    // The entry still holds the editor's icons here. They must not survive a refresh for a path
    // that has none, or the list would show another program's picture.
    entry.SetPath(u"/usr/bin/plain");
    rig.dlg.RefreshAppIcons(entry);
    EXPECT_TRUE(entry.largeIcon.IsEmpty());
    EXPECT_TRUE(entry.smallIcon.IsEmpty());
    EXPECT_TRUE(entry.smallIcon.bgra.empty());
    // The source is asked once per refresh, with the path the entry has at that time.
    EXPECT_EQ(fake.icons.requests,
              (std::vector<std::u16string>{u"/usr/bin/editor", u"/usr/bin/plain"}));
}

TEST(CaseFoldTest, NamesCompareIgnoringCase) {
    struct Case {
        std::u16string_view left;
        std::u16string_view right;
        bool equal;
    };
    // Letters are compared one for one, so ß does not equal SS. The pair ÿ and Ÿ lies far apart,
    // U+00FF and U+0178, so adding a fixed distance would miss it, while ł and Ń are direct
    // neighbours, U+0142 and U+0143, and still different letters.
    const Case cases[] = {
        {u"soffice.bin", u"SOFFICE.BIN", true}, {u"zażółć gęślą", u"ZAŻÓŁĆ GĘŚLĄ", true},
        {u"ŕžÿ", u"ŔŽŸ", true},                  {u"ı", u"I", true},
        {u"editor", u"editors", false},          {u"straße", u"STRASSE", false},
        {u"a_b", u"A-B", false},                 {u"ł", u"Ń", false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(EqualsIgnoringCase(cases[i].left, cases[i].right), cases[i].equal);
        // The sides are swapped because a comparison that folds just one of them could pass in one
        // direction.
        EXPECT_EQ(EqualsIgnoringCase(cases[i].right, cases[i].left), cases[i].equal);
    }
}

// Long texts are shortened without an error, so a caller that wants to refuse them has to check
// the length before setting them.
TEST(AppEntryTest, TextsAreCutToTheirFields) {
    CAppEntry entry;
    entry.SetPath(std::u16string(300, u'p'));
    entry.SetName(std::u16string(40, u'n'));
    EXPECT_EQ(entry.path.size(), kMaxAppPathLength);
    EXPECT_EQ(entry.name.size(), kMaxAppNameLength);
    // The length of 7 is given so that the zero gets into the string. Without it the literal would
    // end at the zero and the setter would have nothing to cut.
    entry.SetName(std::u16string(u"Edit\0or", 7));
    EXPECT_EQ(entry.name, u"Edit");
}

}  // namespace
