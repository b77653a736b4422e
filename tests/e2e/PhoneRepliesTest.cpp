// What the phone's menus are drawn from, end to end: the built program,
// started on a prepared program folder with one application (a running
// helper X client), answers the phone's requests over a pseudo-terminal
// with exactly the frames of the wire format, and keeps its applications,
// tables and settings across a restart.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/RemoteControlSupport.h"
#include "platform/XWindowClientProcess.h"
#include "platform/linux/FreedesktopIcons.h"

namespace {

using namespace e2e;
using phone::PcFrame;
using phone::SystemFrame;

constexpr uint8_t kAppId = 2;
const std::u16string kAppName = u"Notatnik";
const std::u16string kTitle = u"Notatnik \u2014 za\u017C\u00F3\u0142\u0107 g\u0119\u015Bl\u0105 ja\u017A\u0144";

// Request codes.
constexpr uint8_t kAppList = 1;
constexpr uint8_t kAnnounce = 4;
constexpr uint8_t kKeyDescriptions = 7;
constexpr uint8_t kSmallIcons = 14;
constexpr uint8_t kLargeIcon = 17;
constexpr uint8_t kWindowTitle = 21;
constexpr uint8_t kSetCountdown = 29;
constexpr uint8_t kClearCountdown = 30;
constexpr uint8_t kRemainingCountdown = 31;
constexpr uint8_t kCountdownState = 33;
constexpr uint8_t kMouseSettings = 40;
constexpr uint8_t kSetMouseSettings = 42;

// Descriptions that reach the ends of the 32-byte field: one of 40 ASCII
// characters, one of 20 two-byte characters (40 bytes), one of 16 of them
// (exactly 32 bytes, no room for the zero).
KeyTextTable AppDescriptions() {
    KeyTextTable table{};
    for (std::size_t k = 0; k < table.size(); ++k) {
        table[k].SetDescription(u"Key " + std::u16string(1, static_cast<char16_t>(u'A' + k)));
    }
    table[4].SetDescription(u"A description of forty characters, cut.");
    table[5].SetDescription(std::u16string(20, u'\u017C'));
    table[6].SetDescription(std::u16string(16, u'\u0142'));
    return table;
}

KeyTextTable SecondAppDescriptions() {
    KeyTextTable table{};
    table[0].SetDescription(u"Modified A");
    table[17].SetDescription(u"Modified \u2014 last");
    return table;
}

// A system description of 32 characters or more goes out as its first 30.
constexpr char16_t kLongSystemDescription[] = u"System key one with a forty-char text.!";

class PhoneRepliesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HasDisplay()) GTEST_SKIP() << kNoDisplay;
        ASSERT_FALSE(m_folder.Path().empty());
        std::string error;
        m_link = phone::CPhoneLink::OpenPseudoTerminal(m_slave, error);
        ASSERT_TRUE(m_link) << error;
        PrepareProgramFolder(m_folder.Path(), m_slave);

        // The helper has no .desktop entry anywhere, so it has no icon.
        const fs::path helper = CopyHelperAs(m_folder.Path(), UniqueName("tvk-replies"));
        ASSERT_TRUE(m_helper.Start(helper, {"--title", PhoneUtf8(kTitle)}, m_folder.Path()));

        m_app = AppSpec{kAppId, kAppName, helper, AppDescriptions(), SecondAppDescriptions()};
        m_app.keyTexts[0].SetKeyName(1, u"F5");
        const auto written = WriteProgramSettings(m_folder.Path(), {m_app}, [](CTelvantaDlg& dlg) {
            dlg.m_systemKeyTexts[0].SetDescription(kLongSystemDescription);
        });
        ASSERT_TRUE(written);
        m_written = *written;
    }

    // Starts the program with the link open and announces the phone.
    std::unique_ptr<ProgramProcess> StartProgram() {
        auto program =
            std::make_unique<ProgramProcess>(m_folder.Path(), m_folder.Path() / "xdg",
                                             std::vector<std::string>{"/start"});
        EXPECT_TRUE(program->Started());
        EXPECT_TRUE(program->WaitForDevice(m_slave)) << program->Stderr();
        EXPECT_TRUE(m_link->Connect(kReplyWait)) << program->Stderr();
        return program;
    }

    std::optional<std::vector<PcFrame>> Ask(uint8_t request, uint8_t param = 0, uint8_t param2 = 0) {
        return m_link->Exchange(SystemFrame(request, param, param2), kReplyWait);
    }

    static std::vector<Bytes> ExpectedAppList() {
        return {SystemReply(2), ListEntry(kAppId, PhoneUtf8(kAppName)), SystemReply(3),
                Acknowledge()};
    }

    // Frame 8, the first table's 18 descriptions, the second's, frame 9.
    static std::vector<Bytes> ExpectedDescriptions(uint8_t prog, const KeyTextTable& first,
                                                   const KeyTextTable& second, bool bSystem) {
        std::vector<Bytes> frames{SystemReply(8, prog)};
        for (const KeyTextTable* table : {&first, &second}) {
            for (std::size_t k = 0; k < table->size(); ++k) {
                std::u16string description = (*table)[k].Description();
                if (bSystem && description.size() >= 32) description.resize(30);
                frames.push_back(
                    KeyDescription(prog, static_cast<uint8_t>(k + 1), PhoneUtf8(description)));
            }
        }
        frames.push_back(SystemReply(9, prog));
        frames.push_back(Acknowledge());
        return frames;
    }

    std::vector<Bytes> ExpectedAppDescriptions() const {
        return ExpectedDescriptions(kAppId, m_app.keyTexts, m_app.keyTexts2, false);
    }

    static std::vector<e2e::Bytes> FrameBytes(const std::optional<std::vector<PcFrame>>& frames) {
        std::vector<e2e::Bytes> bytes;
        if (frames) {
            for (const PcFrame& frame : *frames) bytes.push_back(frame.bytes);
        }
        return bytes;
    }

    TempFolder m_folder;
    std::string m_slave;
    std::unique_ptr<phone::CPhoneLink> m_link;
    XWindowClientProcess m_helper;
    AppSpec m_app;
    WrittenSettings m_written;
};

TEST_F(PhoneRepliesTest, ConnectProgramListAndKeyDescriptions) {
    auto program = StartProgram();
    EXPECT_FRAMES(Ask(kAnnounce), {SystemReply(4), Acknowledge()});
    EXPECT_FRAMES(Ask(kAppList), ExpectedAppList());
    EXPECT_FRAMES(Ask(kKeyDescriptions, kAppId), ExpectedAppDescriptions());
    EXPECT_FRAMES(Ask(kKeyDescriptions, 1),
                 ExpectedDescriptions(1, m_written.systemKeyTexts, m_written.systemKeyTexts2, true));
    EXPECT_EQ(program->Terminate(), std::optional<int>(0)) << program->Stderr();
}

TEST_F(PhoneRepliesTest, SmallAndLargeIcons) {
    // The program's own icon is compiled in; this process decodes the same one.
    FreedesktopIconSource icons;
    IconImage large;
    IconImage small;
    ASSERT_TRUE(icons.LoadProgramIcons(large, small));
    ASSERT_EQ(small.size, 16);
    ASSERT_EQ(large.size, 32);

    std::vector<Bytes> smallList{SystemReply(20), SystemReply(15, 1, 0xFF)};
    const std::vector<Bytes> smallData = IconDataFrames(1, PictureOf(small));
    ASSERT_EQ(smallData.size(), 1u);
    smallList.insert(smallList.end(), smallData.begin(), smallData.end());
    smallList.push_back(SystemReply(15, kAppId, 1));  // the helper has no icon
    smallList.push_back(SystemReply(16));
    smallList.push_back(Acknowledge());

    std::vector<Bytes> systemLarge{SystemReply(18, 1, 0xFF)};
    const std::vector<Bytes> largeData = IconDataFrames(1, PictureOf(large));
    ASSERT_EQ(largeData.size(), 4u);  // 1011, 1011, 1011 and 39 picture bytes
    systemLarge.insert(systemLarge.end(), largeData.begin(), largeData.end());
    systemLarge.push_back(SystemReply(19));
    systemLarge.push_back(Acknowledge());

    auto program = StartProgram();
    EXPECT_FRAMES(Ask(kSmallIcons), smallList);
    EXPECT_FRAMES(Ask(kLargeIcon, 1), systemLarge);
    // No large icon: frame 18 says so, and no frame 19 follows.
    EXPECT_FRAMES(Ask(kLargeIcon, kAppId), {SystemReply(18, kAppId, 1), Acknowledge()});
    EXPECT_EQ(program->Terminate(), std::optional<int>(0)) << program->Stderr();
}

TEST_F(PhoneRepliesTest, WindowTitleAndCountdown) {
    auto program = StartProgram();
    EXPECT_FRAMES(Ask(kWindowTitle, kAppId), {WindowTitle(kAppId, PhoneUtf8(kTitle)), Acknowledge()});

    // 2715 units of two seconds: 1 h 30 min 30 s, so the minutes read back
    // stay 30 however slowly the answer comes.
    const uint16_t units = 30 * (60 + 30) + 15;
    EXPECT_FRAMES(Ask(kSetCountdown, units & 0xFF, units >> 8), {Acknowledge()});
    EXPECT_FRAMES(Ask(kRemainingCountdown), {SystemReply(31, 1, 30), Acknowledge()});
    EXPECT_FRAMES(Ask(kCountdownState), {SystemReply(33, 1), Acknowledge()});
    EXPECT_FRAMES(Ask(kClearCountdown), {Acknowledge()});
    EXPECT_FRAMES(Ask(kCountdownState), {SystemReply(33, 0), Acknowledge()});
    EXPECT_FRAMES(Ask(kRemainingCountdown), {Acknowledge()});
    EXPECT_EQ(program->Terminate(), std::optional<int>(0)) << program->Stderr();
}

TEST_F(PhoneRepliesTest, RestartKeepsApplicationsTablesAndMouseSettings) {
    auto program = StartProgram();
    const auto listBefore = Ask(kAppList);
    EXPECT_FRAMES(listBefore, ExpectedAppList());
    const auto keysBefore = Ask(kKeyDescriptions, kAppId);
    EXPECT_FRAMES(keysBefore, ExpectedAppDescriptions());
    // The defaults of a new installation, then the phone's own choice,
    // which the program saves at once.
    EXPECT_FRAMES(Ask(kMouseSettings), {SystemReply(41, 6, 1), Acknowledge()});
    EXPECT_FRAMES(Ask(kSetMouseSettings, 3, 0), {Acknowledge()});
    EXPECT_FRAMES(Ask(kMouseSettings), {SystemReply(41, 3, 0), Acknowledge()});

    ASSERT_EQ(program->Terminate(), std::optional<int>(0)) << program->Stderr();
    program.reset();

    program = StartProgram();
    EXPECT_EQ(FrameBytes(Ask(kAppList)), FrameBytes(listBefore));
    EXPECT_EQ(FrameBytes(Ask(kKeyDescriptions, kAppId)), FrameBytes(keysBefore));
    EXPECT_FRAMES(Ask(kMouseSettings), {SystemReply(41, 3, 0), Acknowledge()});
    EXPECT_EQ(program->Terminate(), std::optional<int>(0)) << program->Stderr();
}

// The phone emulator as a developer runs it: it makes the pseudo-terminal
// and names it, the program opens it, and the answers come out readable.
TEST(PhoneEmulatorTest, PrintsThePcsAnswers) {
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const fs::path out = folder.Path() / "phone-out.txt";
    const fs::path err = folder.Path() / "phone-err.txt";
    const fs::path tool = fs::path(TELVANTA_HELPER_DIR).parent_path() / "tools" / "telvanta-phone";
    ChildProcess phoneTool(ChildSetup({"telvanta-phone", "--timeout", "10000", "--pty", "connect",
                                       "list", "mouse", "bye"})
                               .Program(tool)
                               .Redirect(support::InputFrom(STDIN_FILENO, "/dev/null"))
                               .Redirect(support::OutputTo(STDOUT_FILENO, out))
                               .Redirect(support::OutputTo(STDERR_FILENO, err))
                               .EndSignal(SIGKILL));
    ASSERT_TRUE(phoneTool.Started());

    const std::string named = "pseudo-terminal: ";
    std::string slave;
    ASSERT_TRUE(WaitUntil([&] {
        const std::string text = ReadText(out);
        const std::size_t end = text.find('\n');
        if (text.rfind(named, 0) != 0 || end == std::string::npos) return false;
        slave = text.substr(named.size(), end - named.size());
        return true;
    })) << ReadText(out) << ReadText(err);
    PrepareProgramFolder(folder.Path(), slave);
    ASSERT_TRUE(WriteProgramSettings(folder.Path(), {AppSpec{2, u"Editor", "/usr/bin/true"}}));
    ProgramProcess program(folder.Path(), folder.Path() / "xdg", {"/start"});

    EXPECT_EQ(phoneTool.WaitForExit(), std::optional<int>(0)) << ReadText(err) << program.Stderr();
    EXPECT_EQ(ReadText(out), named + slave +
                                 "\n"
                                 "> connect\n  connect reply\n"
                                 "> list\n  list begins\n  program 2: \"Editor\"\n  list ends\n"
                                 "  acknowledgement\n"
                                 "> mouse\n  mouse rate 6, fluid move on\n  acknowledgement\n"
                                 "> bye\n  (not answered)\n");
    EXPECT_EQ(program.Terminate(), std::optional<int>(0)) << program.Stderr();
}

}  // namespace
