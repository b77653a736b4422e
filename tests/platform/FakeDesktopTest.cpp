// The fake desktop keeps the orders the real one gives, and opening a path
// can bring up a program that the next search finds.

#include <gtest/gtest.h>

#include <vector>

#include "platform/fake/FakeDesktop.h"

namespace {

// A call counts towards listProcessesCalls, so a test that checks that counter has to count its
// uses of this helper too.
std::vector<uint32_t> Pids(FakeDesktop& desktop) {
    std::vector<ProcessInfo> processes;
    EXPECT_TRUE(desktop.ListProcesses(processes));
    std::vector<uint32_t> pids;
    for (const ProcessInfo& p : processes) pids.push_back(p.pid);
    return pids;
}

std::vector<WindowHandle> Handles(FakeDesktop& desktop) {
    std::vector<TopLevelWindow> windows;
    EXPECT_TRUE(desktop.ListTopLevelWindows(windows));
    std::vector<WindowHandle> handles;
    for (const TopLevelWindow& w : windows) handles.push_back(w.handle);
    return handles;
}

TEST(FakeDesktopTest, KeepsProcessesAscendingAndWindowsFrontToBack) {
    FakeDesktop desktop;
    // Process 30 goes in before 10, yet the list must come back ascending. Windows keep the order
    // of adding, the first one in front.
    desktop.AddProcess(30, "b");
    desktop.AddProcess(10, "a");
    desktop.AddWindow({0x300, 30, true, u"B", u"ClassB"});
    desktop.AddWindow({0x100, 10, false, u"A", u"ClassA"});
    desktop.AddWindow({0x200, 10, true, u"A2", u""});
    EXPECT_EQ(Pids(desktop), (std::vector<uint32_t>{10, 30}));
    EXPECT_EQ(Handles(desktop), (std::vector<WindowHandle>{0x300, 0x100, 0x200}));

    desktop.RaiseWindow(0x200);
    EXPECT_EQ(Handles(desktop), (std::vector<WindowHandle>{0x200, 0x300, 0x100}));
    // The windows go with their process: 0x100 and 0x200 belong to 10, which leaves 0x300 alone.
    desktop.RemoveProcess(10);
    EXPECT_EQ(Pids(desktop), (std::vector<uint32_t>{30}));
    EXPECT_EQ(Handles(desktop), (std::vector<WindowHandle>{0x300}));
    EXPECT_EQ(desktop.GetWindowClass(0x300), u"ClassB");
    EXPECT_EQ(desktop.GetWindowTitle(0x100), u"");
    // Pids ran twice and Handles three times above; one more listing in this test changes these
    // numbers.
    EXPECT_EQ(desktop.listProcessesCalls, 2);
    EXPECT_EQ(desktop.listWindowsCalls, 3);
}

TEST(FakeDesktopTest, OpeningStartsTheProgramOnceOrFails) {
    FakeDesktop desktop;
    desktop.AddWindow({0x100, 10, true, u"", u""});
    // Ties a program to the path: the first opening adds process 20 and puts its window 0x500 in
    // front of 0x100.
    desktop.StartOnOpen(u"/opt/app", {{20, "app", "app"}, {{0x500, 20, true, u"App", u"App"}}});

    uint32_t pid = 0;
    EXPECT_TRUE(desktop.OpenWithAssociatedProgram(u"/opt/app", pid));
    EXPECT_EQ(pid, 20u);
    EXPECT_TRUE(desktop.IsStartedProgramRunning(20));
    EXPECT_EQ(Pids(desktop), (std::vector<uint32_t>{20}));
    EXPECT_EQ(Handles(desktop), (std::vector<WindowHandle>{0x500, 0x100}));
    // The registered program comes up once, so a second opening succeeds with a different pid.
    EXPECT_TRUE(desktop.OpenWithAssociatedProgram(u"/opt/app", pid));
    EXPECT_NE(pid, 20u);
    EXPECT_TRUE(desktop.IsStartedProgramRunning(pid));
    desktop.EndStarted(pid);
    EXPECT_FALSE(desktop.IsStartedProgramRunning(pid));
    desktop.RemoveProcess(20);
    EXPECT_FALSE(desktop.IsStartedProgramRunning(20));
    EXPECT_EQ(Handles(desktop).size(), 1u);

    desktop.openFails = true;
    EXPECT_FALSE(desktop.OpenWithAssociatedProgram(u"/opt/other", pid));
    // The failed opening is recorded as well, after the two that worked.
    EXPECT_EQ(desktop.openedPaths, (std::vector<std::u16string>{u"/opt/app", u"/opt/app", u"/opt/other"}));
    desktop.listWindowsFails = true;
    // The list starts with an entry, so the check below shows that a failed listing empties it.
    std::vector<TopLevelWindow> windows{{1, 1, true}};
    EXPECT_FALSE(desktop.ListTopLevelWindows(windows));
    EXPECT_TRUE(windows.empty());
}

}  // namespace
