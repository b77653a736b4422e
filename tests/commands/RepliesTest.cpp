// The answers to the phone's menus, byte for byte as the phone receives
// them: each request goes in the phone's way (frame, flush frame, one tick)
// and every block the port wrote is compared.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "commands/AppTestSupport.h"
#include "commands/ReplyFrames.h"

using namespace apptest;
using namespace replytest;

namespace {

// The smallest handle, 0x710, stands in the middle, so taking simply the first or the last window
// would pick the wrong one.
constexpr WindowHandle kPlayerWindows[] = {0x730, 0x710, 0x720};

// One program object per case, on a fresh fake platform.
struct Program {
    // The folder and the platform are built before the rig that uses the platform, and are
    // destroyed after it.
    TempFolder folder;
    FakePlatform fake;
    Rig rig{fake};

    // Returns the stored entry so that a case can go on to fill in its key descriptions.
    CAppEntry& AddApp(int32_t id, std::u16string path, std::u16string name) {
        CAppEntry& app = rig.AddApp(id, std::move(path));
        app.SetName(name);
        return app;
    }
    // The player with id 5 runs and shows three windows.
    void RunPlayer(std::u16string title = u"Playlist") {
        // The process is number 40 and bears the file name of the application's path; the three
        // windows below belong to that number.
        AddApp(5, u"/usr/bin/player", u"Player");
        FillDesktop(fake.desktop, {{40, "player"}}, {});
        // The smallest handle is the window that gets the keys and is named.
        for (const WindowHandle window : kPlayerWindows) {
            // The title goes to 0x710 alone, so a title read from another window would come out
            // empty.
            fake.desktop.AddWindow({window, 40, true, window == 0x710 ? title : u"", {}});
        }
    }
    std::vector<std::string> LogLines() { return ReadLines(folder.Path() / "log.txt"); }
};

// `arrange` may be null for a program with nothing set up. `frames` lists every block written, the
// acknowledgement included, so an empty list means the request gets no answer at all.
struct ReplyCase {
    const char* name;
    std::function<void(Program&)> arrange;
    Bytes request;
    std::vector<Bytes> frames;
};

void RunCases(const std::vector<ReplyCase>& cases) {
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Program program;
        // Calling an empty std::function throws, hence the test before the call.
        if (c.arrange) c.arrange(program);
        program.rig.Send(c.request);
        // The count is asserted first because the loop indexes the written blocks by the expected
        // ones. A mismatch leaves RunCases, so the cases after it do not run.
        ASSERT_EQ(program.rig.line->written.size(), c.frames.size());
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            EXPECT_EQ(program.rig.line->written[i], c.frames[i]) << "frame " << i;
        }
    }
}

TEST(RepliesTest, ProgramListNamesApplicationsThenPlugins) {
    const std::string twoByteName = Repeat("é", 31);  // 62 bytes of UTF-8
    RunCases({
        {"nothing configured", nullptr, SystemFrame(1, 0, 0), {Sys(2), Sys(3), Ack()}},
        {"applications 2 and 5, plug-in 202",
         [](Program& s) {
             s.AddApp(2, u"/usr/bin/editor", u"Editor");
             s.AddApp(5, u"/usr/bin/player", u"Odtwarzacz ł");
             s.fake.plugins.AddPlugin(202, u"Winamp [Plugin]");
         },
         SystemFrame(1, 0, 0),
         {Sys(2), ListEntry(2, "Editor"), ListEntry(5, "Odtwarzacz ł"),
          ListEntry(202, "Winamp [Plugin]"), Sys(3), Ack()}},
        {"a long name fills its 32 bytes with no zero",
         [&](Program& s) { s.AddApp(2, u"/usr/bin/editor", Utf8ToUtf16(twoByteName)); },
         SystemFrame(1, 0, 0),
         {Sys(2), ListEntry(2, twoByteName.substr(0, 32)), Sys(3), Ack()}},
        // A cut at the field's end falls between characters: never inside
        // one, never between the halves of a pair.
        {"a plug-in name cut inside a three-byte character",
         [](Program& s) { s.fake.plugins.AddPlugin(230, std::u16string(11, u'\u20AC')); },
         SystemFrame(1, 0, 0),
         {Sys(2), ListEntry(230, Repeat("\u20AC", 10)), Sys(3), Ack()}},
        {"a plug-in name cut between the halves of a pair",
         [](Program& s) { s.fake.plugins.AddPlugin(230, std::u16string(9, u'\u20AC') + u"\U0001F600"); },
         SystemFrame(1, 0, 0),
         {Sys(2), ListEntry(230, Repeat("\u20AC", 9)), Sys(3), Ack()}},
    });
}

// An answer is a start frame, two rounds of 18 descriptions, an end frame and the acknowledgement,
// 39 blocks in all. Keys without a description are still sent, with empty text.
TEST(RepliesTest, KeyDescriptionsForEachKindOfProgram) {
    const std::string forty = "Forty characters of description, at most";
    ASSERT_EQ(forty.size(), 40u);
    const std::string thirtyOne = "Thirty-one characters go whole.";
    ASSERT_EQ(thirtyOne.size(), 31u);

    // The system: a 40-character description is shortened to 30
    // characters, one of 31 is not; key numbers run 1 to 18 twice.
    std::vector<Bytes> system{Sys(8, 1)};
    for (uint8_t key = 1; key <= 18; ++key) {
        // Key 1 has 40 characters and comes back as 30, while the 31 of key 2 are kept, so the
        // shortening does not begin at 31.
        const std::string text = key == 1 ? forty.substr(0, 30) : key == 2 ? thirtyOne : "";
        system.push_back(KeyDescription(1, key, text));
    }
    for (uint8_t key = 1; key <= 18; ++key) {
        system.push_back(KeyDescription(1, key, key == 18 ? "Głośniej" : ""));
    }
    system.insert(system.end(), {Sys(9, 1), Ack()});

    // An application: its 40 characters arrive as their first 32 bytes.
    std::vector<Bytes> app{Sys(8, 5)};
    for (uint8_t key = 1; key <= 18; ++key) {
        // The 30-character shortening is not applied here; only the field's 32 bytes limit the
        // text.
        app.push_back(KeyDescription(5, key, key == 3 ? forty.substr(0, 32) : ""));
    }
    for (uint8_t key = 1; key <= 18; ++key) {
        app.push_back(KeyDescription(5, key, key == 1 ? "Second table" : ""));
    }
    app.insert(app.end(), {Sys(9, 5), Ack()});

    // Without this flag request 7 gets no answer, not even an acknowledgement, as the last case
    // shows.
    const auto announced = [](Program& s) { s.rig.dlg.m_bPhoneActive = true; };
    const auto describedTables = [&](Program& s) {
        announced(s);
        // Slots count from 0 and key numbers from 1: slot 17 of the second table is key 18 of the
        // second round, and slot 2 of the player is its key 3.
        s.rig.dlg.m_systemKeyTexts[0].SetDescription(Utf8ToUtf16(forty));
        s.rig.dlg.m_systemKeyTexts[1].SetDescription(Utf8ToUtf16(thirtyOne));
        s.rig.dlg.m_systemKeyTexts2[17].SetDescription(u"Głośniej");
        CAppEntry& player = s.AddApp(5, u"/usr/bin/player", u"Player");
        player.keyTexts[2].SetDescription(Utf8ToUtf16(forty));
        player.keyTexts2[0].SetDescription(u"Second table");
    };
    RunCases({
        {"the system", describedTables, SystemFrame(7, 1, 0), system},
        {"an application", describedTables, SystemFrame(7, 5, 0), app},
        {"an application id no entry has", describedTables, SystemFrame(7, 6, 0), {Ack()}},
        {"a plug-in", announced, SystemFrame(7, 250, 0), {Sys(8, 250), Sys(9, 250), Ack()}},
        {"before the phone announced itself", nullptr, SystemFrame(7, 1, 0), {}},
    });
}

TEST(RepliesTest, DescriptionsComeAfterAPauseForThePhone) {
    Program s;
    s.rig.dlg.m_bPhoneActive = true;
    s.rig.Send(SystemFrame(7, 250, 0));
    // Comparing the whole list shows that there was exactly one pause, of 100 ms.
    EXPECT_EQ(s.fake.clock.sleepsMs, std::vector<int>{100});

    // No pause where no descriptions follow.
    s.fake.clock.sleepsMs.clear();
    s.rig.Send(SystemFrame(7, 6, 0));
    EXPECT_TRUE(s.fake.clock.sleepsMs.empty());
}

// Two limits apply to a title. 130 one-byte letters are cut to 124 characters, which fit the
// field; 100 two-byte letters are below that limit but need 200 bytes, so they are cut to 126
// bytes, or 63 letters.
TEST(RepliesTest, WindowCountsOpeningAndTitles) {
    const std::string longTitle = Repeat("t", 130);
    const std::string cyrillicTitle = Repeat("ж", 100);  // 200 bytes of UTF-8
    const auto runningPlayer = [](Program& s) { s.RunPlayer(); };
    const auto stoppedPlayer = [](Program& s) { s.AddApp(5, u"/usr/bin/player", u"Player"); };
    const auto plugin = [](Program& s) {
        s.fake.plugins.AddPlugin(202, u"Winamp [Plugin]");
        // The count is set in the plug-in's record directly, since the reply reports what stands
        // there.
        s.fake.plugins.records[0].windowCount = 2;
    };
    // An application that does not run gets the acknowledgement alone, not a count of 0 or an
    // empty title.
    RunCases({
        {"count of a running application", runningPlayer, SystemFrame(10, 5, 0),
         {Sys(11, 5, 3), Ack()}},
        {"count of an application that does not run", stoppedPlayer, SystemFrame(10, 5, 0),
         {Ack()}},
        {"count of a plug-in", plugin, SystemFrame(10, 202, 0), {Sys(11, 202, 2), Ack()}},
        {"count of an unknown plug-in", plugin, SystemFrame(10, 230, 0), {Ack()}},
        {"opening an application", stoppedPlayer, SystemFrame(13, 5, 0), {Ack()}},
        {"opening the system", nullptr, SystemFrame(13, 1, 0), {Ack()}},
        {"title", [](Program& s) { s.RunPlayer(u"Playlist – ñ"); }, SystemFrame(21, 5, 0),
         {Title(5, "Playlist – ñ"), Ack()}},
        {"title cut to 124 characters",
         [&](Program& s) { s.RunPlayer(Utf8ToUtf16(longTitle)); }, SystemFrame(21, 5, 0),
         {Title(5, longTitle.substr(0, 124)), Ack()}},
        {"title cut to its field's 126 bytes",
         [&](Program& s) { s.RunPlayer(Utf8ToUtf16(cyrillicTitle)); }, SystemFrame(21, 5, 0),
         {Title(5, cyrillicTitle.substr(0, 126)), Ack()}},
        {"title of an application that does not run", stoppedPlayer, SystemFrame(21, 5, 0),
         {Ack()}},
        {"title of the system", nullptr, SystemFrame(21, 1, 0), {Ack()}},
    });
}

TEST(RepliesTest, SearchesStartWhatDoesNotRunAndLogWhatIsMissing) {
    Program s;
    LoggingOn logging(s.rig.dlg);
    s.AddApp(5, u"/usr/bin/player", u"Player");
    s.fake.plugins.AddPlugin(202, u"Winamp [Plugin]");
    // Each start ends at once, so each request starts the player anew.
    for (const int request : {10, 13, 21}) {
        s.rig.Send(SystemFrame(static_cast<uint8_t>(request), 5, 0));
        // Calling back() on an empty list is undefined, so the list is tested first in case a
        // request started nothing.
        if (!s.fake.desktop.startedPids.empty()) s.fake.desktop.EndStarted(s.fake.desktop.startedPids.back());
    }
    // One opening for each of the requests 10, 13 and 21.
    EXPECT_EQ(s.fake.desktop.openedPaths, std::vector<std::u16string>(3, u"/usr/bin/player"));

    // A plug-in's count is what its last command found: no search.
    s.rig.Send(SystemFrame(10, 202, 0));
    EXPECT_TRUE(s.fake.plugins.activations.empty());
    s.rig.Send(SystemFrame(13, 202, 0));
    // Request 13 does reach the plug-in, once; the count request before it did not.
    EXPECT_EQ(s.fake.plugins.activations, std::vector<uint8_t>{202});

    // No plug-in has the ID 230, which gives the first log line below; the title request for the
    // system gives the other two.
    s.rig.Send(SystemFrame(10, 230, 0));
    s.rig.Send(SystemFrame(21, 1, 0));
    EXPECT_TRUE(ContainsInOrder(s.LogLines(),
                                {"Error SendNumberHandlePlugin - not found application.",
                                 "SendWindowTitle.", "Not found ID application."}));
}

// The handlers are called directly here, so the frames compared are the ones these calls write.
// SetCountdown writes an acknowledgement of its own, which is the first block in the lists that
// follow such a call.
TEST(RepliesTest, CountdownIsSetCountedDownAndCancelled) {
    Program s;
    CTelvantaDlg& dlg = s.rig.dlg;
    // One step is 100 ms of fake time and one timer call, the unit m_nCountdownTicks counts in.
    const auto tick = [&](int times) {
        for (int i = 0; i < times; ++i) {
            s.fake.clock.AdvanceMs(100);
            dlg.OnTimer();
        }
    };
    // Hands over the blocks written since the last call and empties the list, so each check sees
    // only its own answers.
    const auto sent = [&] {
        std::vector<Bytes> frames = s.rig.line->written;
        s.rig.line->written.clear();
        return frames;
    };

    dlg.SendCountdown();
    EXPECT_EQ(sent(), std::vector<Bytes>{Ack()}) << "no countdown runs";

    dlg.SetCountdown(RequestBlock(29, 30, 0));  // 30 units of 2 s
    // 30 units of 2 s are 60 s, or 600 ticks of 100 ms. The reply gives hours and minutes, here 0
    // and 1.
    EXPECT_EQ(dlg.m_nCountdownTicks, 600u);
    dlg.SendCountdown();
    EXPECT_EQ(sent(), (std::vector<Bytes>{Ack(), Sys(31, 0, 1), Ack()}));
    // Ten ticks take one second off; the 59 s left are reported as 0 minutes, because the minutes
    // are rounded down.
    tick(10);
    dlg.SendCountdown();
    EXPECT_EQ(sent(), (std::vector<Bytes>{Sys(31, 0, 0), Ack()}));
    dlg.SendCountdownState();
    EXPECT_EQ(sent(), (std::vector<Bytes>{Sys(33, 1), Ack()}));

    // The high byte counts 256 units: 3600 units are two hours.
    dlg.SetCountdown(RequestBlock(29, 0x10, 0x0E));
    dlg.SendCountdown();
    EXPECT_EQ(sent(), (std::vector<Bytes>{Ack(), Sys(31, 2, 0), Ack()}));

    // A length of nothing stops it and leaves the ticks as they were.
    dlg.SetCountdown(RequestBlock(29, 0, 0));
    EXPECT_FALSE(dlg.m_bCountdownActive);
    EXPECT_EQ(dlg.m_nCountdownTicks, 72000u);
    dlg.SendCountdownState();
    EXPECT_EQ(sent(), (std::vector<Bytes>{Ack(), Sys(33, 0), Ack()}));

    dlg.SetCountdown(RequestBlock(29, 5, 0));
    dlg.m_bCountdownLastSeconds = true;
    // Unlike a length of zero, clearing also resets the ticks and the last-seconds flag.
    dlg.ClearCountdown();
    EXPECT_FALSE(dlg.m_bCountdownActive);
    EXPECT_EQ(dlg.m_nCountdownTicks, 0u);
    EXPECT_FALSE(dlg.m_bCountdownLastSeconds);
    // The countdown was set to 5 units, 10 s or 100 ticks, so 200 ticks run well past the moment
    // it would have ended.
    tick(200);
    EXPECT_TRUE(s.fake.shutdown.exitRequests.empty());
}

}  // namespace
