// Keys and the mouse through the RemoteDesktop portal, against a stand-in
// portal service (tests/helpers/fake_portal.cpp) on a private dbus-daemon:
// GNOME's own portal cannot run here.

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/wayland/RemoteDesktopPortal.h"
#include "support/ChildProcess.h"
#include "support/PrivateBus.h"
#include "support/FileText.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"

namespace {

namespace fs = std::filesystem;
using support::ChildProcess;
using support::ChildSetup;
using support::PrivateBus;

// Bounds only the wait for the helper's ready line in StartPortal; the waits through WaitUntil
// take no limit from here.
constexpr std::chrono::milliseconds kStartLimit = std::chrono::seconds(5);
// Compared as text with the recorded calls, so the helper must hand out exactly this path.
const std::string kSession = "/org/freedesktop/portal/desktop/session/1/telvanta";

class PortalTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        m_bus = std::make_unique<PrivateBus>(m_folder.Path());
        ASSERT_FALSE(m_bus->Address().empty()) << support::ReadText(m_folder.Path() / "bus.log");
    }
    // Left to each test rather than SetUp, since the arguments differ: `extra` lands after the bus
    // address and the record file.
    void StartPortal(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{std::string(TELVANTA_HELPER_DIR) + "/fake_portal", m_bus->Address(),
                                      Record().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        m_portal = std::make_unique<ChildProcess>(ChildSetup(args).Redirect(support::OutputToPipe(STDOUT_FILENO)));
        // Holds the test until the helper has reported in, so that no client looks for the portal
        // too early. No line within the limit fails as well.
        ASSERT_EQ(m_portal->ReadLine(kStartLimit), std::optional<std::string>("ready"));
    }
    fs::path Record() const { return m_folder.Path() / "calls.txt"; }
    std::vector<std::string> Calls() const { return support::ReadLines(Record()); }

    // Serves the portal client until its session has settled.
    static RemoteDesktopPortal::State Settle(RemoteDesktopPortal& portal) {
        support::WaitUntil([&] {
            portal.Service();
            const auto state = portal.GetState();
            // A refusal ends the wait too. Unavailable does not, so a client without a portal
            // would poll here until WaitUntil gives up.
            return state == RemoteDesktopPortal::State::Ready || state == RemoteDesktopPortal::State::Refused;
        });
        return portal.GetState();
    }

    // Members go in reverse order: the portal process first, then its bus, then the folder holding
    // their record and log.
    support::TempFolder m_folder{"telvanta-portal"};
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<ChildProcess> m_portal;
};

TEST_F(PortalTest, SessionIsMadeOnceAndCarriesKeysAndPointer) {
    StartPortal();
    RemoteDesktopPortal portal(m_bus->Address());
    ASSERT_TRUE(portal.IsAvailable());
    PortalInputInjector input(portal);
    input.SendKey('A', true);  // before the session: dropped, not queued for later
    portal.Begin();
    ASSERT_EQ(Settle(portal), RemoteDesktopPortal::State::Ready);
    portal.Begin();  // once only

    // Every character goes as its keysym; the compositor finds the key.
    EXPECT_EQ(input.MapCharacter(u'a'), kNoKeyForCharacter);
    input.SendKey(16, true);
    // Key code 'A' is 65 but goes out as keysym 97, the small letter; Shift travels as a call of
    // its own.
    input.SendKey('A', true);
    input.SendKey('A', false);
    input.SendKey(16, false);
    input.TypeUnmappedCharacter(U'€');
    input.TypeUnmappedCharacter(0xD800);  // half a character: nothing
    // The start position is read, not assumed: the absolute target must reach the portal as the
    // difference alone, 7 and -3.
    const CursorPosition start = input.GetCursor();
    input.SetCursor({start.x + 7, start.y - 3});
    EXPECT_EQ(input.GetCursor(), (CursorPosition{start.x + 7, start.y - 3}));
    input.SendButton(MouseButton::Right, true);
    input.SendButton(MouseButton::Right, false);
    EXPECT_TRUE(portal.PointerAxisDiscrete(0, -2));
    input.Flush();

    // Each entry holds the method, the session, the arguments and the D-Bus signature, so a wrong
    // wire type fails too. types=3 is keyboard (1) plus pointer (2). The single CreateSession
    // shows that the second Begin did nothing, and the missing early key press that it was
    // dropped.
    const std::vector<std::string> expected{
        "CreateSession",
        "SelectDevices " + kSession + " types=3",
        "Start " + kSession,
        "NotifyKeyboardKeysym " + kSession + " 65505 1 (oa{sv}iu)",  // Shift_L
        "NotifyKeyboardKeysym " + kSession + " 97 1 (oa{sv}iu)",
        "NotifyKeyboardKeysym " + kSession + " 97 0 (oa{sv}iu)",
        "NotifyKeyboardKeysym " + kSession + " 65505 0 (oa{sv}iu)",
        "NotifyKeyboardKeysym " + kSession + " 8364 1 (oa{sv}iu)",  // EuroSign
        "NotifyKeyboardKeysym " + kSession + " 8364 0 (oa{sv}iu)",
        "NotifyPointerMotion " + kSession + " 7 -3 (oa{sv}dd)",
        "NotifyPointerButton " + kSession + " " + std::to_string(BTN_RIGHT) + " 1 (oa{sv}iu)",
        "NotifyPointerButton " + kSession + " " + std::to_string(BTN_RIGHT) + " 0 (oa{sv}iu)",
        "NotifyPointerAxisDiscrete " + kSession + " 0 -2 (oa{sv}ui)",
    };
    // The helper writes the record from its own process, so the calls may arrive late. With >=, a
    // surplus call still ends the wait and shows up in the comparison below.
    EXPECT_TRUE(support::WaitUntil([&] { return Calls().size() >= expected.size(); }));
    EXPECT_EQ(Calls(), expected);
}

TEST_F(PortalTest, RefusedOrMissingPortalGivesNoInput) {
    StartPortal({"--refuse"});
    {
        RemoteDesktopPortal portal(m_bus->Address());
        // Being available means only that a portal answers on the bus; the refusal comes after
        // Begin.
        ASSERT_TRUE(portal.IsAvailable());
        portal.Begin();
        EXPECT_EQ(Settle(portal), RemoteDesktopPortal::State::Refused);
        EXPECT_FALSE(portal.KeyboardKeysym(97, true));
        EXPECT_FALSE(portal.PointerMotion(1, 1));
    }
    // Stops the portal but leaves the bus running, so the first address below still connects.
    m_portal.reset();
    // No portal on the bus, and no bus at all.
    for (const std::string& address : {m_bus->Address(), "unix:path=" + (m_folder.Path() / "none").string()}) {
        RemoteDesktopPortal portal(address);
        EXPECT_FALSE(portal.IsAvailable()) << address;
        // Begin and Service must be harmless here and leave the state at Unavailable, not Refused.
        portal.Begin();
        portal.Service();
        EXPECT_EQ(portal.GetState(), RemoteDesktopPortal::State::Unavailable);
        EXPECT_FALSE(portal.KeyboardKeysym(97, true));
    }
}

}  // namespace
