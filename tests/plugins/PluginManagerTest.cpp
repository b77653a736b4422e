// The plug-in manager against real shared libraries: copies of a small
// scripted plug-in laid out in a program folder's "plugin/", loaded through
// dlopen, and the frames the phone receives for their answers, byte for
// byte, from the fake port of a program object.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/AppTestSupport.h"
#include "commands/ReplyFrames.h"
#include "platform/linux/DlopenPluginLibraries.h"
#include "core/TextCodec.h"
#include "plugins/PluginManager.h"
#include "plugins/sdk/TelvantaPlugin.h"

namespace {

namespace fs = std::filesystem;
using apptest::AcknowledgeBlock;
using apptest::CommandFrame;
using replytest::Bytes;

const fs::path kLibraries = TELVANTA_TEST_PLUGIN_DIR;

// Every class is answered with the same `present`, so one flag opens or shuts the window check for
// a whole test. It starts true because a command for the media plug-in is passed on just when its
// class window is there.
class FakeWindowClasses : public IWindowClasses {
public:
    bool HasTopLevelWindowOfClass(const std::string& windowClass) override {
        asked.push_back(windowClass);
        return present;
    }
    bool present = true;
    std::vector<std::string> asked;
};

// One request as a plug-in received it.
struct Call {
    // The name comes from the plug-in's own info, not from the request, so a vector shared by
    // several libraries still shows which of them was asked.
    std::u16string plugin;
    uint32_t kind;
    uint8_t prog, command, param, param2;
    uint32_t window;
    // The defaulted comparison covers each field, so an expected list also pins down the window
    // and the order of the requests.
    bool operator==(const Call&) const = default;
};

// Stops at the first zero unit or after `units`, so a field filled to its end without a zero is
// not read past.
std::u16string Units(const uint16_t* field, std::size_t units) {
    std::u16string text;
    for (std::size_t i = 0; i < units && field[i] != 0; ++i) text.push_back(field[i]);
    return text;
}

// Taking the array by reference keeps N and makes `sizeof field` the size of the whole field in
// bytes; with a pointer the memset would clear just a few. Longer text is cut at N units, and text
// of N or more leaves no closing zero.
template <std::size_t N>
void PutUnits(uint16_t (&field)[N], const std::u16string& text) {
    std::memset(field, 0, sizeof field);
    for (std::size_t i = 0; i < text.size() && i < N; ++i) field[i] = text[i];
}

// Called from inside the library, with the vector given to RecordInto coming back as `context`.
// That vector must therefore outlive the last request, the release notice included.
void Record(void* context, const PluginInfo* self, const PluginRequest* r) {
    static_cast<std::vector<Call>*>(context)->push_back(
        Call{Units(self->name, TELVANTA_PLUGIN_NAME_UNITS), r->kind, r->prog, r->command, r->param,
             r->param2, r->window});
}

// A copy of a test library at `path`, opened by the test before the
// manager opens it, so that the test can tell it what to say.
class ScriptedLibrary {
public:
    // Copying the file gives each path a library with its own globals, where opening one file
    // twice would give the same library again. That same rule is what makes this work: the
    // manager's later dlopen of `path` finds the library already open here, with the info and
    // answers set on it. If dlopen fails the handle stays null, which IsOpen reports.
    ScriptedLibrary(const fs::path& path, const char* builtName = "scripted_plugin.so") {
        fs::create_directories(path.parent_path());
        fs::copy_file(kLibraries / builtName, path, fs::copy_options::overwrite_existing);
        m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    // Gives back this handle alone; dlopen counts its users, so the library stays loaded while
    // another handle to it is open.
    ~ScriptedLibrary() {
        if (m_handle != nullptr) dlclose(m_handle);
    }
    // A copy would close the same handle a second time.
    ScriptedLibrary(const ScriptedLibrary&) = delete;
    ScriptedLibrary& operator=(const ScriptedLibrary&) = delete;

    bool IsOpen() const { return m_handle != nullptr; }

    // May be called again to replace what Add has set, as the gate test does to change the
    // application's path. The tests do this before LoadPlugins.
    void SetInfo(uint8_t id, const std::u16string& name,
                 const std::u16string& appPath = u"/usr/bin/player") {
        PluginInfo info;
        std::memset(&info, 0, sizeof info);
        info.id = id;
        PutUnits(info.name, name);
        PutUnits(info.description, u"Description of " + name);
        PutUnits(info.appPath, appPath);
        // Whatever a plug-in leaves in the manager's part is not used.
        std::memset(info.windowHandles, 0x5A, sizeof info.windowHandles);
        // These differ from the empty state on purpose: the first loading test expects a count of
        // 0 and kNoWindow, and would fail if the manager took over the library's values.
        info.windowCount = 3;
        info.currentWindow = 0x1234;
        Call<void (*)(const PluginInfo*)>("TestPlugin_SetInfo")(&info);
    }
    void Answer(int command, const PluginResult& result) {
        Call<void (*)(int, const PluginResult*)>("TestPlugin_SetAnswer")(command, &result);
    }
    void RecordInto(std::vector<Call>& calls) {
        Call<void (*)(void (*)(void*, const PluginInfo*, const PluginRequest*), void*)>(
            "TestPlugin_SetRecorder")(&Record, &calls);
    }

private:
    // F is the complete function pointer type and has to match the exported function exactly,
    // because nothing checks the cast. A name the library does not export gives a null pointer, so
    // the setters are for builds that carry them.
    template <typename F>
    F Call(const char* name) {
        return reinterpret_cast<F>(dlsym(m_handle, name));
    }
    void* m_handle = nullptr;
};

PluginResult Result(bool handled = true, std::array<uint8_t, 3> values = {0, 0, 0},
                    const std::u16string& text = {}) {
    PluginResult result;
    std::memset(&result, 0, sizeof result);
    // Written as exactly 1 or 0, since the flag is not read as "anything but zero": the records
    // test expects 0xFF to count as not handled.
    result.handled = handled ? 1 : 0;
    std::copy(values.begin(), values.end(), result.values);
    PutUnits(result.text, text);
    return result;
}

// `count` is separate from the items so that a test can claim more or fewer than it fills in, even
// a negative number. The items are written without a bounds check, so the caller must keep to what
// the record holds; the longest list here has 41.
PluginResult ListResult(const std::vector<std::pair<int32_t, std::u16string>>& items,
                        int32_t count) {
    PluginResult result = Result();
    result.itemCount = count;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Slots beyond the given items keep the zeros from Result, which means number 0 and an
        // empty text.
        result.items[i].number = items[i].first;
        PutUnits(result.items[i].text, items[i].second);
    }
    return result;
}

// The program object on the fake platform with the real manager, loading
// from "plugin/" of a temporary program folder (the current folder).
struct PluginProgram {
    apptest::TempFolder folder;
    FakePlatform fake;
    DlopenPluginLibraries libraries{fs::absolute(folder.Path()) / "plugin-crashes.txt"};
    FakeWindowClasses classes;
    CPluginManager manager{libraries, classes};
    apptest::Rig rig{fake, TelvantaPlatform{fake.serial, fake.clock, fake.ui, fake.shutdown,
                                            fake.restarter, fake.settings, fake.input,
                                            fake.windowFocus, fake.desktop, fake.icons, manager,
                                            fake.display}};
    std::vector<std::unique_ptr<ScriptedLibrary>> libs;
    std::vector<Call> calls;

    PluginProgram() {
        // The rig is built with the manager and the manager needs the rig's program object, so
        // this second half of the link can be made only once both exist.
        manager.Attach(rig.dlg);
        // Sized in full first so that the indexes below are valid. The four texts differ so that a
        // message box shows which strings it used: 110 with caption 111 for a failed load, 112
        // with caption 113 for an ID already taken.
        rig.dlg.m_languageStrings.assign(kLanguageStringCount, u"");
        rig.dlg.m_languageStrings[110] = u"Cannot load the plug-in";
        rig.dlg.m_languageStrings[111] = u"Plug-in";
        rig.dlg.m_languageStrings[112] = u"A plug-in with this ID is already loaded";
        rig.dlg.m_languageStrings[113] = u"Plug-in ID";
        // The outside application of every test plug-in runs with two windows.
        apptest::FillDesktop(fake.desktop, {{40, "player"}}, {{0x520, 40}, {0x510, 40}});
    }
    // Release notices make the libraries record into `calls`. That member is declared last and so
    // destroyed first, which means the notices have to go out here, before any member is gone.
    ~PluginProgram() { manager.ReleasePlugins(); }

    // Made absolute because the failure messages are compared with the library's full path.
    fs::path PluginFolder() const { return fs::absolute(folder.Path()) / "plugin"; }

    // Has to come before LoadPlugins, which is when the folder is scanned. For a build other than
    // the scripted one, `id` and `name` are ignored and no requests are recorded.
    ScriptedLibrary& Add(const fs::path& relative, uint8_t id, const std::u16string& name,
                         const char* builtName = "scripted_plugin.so") {
        libs.push_back(std::make_unique<ScriptedLibrary>(PluginFolder() / relative, builtName));
        // An EXPECT because gtest's ASSERT macros work only in functions that return nothing.
        EXPECT_TRUE(libs.back()->IsOpen()) << relative;
        if (std::string(builtName) == "scripted_plugin.so") {
            libs.back()->SetInfo(id, name);
            libs.back()->RecordInto(calls);
        }
        return *libs.back();
    }

    // The IDs in index order, which is load order. Indexes close up after a release: with 212,
    // 210, 211 loaded, releasing index 1 leaves 212, 211.
    std::vector<uint8_t> LoadedIds() const {
        std::vector<uint8_t> ids;
        for (int i = 0; i < manager.PluginCount(); ++i) ids.push_back(manager.PluginId(i));
        return ids;
    }
    // Each entry is one block as written to the fake port, so comparing the whole list also
    // catches an extra, missing or misplaced write.
    const std::vector<std::vector<uint8_t>>& Written() const { return rig.line->written; }
};

// ---------------------------------------------------------------------------
// Loading

TEST(PluginLoadingTest, FindsLibrariesBelowThePluginFolderByTheSoRule) {
    PluginProgram p;
    p.Add("a.so", 210, u"A");
    p.Add("nested/deeper/b.so", 211, u"B");
    // ".so" need not end the name, so this one is loaded. The two after it are not: capitals do
    // not match, and a folder starting with a dot is not entered.
    p.Add("x.so.bak", 212, u"Backup");
    p.Add("Upper.SO", 213, u"Capitals");
    p.Add(".hidden/c.so", 214, u"Hidden");
    std::ofstream(p.PluginFolder() / "readme.txt") << "not a library\n";
    p.manager.LoadPlugins();

    EXPECT_EQ(p.LoadedIds(), (std::vector<uint8_t>{210, 211, 212}));
    EXPECT_EQ(p.manager.PluginName(1), u"B");
    EXPECT_EQ(p.manager.Record(1)->info.description, u"Description of B");
    // Files the rule passes over are no failures, so they bring up no message.
    EXPECT_TRUE(p.fake.ui.boxes.empty());
    // The manager's own fields start empty, whatever the library put there.
    EXPECT_EQ(p.manager.Record(0)->windows.windowCount, 0);
    EXPECT_EQ(p.manager.Record(0)->windows.currentWindow, kNoWindow);
}

// The "plugin" folder comes into being only through Add, which is not called here, so the scan
// meets a folder that does not exist.
TEST(PluginLoadingTest, NoPluginFolderLoadsNothingAndSaysNothing) {
    PluginProgram p;
    p.manager.LoadPlugins();
    EXPECT_EQ(p.manager.PluginCount(), 0);
    EXPECT_TRUE(p.fake.ui.boxes.empty());
    p.rig.Send(CommandFrame(250, 14, 0, 0));
    EXPECT_EQ(p.Written(), (std::vector<Bytes>{AcknowledgeBlock()}));
}

TEST(PluginLoadingTest, FailedLibrariesAreReportedAndTheScanGoesOn) {
    PluginProgram p;
    p.Add("1-first.so", 210, u"First");
    p.Add("2-no-access.so", 0, u"", "scripted_plugin_no_access.so");
    std::ofstream(p.PluginFolder() / "3-broken.so") << "not an ELF file\n";
    // A name that is not UTF-8 is shown with a replacement character.
    std::ofstream(p.PluginFolder() / "3-caf\xe9.so") << "not an ELF file\n";
    p.Add("4-same-id.so", 210, u"Second with the first's ID");
    p.Add("5-last.so", 220, u"Last");
    p.manager.LoadPlugins();

    EXPECT_EQ(p.LoadedIds(), (std::vector<uint8_t>{210, 220}));
    EXPECT_EQ(p.manager.PluginName(0), u"First");
    ASSERT_EQ(p.fake.ui.boxes.size(), 4u);
    EXPECT_EQ(p.fake.ui.boxes[0].text,
              u"Cannot load the plug-in " + (p.PluginFolder() / "2-no-access.so").u16string());
    EXPECT_EQ(p.fake.ui.boxes[0].caption, u"Plug-in");
    EXPECT_EQ(p.fake.ui.boxes[0].icon, MessageIcon::Warning);
    EXPECT_EQ(p.fake.ui.boxes[1].text,
              u"Cannot load the plug-in " + (p.PluginFolder() / "3-broken.so").u16string());
    EXPECT_EQ(p.fake.ui.boxes[2].text,
              u"Cannot load the plug-in " + (p.PluginFolder() / "3-caf").u16string() + u"\uFFFD.so");
    EXPECT_EQ(p.fake.ui.boxes[3].text, u"A plug-in with this ID is already loaded");
    EXPECT_EQ(p.fake.ui.boxes[3].caption, u"Plug-in ID");
    // The refused library was never asked anything, not even to release.
    p.manager.ReleasePlugins();
    for (const Call& call : p.calls) EXPECT_NE(call.plugin, u"Second with the first's ID");
}

// A library noted as having crashed the program is left out by the first
// load, which says so once; the next load (the Plug-ins dialog's Load)
// takes it again and forgets the note.
TEST(PluginLoadingTest, ALibraryThatCrashedIsLeftOutOnceThenLoadedAgain) {
    PluginProgram p;
    p.Add("a.so", 210, u"A");
    p.Add("b.so", 211, u"B");
    const fs::path crashes = fs::absolute(p.folder.Path()) / "plugin-crashes.txt";
    std::ofstream(crashes) << (p.PluginFolder() / "b.so").string() << "\tPlugin_Info\tSIGSEGV\n";
    p.manager.LoadPlugins();
    EXPECT_EQ(p.LoadedIds(), (std::vector<uint8_t>{210}));
    ASSERT_EQ(p.fake.ui.boxes.size(), 1u);
    EXPECT_NE(p.fake.ui.boxes[0].text.find(Utf8ToUtf16((p.PluginFolder() / "b.so").string()) +
                                           u" crashed the program (SIGSEGV in Plugin_Info) and is left out."),
              std::u16string::npos);
    p.manager.ReleasePlugins();
    p.manager.LoadPlugins();
    EXPECT_EQ(p.LoadedIds(), (std::vector<uint8_t>{210, 211}));
    EXPECT_EQ(p.fake.ui.boxes.size(), 1u);
    EXPECT_FALSE(fs::exists(crashes));
}

TEST(PluginLoadingTest, IconsAreTakenOnceAtLoad) {
    PluginProgram p;
    // Size and colour both differ between the two icons, so a mix-up of large and small would show
    // in the checks at the end.
    p.fake.icons.iconsByPath.push_back(
        {u"/usr/bin/player", {FakeIconSource::SolidIcon(32, {1, 2, 3, 255}),
                              FakeIconSource::SolidIcon(16, {4, 5, 6, 255})}});
    p.Add("a.so", 210, u"A");
    p.manager.LoadPlugins();
    p.rig.Send(CommandFrame(210, 14, 0, 0));
    p.rig.Send(CommandFrame(210, 14, 0, 0));
    // One request after a load and two commands: neither command went back to the icon source.
    EXPECT_EQ(p.fake.icons.requests, (std::vector<std::u16string>{u"/usr/bin/player"}));
    EXPECT_EQ(p.manager.PluginLargeIcon(0)->size, 32);
    EXPECT_EQ(p.manager.PluginSmallIcon(0)->bgra[0], 4);
}

// ---------------------------------------------------------------------------
// Routing and releasing

TEST(PluginRoutingTest, ByProgThenByNameThenToAll) {
    // "One" gets no answer for command 40, "Two" gives 7 and "Three" gives 9, so the first value
    // tells who answered.
    PluginProgram p;
    p.Add("1.so", 210, u"One");
    p.Add("2.so", 211, u"Two").Answer(40, Result(true, {7, 0, 0}));
    p.Add("3.so", 212, u"Three").Answer(40, Result(true, {9, 0, 0}));
    p.manager.LoadPlugins();
    p.manager.PluginWindows(1)->currentWindow = 0x777;

    // The number wins over the name: 211 is "Two", although the call names "Three".
    PluginRequestFields byProg{kPluginRequestCommand, 211, 40, 1, 2, 0};
    EXPECT_EQ(ParsePluginResult(p.manager.AccessPlugin(byProg, u"Three")).values[0], 7);
    EXPECT_EQ(byProg.window, 0x777u);  // the caller's request carries the window too

    // With `prog` 0 the name decides.
    PluginRequestFields byName{kPluginRequestCommand, 0, 40, 0, 0, 0};
    EXPECT_EQ(ParsePluginResult(p.manager.AccessPlugin(byName, u"Three")).values[0], 9);

    // With `prog` 0 and no name the plug-ins are asked in load order. "One" does not answer, "Two"
    // does, and "Three" is not asked any more.
    PluginRequestFields toAll{kPluginRequestCommand, 0, 40, 0, 0, 0};
    EXPECT_EQ(ParsePluginResult(p.manager.AccessPlugin(toAll, u"")).values[0], 7);

    // A number that no plug-in has does not fall back to asking all of them: the result is all
    // zeros, and no call for it appears in the list below.
    PluginRequestFields nobody{kPluginRequestCommand, 250, 40, 0, 0, 0};
    const PluginResultBytes none = p.manager.AccessPlugin(nobody, u"");
    EXPECT_EQ(none, PluginResultBytes{});

    EXPECT_EQ(p.calls, (std::vector<Call>{
                           {u"Two", 2, 211, 40, 1, 2, 0x777},
                           {u"Three", 2, 0, 40, 0, 0, 0},
                           {u"One", 2, 0, 40, 0, 0, 0},  // to all: in order until one answers
                           {u"Two", 2, 0, 40, 0, 0, 0},
                       }));
}

// The IDs are deliberately not in ascending order, to tell load order from ID order. "B", released
// by itself first, gets no second notice from ReleasePlugins. The 1 after each name is the request
// kind of a release; commands have 2.
TEST(PluginRoutingTest, ReleaseNoticesGoOutInLoadOrder) {
    PluginProgram p;
    p.Add("a.so", 212, u"A");
    p.Add("b.so", 210, u"B");
    p.Add("c.so", 211, u"C");
    p.manager.LoadPlugins();
    p.manager.ReleasePlugin(1);
    EXPECT_EQ(p.LoadedIds(), (std::vector<uint8_t>{212, 211}));
    p.manager.ReleasePlugins();
    EXPECT_EQ(p.manager.PluginCount(), 0);
    EXPECT_EQ(p.calls, (std::vector<Call>{{u"B", 1, 210, 0, 0, 0, 0},
                                          {u"A", 1, 212, 0, 0, 0, 0},
                                          {u"C", 1, 211, 0, 0, 0, 0}}));
}

TEST(PluginRoutingTest, AReleasedPluginsCommandGetsTheAcknowledgementAlone) {
    PluginProgram p;
    p.Add("media.so", kMediaPluginId, kMediaPluginName).Answer(14, Result(true, {60, 0, 0}));
    p.manager.LoadPlugins();
    p.rig.Send(CommandFrame(202, 14, 0, 0));
    // Shows that the plug-in did answer while loaded; otherwise the lone acknowledgement after the
    // release would prove nothing.
    ASSERT_EQ(p.Written().size(), 2u);  // the answer and the acknowledgement
    p.manager.ReleasePlugin(0);
    // The fake port keeps adding to this list, so the first exchange has to be cleared away.
    p.rig.line->written.clear();
    p.rig.Send(CommandFrame(202, 14, 0, 0));
    EXPECT_EQ(p.Written(), (std::vector<Bytes>{AcknowledgeBlock()}));
}

// ---------------------------------------------------------------------------
// Commands and the frames they answer with

// A reply frame as the phone receives it in its block.
Bytes PlugBlock(std::vector<std::pair<std::size_t, uint8_t>> bytes, std::string_view text = {},
                bool bText = false) {
    // Bytes that nobody sets stay 0xFF, so a value the program sends without need makes the
    // comparison fail.
    Bytes frame(kPlugFrameSize, 0xFF);
    std::copy_n("TVK13", 5, frame.begin());
    std::copy_n("TVK14", 5, frame.begin() + kPlugEndOffset);
    for (const auto& [offset, value] : bytes) frame[offset] = value;
    // A flag of its own, because an empty text still puts a zero at the text's start, while a
    // frame without text keeps 0xFF there.
    if (bText) {
        std::copy(text.begin(), text.end(), frame.begin() + kPlugTextOffset);
        frame[kPlugTextOffset + text.size()] = 0;
    }
    return replytest::OnWire(frame);
}

struct CommandCase {
    const char* name;
    uint8_t command;
    PluginResult answer;
    std::vector<Bytes> frames;
};

TEST(PluginCommandTest, MediaPluginAnswersAsTheirFrames) {
    // Each U+0142 takes two bytes in UTF-8: 60 of them make 120, and ten letters bring it to 130.
    // Cut to 127, seven letters remain. In the later case 64 of them make 128 bytes; byte 127
    // would be half a character, so 63 remain, 126 bytes.
    const std::u16string longTitle = std::u16string(60, u'\u0142') + u"abcdefghij";  // 130 bytes
    const std::string longTitleCut = replytest::Repeat("\xC5\x82", 60) + "abcdefg";   // 127
    // The command decides how many values go out: 14 and 28 send one, 25 sends three, 24 sends the
    // text and 17 nothing. The surplus values in the answers are there to show that they are left
    // out.
    const std::vector<CommandCase> cases{
        {"volume", 14, Result(true, {66, 1, 2}),
         {PlugBlock({{5, 14}, {6, 202}, {7, 66}}), AcknowledgeBlock()}},
        {"state 28", 28, Result(true, {3, 1, 2}),
         {PlugBlock({{5, 28}, {6, 202}, {7, 3}}), AcknowledgeBlock()}},
        {"three values", 25, Result(true, {1, 2, 3}),
         {PlugBlock({{5, 25}, {6, 202}, {7, 1}, {8, 2}, {9, 3}}), AcknowledgeBlock()}},
        {"title", 24, Result(true, {}, u"Zażółć"),
         {PlugBlock({{5, 24}, {6, 202}}, "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87", true),
          AcknowledgeBlock()}},
        {"a long title cut to 127 bytes", 24, Result(true, {}, longTitle),
         {PlugBlock({{5, 24}, {6, 202}}, longTitleCut, true), AcknowledgeBlock()}},
        {"a cut that would split a character keeps it whole", 24,
         Result(true, {}, std::u16string(64, u'\u0142')),
         {PlugBlock({{5, 24}, {6, 202}}, replytest::Repeat("\xC5\x82", 63), true),
          AcknowledgeBlock()}},
        {"a command without a frame", 17, Result(true, {5, 5, 5}), {AcknowledgeBlock()}},
        {"not answered", 14, Result(false, {66, 0, 0}), {AcknowledgeBlock()}},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new program for each case, so that no answer, plug-in or written block carries over.
        PluginProgram p;
        p.Add("media.so", kMediaPluginId, kMediaPluginName).Answer(c.command, c.answer);
        p.manager.LoadPlugins();
        p.rig.Send(CommandFrame(202, c.command, 4, 0));
        EXPECT_EQ(p.Written(), c.frames);
    }
}

TEST(PluginCommandTest, CompoundStatusAsksFourQuestions) {
    for (const uint8_t command : {uint8_t{29}, uint8_t{30}}) {
        SCOPED_TRACE(command);
        PluginProgram p;
        ScriptedLibrary& media = p.Add("media.so", kMediaPluginId, kMediaPluginName);
        // The answers count whether handled or not.
        media.Answer(24, Result(false, {}, u"Song"));
        media.Answer(26, Result(true, {1, 2, 3}));
        media.Answer(25, Result(true, {4, 5, 6}));
        media.Answer(22, Result(true, {7, 0, 0}));
        p.manager.LoadPlugins();
        p.rig.Send(CommandFrame(202, command, 8, 1));

        // Bytes 7 to 9 come from question 26, 10 to 12 from question 25, and the text from
        // question 24. Only command 29 also asks question 22, for byte 13; for command 30 that
        // byte stays 0xFF.
        std::vector<std::pair<std::size_t, uint8_t>> bytes{
            {5, command}, {6, 202}, {7, 1}, {8, 2}, {9, 3}, {10, 4}, {11, 5}, {12, 6}};
        if (command == 29) bytes.push_back({13, 7});
        EXPECT_EQ(p.Written(), (std::vector<Bytes>{PlugBlock(bytes, "Song", true),
                                                    AcknowledgeBlock()}));
        // Each question takes over the parameters of the phone's command, here 8 and 1, under its
        // own command number. The window is 0x510, the second of the two that the constructor of
        // PluginProgram gives the application.
        std::vector<Call> asked{{kMediaPluginName, 2, 202, 24, 8, 1, 0x510},
                                {kMediaPluginName, 2, 202, 26, 8, 1, 0x510},
                                {kMediaPluginName, 2, 202, 25, 8, 1, 0x510}};
        if (command == 29) asked.push_back({kMediaPluginName, 2, 202, 22, 8, 1, 0x510});
        EXPECT_EQ(p.calls, asked);
    }
}

// The item frames of a list in their blocks: six to a block, after the
// last frame's end marker the zero the port puts there.
std::vector<Bytes> ListBlocks(const std::vector<std::pair<std::array<uint8_t, 3>, std::string>>&
                                  items) {
    // Seven items give two blocks, of six frames and of one; no items give no block at all.
    std::vector<Bytes> blocks;
    for (std::size_t first = 0; first < items.size(); first += 6) {
        Bytes block(kBlockSize, 0xFF);
        std::size_t end = 0;
        for (std::size_t i = first; i < std::min(items.size(), first + 6); ++i) {
            // The position starts again in each block: the seventh item has i = 6 and first = 6,
            // so it stands at 0.
            const std::size_t at = (i - first) * kPlugFrameSize;
            std::copy_n("TVK13", 5, block.begin() + static_cast<std::ptrdiff_t>(at));
            block[at + 5] = 27;
            block[at + 6] = 202;
            std::copy(items[i].first.begin(), items[i].first.end(),
                      block.begin() + static_cast<std::ptrdiff_t>(at + 7));
            const std::string& text = items[i].second;
            std::copy(text.begin(), text.end(), block.begin() + static_cast<std::ptrdiff_t>(at + 14));
            block[at + 14 + text.size()] = 0;
            std::copy_n("TVK14", 5, block.begin() + static_cast<std::ptrdiff_t>(at + 142));
            end = at + kPlugFrameSize;
        }
        // `end` is where the last frame stops, so in a short block the zero comes right after it
        // and the rest stays 0xFF. After six frames it still has to fit, so a block must be longer
        // than those.
        block[end] = 0;
        blocks.push_back(block);
    }
    return blocks;
}

TEST(PluginCommandTest, ListAnswerInBlocksOfSixBetweenItsCodes) {
    struct ListCase {
        const char* name;
        std::vector<std::pair<int32_t, std::u16string>> items;
        int32_t count;
        // The three number bytes and the text of each frame. Up to 255 the number stands alone in
        // the middle, as 0xFF, n, 0xFF. Above that they are n / 255, n % 255 and 1: 256 gives 1,
        // 1, 1; 300 gives 1, 45, 1; 65025, which is 255 x 255, gives 255, 0, 1.
        std::vector<std::pair<std::array<uint8_t, 3>, std::string>> expected;
    };
    const std::vector<ListCase> cases{
        {"seven items, numbers around the base",
         {{1, u"One"}, {254, u"Two"}, {255, u"Three"}, {256, u"Four"}, {300, u"Five"},
          {65025, u"Six"}, {7, u"Seven"}},
         7,
         {{{0xFF, 1, 0xFF}, "One"},
          {{0xFF, 254, 0xFF}, "Two"},
          {{0xFF, 255, 0xFF}, "Three"},
          {{1, 1, 1}, "Four"},
          {{1, 45, 1}, "Five"},
          {{255, 0, 1}, "Six"},
          {{0xFF, 7, 0xFF}, "Seven"}}},
        {"a negative count is an empty list", {{1, u"One"}}, -3, {}},
        {"the count, not the items filled, decides", {{1, u"One"}}, 2,
         {{{0xFF, 1, 0xFF}, "One"}, {{0xFF, 0, 0xFF}, ""}}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        PluginProgram p;
        p.Add("media.so", kMediaPluginId, kMediaPluginName).Answer(27, ListResult(c.items, c.count));
        p.manager.LoadPlugins();
        p.rig.Send(CommandFrame(202, 27, 0, 0));
        // The begin and end codes, 38 and 39, go out even when the list is empty, so the negative
        // count still gives three writes with the acknowledgement.
        std::vector<Bytes> expected{replytest::Sys(38)};
        for (Bytes& block : ListBlocks(c.expected)) expected.push_back(block);
        expected.push_back(replytest::Sys(39));
        expected.push_back(AcknowledgeBlock());
        EXPECT_EQ(p.Written(), expected);
    }
}

TEST(PluginCommandTest, ListsLongerThanFortyOneAreCut) {
    PluginProgram p;
    std::vector<std::pair<int32_t, std::u16string>> items;
    // Fills 41 items, as many as are sent, while the count claims 5000; going by the count alone
    // would read far past them.
    for (int32_t i = 0; i < 41; ++i) items.push_back({i, u"t"});
    p.Add("media.so", kMediaPluginId, kMediaPluginName).Answer(27, ListResult(items, 5000));
    p.manager.LoadPlugins();
    p.rig.Send(CommandFrame(202, 27, 0, 0));
    // Begin, seven blocks (6 x 6 + 5), end, acknowledgement.
    EXPECT_EQ(p.Written().size(), 1u + 7u + 1u + 1u);
}

TEST(PluginCommandTest, WhenNothingIsPassedOnOrNothingIsSent) {
    struct GateCase {
        const char* name;
        uint8_t id;
        std::u16string name16;
        std::u16string appPath;
        bool classWindow;
        std::vector<Bytes> frames;
        // Whether the request reached the library at all. It separates the cases where the plug-in
        // answered but nothing was sent, not even an acknowledgement, from those where the program
        // stopped before asking.
        bool asked;
    };
    const std::vector<GateCase> cases{
        {"another plug-in's answer sends nothing", 210, u"Other", u"/usr/bin/player", true, {},
         true},
        {"ID 202 under another name sends nothing", 202, u"Winamp", u"/usr/bin/player", true, {},
         true},
        {"no class window: acknowledgement", 202, kMediaPluginName, u"/usr/bin/player", false,
         {AcknowledgeBlock()}, false},
        {"application not running: started, acknowledgement", 202, kMediaPluginName,
         u"/usr/bin/stopped", true, {AcknowledgeBlock()}, false},
        {"a path without a folder: acknowledgement", 202, kMediaPluginName, u"player", true,
         {AcknowledgeBlock()}, false},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.name);
        PluginProgram p;
        ScriptedLibrary& lib = p.Add("lib.so", c.id, c.name16);
        // Replaces the info from Add, which has no way to choose the application's path.
        lib.SetInfo(c.id, c.name16, c.appPath);
        lib.Answer(14, Result(true, {1, 2, 3}));
        p.classes.present = c.classWindow;
        p.manager.LoadPlugins();
        p.rig.Send(CommandFrame(c.id, 14, 0, 0));
        EXPECT_EQ(p.Written(), c.frames);
        EXPECT_EQ(!p.calls.empty(), c.asked);
        const bool started = !p.fake.desktop.openedPaths.empty();
        // The fake desktop runs a process called "player" and nothing else, so the program at this
        // path has to be started first. The bare "player" has no folder and is not opened either.
        EXPECT_EQ(started, c.appPath == u"/usr/bin/stopped");
    }
}

TEST(PluginCommandTest, TheExamplePluginLoadsAndAnswers) {
    PluginProgram p;
    // Copied by hand instead of through Add, since this library needs no script: its own info and
    // answers are what is tested.
    fs::create_directories(p.PluginFolder() / "example");
    fs::copy_file(TELVANTA_EXAMPLE_PLUGIN, p.PluginFolder() / "example" / "example-plugin.so");
    p.manager.LoadPlugins();
    ASSERT_EQ(p.manager.PluginCount(), 1);
    EXPECT_EQ(p.manager.PluginId(0), 230);
    EXPECT_EQ(p.manager.PluginName(0), u"Example");
    PluginRequestFields request{kPluginRequestCommand, 230, 1, 0, 0, 0};
    const PluginResultFields first = ParsePluginResult(p.manager.AccessPlugin(request, u""));
    const PluginResultFields second = ParsePluginResult(p.manager.AccessPlugin(request, u""));
    EXPECT_TRUE(second.handled);
    EXPECT_EQ(first.values[0], 1);
    // The value goes from 1 to 2 on the same request, so the library stayed loaded and kept its
    // state between the calls.
    EXPECT_EQ(second.values[0], 2);
    EXPECT_EQ(second.text, u"Hello from the example plug-in");
}

// ---------------------------------------------------------------------------
// Records from a plug-in that fills them badly

TEST(PluginRecordsTest, ArbitraryBytesStayInsideTheirFields) {
    PluginInfoBytes info;
    info.fill(0x41);  // no zero unit anywhere
    const PluginInfoFields fields = ParsePluginInfo(info);
    EXPECT_EQ(fields.id, 0x41);
    // Two bytes of 0x41 make one unit of 0x4141. With no zero to stop at, each text ends at its
    // field's limit instead of running on into the next field.
    EXPECT_EQ(fields.name, std::u16string(31, u'\x4141'));
    EXPECT_EQ(fields.description.size(), 99u);
    EXPECT_EQ(fields.appPath.size(), 254u);

    PluginResultBytes result;
    result.fill(0xFF);  // handled 0xFF, count -1
    const PluginResultFields parsed = ParsePluginResult(result);
    // Four bytes of 0xFF read as a count of -1, which gives an empty list, just like 0.
    EXPECT_FALSE(parsed.handled);
    EXPECT_TRUE(parsed.items.empty());
    EXPECT_EQ(parsed.text.size(), 127u);
    // Read in little-endian order, these four bytes make 127. That is more than the 41 items a
    // list may have, so the list is cut to 41.
    result[268] = 0x7F;  // a huge count
    result[269] = result[270] = result[271] = 0x00;
    EXPECT_EQ(ParsePluginResult(result).items.size(), 41u);
    // The last item is the one to check, as a wrong item size or count would carry its text past
    // the end of the record.
    EXPECT_EQ(ParsePluginResult(result).items[40].text.size(), 127u);
}

// Half a surrogate pair stands for no character: it becomes U+FFFD, and a
// pair the field's end cuts is left out whole, so no name reaches the phone
// or the dialogs as broken UTF-16.
TEST(PluginRecordsTest, UnpairedSurrogatesBecomeReplacementsAndACutNeverSplitsAPair) {
    const std::u16string smile = u"\U0001F600";
    struct Case {
        const char* name;
        std::u16string field;  // the name field's units, zero-ended when shorter than 32
        std::u16string expected;
    };
    const std::vector<Case> cases = {
        {"a whole pair stays", u"a" + smile, u"a" + smile},
        {"a first half alone", u"a\xD83D" u"b", u"a\uFFFDb"},
        {"a second half alone", u"\xDE00" u"b", u"\uFFFDb"},
        {"a first half at the end", u"ab\xD83D", u"ab\uFFFD"},
        {"a pair cut by the field's end", std::u16string(30, u'x') + smile, std::u16string(30, u'x')},
        {"a first half at the field's end with no second after it", std::u16string(30, u'x') + u"\xD83Dz",
         std::u16string(30, u'x') + u"\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PluginInfoBytes info{};
        for (std::size_t i = 0; i < c.field.size() && i < 32; ++i) {
            info[2 + 2 * i] = static_cast<uint8_t>(c.field[i] & 0xFF);
            info[3 + 2 * i] = static_cast<uint8_t>(c.field[i] >> 8);
        }
        EXPECT_EQ(ParsePluginInfo(info).name, c.expected);
    }
}

}  // namespace
