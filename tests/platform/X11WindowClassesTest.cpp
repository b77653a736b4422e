// The class-window test that the media player's remote depends on, on a
// private X server with and without a reparenting window manager (IceWM):
// a player's window of that class, mapped (framed by the manager) or never
// mapped, is found by the class part of WM_CLASS alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/XWindowClientProcess.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11WindowClasses.h"
#include "support/ChildProcess.h"
#include "support/PrivateXServer.h"
#include "support/ScopedEnvironment.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"

namespace {

namespace fs = std::filesystem;
using support::WaitUntil;

// One server, one connection and one X11WindowClasses object serve six rounds: three kinds of
// client window with no manager, then the same three under icewm. Each round checks that the class
// is absent, starts a helper client with one window, compares the search with the expected answer,
// and waits for the window to vanish. Since the search object is reused, its answers have to
// follow windows that come and go.
constexpr char kPlayerClass[] = "Winamp v1.x";

TEST(X11WindowClassesTest, FindsTheClassWindowWithAndWithoutAReparentingWindowManager) {
    support::PrivateXServer server({"-screen", "0", "1024x768x24"});
    if (server.Display().empty()) GTEST_SKIP() << "Xvfb is not available";
    // The helper clients connect to it.
    support::ScopedEnvironment display("DISPLAY", server.Display().c_str());
    // Declared before wm, so it is destroyed after it: the folder holds icewm's home and log.
    support::TempFolder home("telvanta-classes");
    X11Connection x(server.Display().c_str());
    ASSERT_TRUE(x.IsOpen());
    X11WindowClasses classes(x);

    std::unique_ptr<support::ChildProcess> wm;
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool found;
    };
    const std::vector<Case> cases{
        {"a mapped window of the class", {"--class", kPlayerClass}, true},
        {"a window of the class never mapped", {"--class", kPlayerClass, "--unmapped", "1"}, true},
        {"only the instance name is the class", {"--instance", kPlayerClass, "--class", "Other"}, false},
    };
    // The pass without a manager must come first, because icewm, once started, stays until the
    // test ends.
    for (const bool withWindowManager : {false, true}) {
        if (withWindowManager) {
            fs::create_directories(home.Path() / ".icewm");
            wm = std::make_unique<support::ChildProcess>(
                support::ChildSetup({"icewm"})
                    .Environment({{"DISPLAY", server.Display()}, {"HOME", home.Path().string()}})
                    .Redirect(support::OutputTo(STDERR_FILENO, home.Path() / "icewm.log")));
            ASSERT_TRUE(wm->Started()) << "icewm is not installed";
            // A started process does not manage windows yet; the wait below relies on this
            // property.
            ASSERT_TRUE(WaitUntil([&] { return x.WindowManagerSupports("_NET_CLIENT_LIST"); }));
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (withWindowManager ? " under icewm" : " with no window manager"));
            // Shows that a later match comes from this round's client and not from a leftover
            // window.
            EXPECT_FALSE(classes.HasTopLevelWindowOfClass(kPlayerClass));
            XWindowClientProcess client;
            std::vector<std::string> arguments = c.arguments;
            arguments.insert(arguments.end(), {"--windows", "1"});
            ASSERT_TRUE(client.Start(XWindowClientProcess::BuiltHelper(), arguments, home.Path()));
            const uint32_t window = client.Windows().at(0);
            // Two arguments single out the plain mapped case; the other two have four. A never
            // mapped window would not get into the manager's list, so waiting for it would time
            // out.
            if (withWindowManager && c.arguments.size() == 2) {
                // Framed: no longer a child of the root.
                ASSERT_TRUE(WaitUntil([&] {
                    const std::vector<uint32_t> listed =
                        x.ReadCardinals(x.Root(), x.Atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
                    return std::find(listed.begin(), listed.end(), window) != listed.end();
                })) << "icewm did not take the window";
            }
            EXPECT_EQ(classes.HasTopLevelWindowOfClass(kPlayerClass), c.found);
            client.Stop();
            // The server drops the client's windows in its own time; without this wait the next
            // round's absence check could still see them.
            ASSERT_TRUE(WaitUntil([&] { return !classes.HasTopLevelWindowOfClass("Other") &&
                                               !classes.HasTopLevelWindowOfClass(kPlayerClass); }));
        }
    }
}

}  // namespace
