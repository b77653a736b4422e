// The web phone as the program sees it: a paired page arrives as one more
// device and takes the link from the serial phone, which is told it is
// disconnected; when the page goes, the link is back on the serial port.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/TelvantaDlg.h"
#include "support/FakeProgram.h"
#include "support/TempFolder.h"

namespace {

using Lines = std::vector<std::string>;

// Collects the reported lines in order, so that a test can compare them as a whole list.
class RecordedReport : public ILinkReport {
public:
    void ReportLinkState(const std::string& line) override { lines.push_back(line); }
    // std::exchange hands out the collected lines and leaves an empty list, so a check sees just
    // what was reported since the last Take.
    Lines Take() { return std::exchange(lines, {}); }
    Lines lines;
};

// Hands out devices of a second fake port set, as the server hands out pages.
class FakeWebLink : public IWebLink {
public:
    bool IsEnabled() const override { return enabled; }
    // The comma stores the new state first and then returns true, so switching off also counts as
    // success.
    bool SetEnabled(bool on, std::string&) override { return enabled = on, true; }
    bool Start(bool, std::string&) override { return running = true; }
    void Stop() override { running = false; }
    void BeginExit() override {}
    bool IsRunning() const override { return running; }
    WebLinkAddress Address() const override { return {running, "https://127.0.0.1:8443/", "AB:CD", false}; }
    // Hands out one page for each call, in the order of arriving, and null once none waits. The
    // number serves both as the port in pages and as the page's name: 1 opens port 1 and gives
    // "page 1", the name the status text shows later.
    std::unique_ptr<ISerialDevice> TakeArrivedPhone(std::string& name) override {
        if (arriving.empty()) return nullptr;
        const int com = arriving.front();
        arriving.erase(arriving.begin());
        name = "page " + std::to_string(com);
        std::string error;
        return pages.OpenDevice(com, error);
    }
    int WakeDescriptor() const override { return -1; }
    std::string NewPairingCode(int& seconds) override { return seconds = 120, "123456"; }
    std::vector<WebPairedDevice> PairedDevices() const override { return {}; }
    bool Revoke(const std::string&) override { return false; }
    std::string QrCodeText(const std::string&) const override { return {}; }

    bool enabled = true;
    bool running = false;
    FakeSerialPorts pages;
    std::vector<int> arriving;
};

// Builds two 13-byte blocks, 26 bytes in all: start mark, code at index 5, two zero bytes, end
// mark. The first carries the given command, the second the fixed code 34.
std::vector<uint8_t> SystemRequest(uint8_t command) {
    return {'T', 'V', 'K', '0', '1', command, 0, 0, 'T', 'V', 'K', '0', '2',
            'T', 'V', 'K', '0', '1', 34,      0, 0, 'T', 'V', 'K', '0', '2'};
}

// The size is tested first, so a block of another length is refused before its bytes are indexed.
// Of the content just the code and the end mark at 8 to 12 are compared.
bool IsSystemBlock(const std::vector<uint8_t>& block, uint8_t code) {
    return block.size() == kBlockSize && block[5] == code && std::string(block.begin() + 8, block.begin() + 13) == "TVK02";
}

class WebPhoneTest : public ::testing::Test {
protected:
    static constexpr int kCom = 4;

    WebPhoneTest() {
        std::filesystem::create_directory(folder.Path() / "Language");
        std::ofstream file(folder.Path() / "Language" / "default.lng", std::ios::binary);
        // One line for each string the program knows, so the file has the full count: S0, S1 and
        // so on.
        for (int i = 0; i < kLanguageStringCount; ++i) file << "S" << i << "\n";
        // Fixes the port instead of searching, so the serial link can only be expected on kCom.
        fake.settings.onRead = [](CTelvantaDlg& d) {
            d.m_bAutoSearch = false;
            d.m_nPortNumber = kCom;
        };
        // The report and the web link are attached before a test calls Initialise, which is where
        // the first test expects the web link to be started.
        dlg.RunHeadless(report);
        dlg.AttachWebLink(web);
    }

    // Moves the clock on before each timer call, so that the program sees time pass between them:
    // Tick(3) makes 300 ms in three steps.
    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            fake.clock.AdvanceMs(100);
            dlg.OnTimer();
        }
    }

    support::CurrentTempFolder folder{"telvanta-web-phone"};
    FakePlatform fake;
    RecordedReport report;
    FakeWebLink web;
    // Declared last, so it is built after the platform and folder it takes, and destroyed before
    // the report and web link it was given.
    CTelvantaDlg dlg{fake.Get(), folder.Path()};
};

TEST_F(WebPhoneTest, PageTakesTheLinkFromTheSerialPhoneAndGivesItBack) {
    FakeSerialLine& serial = fake.serial.AddPort(kCom);
    FakeSerialLine& page = web.pages.AddPort(1);
    ASSERT_TRUE(dlg.Initialise(CommandLine("telvanta")));
    EXPECT_TRUE(web.running);
    serial.Queue(SystemRequest(4));
    Tick();
    ASSERT_TRUE(dlg.m_bPhoneActive);
    // Drops the replies to the serial phone's own request, so that the count of two below covers
    // the takeover alone.
    serial.written.clear();
    report.Take();

    web.arriving = {1};
    Tick();
    // The serial phone heard that it is disconnected, then its port closed.
    ASSERT_EQ(serial.written.size(), 2u);
    EXPECT_TRUE(IsSystemBlock(serial.written[0], 5));
    EXPECT_TRUE(IsSystemBlock(serial.written[1], 37));
    EXPECT_FALSE(serial.isOpen);
    serial.written.clear();
    EXPECT_TRUE(dlg.IsWebPhoneConnected());
    // The page holds the link already, but no phone is active until the page sends its first
    // request; hence "Waiting" in the status.
    EXPECT_FALSE(dlg.m_bPhoneActive);
    EXPECT_EQ(dlg.LinkStatusText(), "Waiting for the web phone page 1");

    // The page's bytes go through the same frame code and replies.
    page.Queue(SystemRequest(4));
    Tick();
    ASSERT_EQ(page.written.size(), 2u);
    EXPECT_TRUE(IsSystemBlock(page.written[0], 4));
    EXPECT_TRUE(dlg.m_bPhoneActive);
    // The list was emptied before the page arrived, so the takeover and the page's first request
    // together made just this one line.
    EXPECT_EQ(report.Take(), (Lines{"web phone page 1 has the link"}));
    // The tray's tip, the status line, ctl status and the state lines say so.
    EXPECT_EQ(dlg.LinkStatusText(), "Phone connected (web, page 1)");
    // Bytes from the serial phone meanwhile reach nothing.
    serial.Queue(SystemRequest(6));
    Tick();
    EXPECT_TRUE(serial.written.empty());

    // A lost page, unlike a stopped link, brings the serial port back within one tick.
    page.vanished = true;
    Tick();
    EXPECT_FALSE(dlg.IsWebPhoneConnected());
    EXPECT_TRUE(serial.isOpen);
    EXPECT_FALSE(dlg.m_bPhoneActive);
    // The request queued while the port was closed may still lie here; without this the reply
    // below could belong to it and not to the new request.
    serial.incoming.clear();
    serial.Queue(SystemRequest(6));
    Tick();
    ASSERT_FALSE(serial.written.empty());
    EXPECT_TRUE(IsSystemBlock(serial.written[0], 6));
}

TEST_F(WebPhoneTest, SecondPageTakesOverFromTheFirstWhichIsToldAndClosed) {
    fake.serial.AddPort(kCom);
    FakeSerialLine& first = web.pages.AddPort(1);
    FakeSerialLine& second = web.pages.AddPort(2);
    ASSERT_TRUE(dlg.Initialise(CommandLine("telvanta")));
    web.arriving = {1};
    Tick();
    first.Queue(SystemRequest(4));
    Tick();
    // Leaves just what the first page is sent when the second one takes its place.
    first.written.clear();

    web.arriving = {2};
    Tick();
    // A page that loses the link is sent two blocks, as the serial phone was, the first with code
    // 5.
    ASSERT_EQ(first.written.size(), 2u);
    EXPECT_TRUE(IsSystemBlock(first.written[0], 5));
    EXPECT_FALSE(first.isOpen);
    second.Queue(SystemRequest(4));
    Tick();
    ASSERT_FALSE(second.written.empty());
    EXPECT_TRUE(IsSystemBlock(second.written[0], 4));
}

TEST_F(WebPhoneTest, StopWhileThePageHasTheLinkLeavesEverythingClosed) {
    FakeSerialLine& serial = fake.serial.AddPort(kCom);
    FakeSerialLine& page = web.pages.AddPort(1);
    ASSERT_TRUE(dlg.Initialise(CommandLine("telvanta")));
    web.arriving = {1};
    Tick();
    dlg.StopLink(true);
    EXPECT_FALSE(page.isOpen);
    // After a page vanishes one tick reopens the serial port; three ticks here show that a stopped
    // link does not come back by the timer.
    Tick(3);
    EXPECT_FALSE(dlg.IsWebPhoneConnected());
    EXPECT_FALSE(serial.isOpen);
    // Start opens the serial port again.
    dlg.StartLink(true);
    EXPECT_TRUE(serial.isOpen);
}

}  // namespace
