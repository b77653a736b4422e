// The settings file "config.cfg": its byte layout both ways, the defaults
// for a file that is missing or not ours, a file that ends early, a save
// that cannot be written, and what the port search stores.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/TelvantaDlg.h"
#include "core/TextCodec.h"
#include "base/ProgramFiles.h"
#include "support/FakeProgram.h"
#include "platform/linux/AtomicFileReplacer.h"
#include "settings/FifoGuard.h"
#include "settings/KeyTestLanguage.h"
#include "settings/SettingsFile.h"

namespace fs = std::filesystem;

namespace {

// The header with the port and general options takes 870 bytes, then come the two system key
// tables of 18 entries of 248 bytes: 870 + 2 * 4464 = 9798. The offsets used below (868, 870,
// 5334) rest on the same sum.
constexpr std::size_t kFixed = 9798;
// One application: 4 bytes of id, 512 of path, 64 of name and two key tables of 4464 bytes, which
// makes 9508. The fields start at 0, 4, 516, 580 and 5044 within the record.
constexpr std::size_t kRecord = 9508;

// An independent writer of the layout, from its table of offsets, so the
// reader is checked against the layout and not against its own writer.
class LayoutWriter {
public:
    // Starts from a zeroed image, so a field that a test does not set reads as an empty text, a
    // zero number or an option that is off. Magic, version 1.0 and the application count are
    // filled in, which makes the image a valid file before a test changes it.
    explicit LayoutWriter(std::size_t apps) : bytes(kFixed + apps * kRecord, 0) {
        Text(0, u"TVKSetting");
        bytes[22] = 1;
        bytes[23] = 0;
        // The count goes into one byte here, so a test can ask for at most 255 applications before
        // it wraps.
        bytes[868] = static_cast<uint8_t>(apps);
    }
    // Stores UTF-16 with the low byte first and adds no zero at the end. A shorter text is ended
    // by the zeros already there, and one that fills its field runs straight into the next field.
    // The caller keeps the text within `bytes`; nothing is checked.
    void Text(std::size_t offset, std::u16string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            bytes[offset + 2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
            bytes[offset + 2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
        }
    }
    void Int32(std::size_t offset, int32_t value) {
        for (std::size_t i = 0; i < 4; ++i) {
            // Going through uint32_t keeps the shifts well defined for negative ids: -2 becomes FE
            // FF FF FF, low byte first.
            bytes[offset + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
        }
    }
    // Entry `entry` (0 to 17) of the text table at `table`: names at 0, 40
    // and 80, the description at 120.
    void Key(std::size_t table, std::size_t entry, std::u16string_view name1, std::u16string_view name2,
             std::u16string_view description) {
        // Entry 17 of the table at 5334 starts at 5334 + 17 * 248 = 9550 and ends at 9798, exactly
        // where the first application begins. The third name at 80 is never written here and so
        // reads as empty.
        const std::size_t at = table + entry * 248;
        Text(at, name1);
        Text(at + 40, name2);
        Text(at + 120, description);
    }
    static std::size_t App(std::size_t index) { return kFixed + index * kRecord; }

    std::vector<uint8_t> bytes;
};

// Reads up to the first zero unit, or `units` units when there is none. A result shorter than the
// field therefore proves that a zero follows the text, which the test of cut texts relies on.
std::u16string ReadText(const std::vector<uint8_t>& bytes, std::size_t offset, std::size_t units) {
    std::u16string text;
    for (std::size_t i = 0; i < units; ++i) {
        const auto unit = static_cast<char16_t>(bytes[offset + 2 * i] | (bytes[offset + 2 * i + 1] << 8));
        if (unit == 0) break;
        text.push_back(unit);
    }
    return text;
}

// Replaces the whole content. The stream is closed on return, so a read that follows sees the
// complete bytes.
void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Stream buffer iterators take the bytes raw, without skipping white space. A file that cannot be
// opened gives an empty vector, not an error.
std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A table whose every entry is told apart by `tag`.
KeyTextTable TaggedTable(const std::u16string& tag) {
    KeyTextTable table;
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        const std::u16string number = Utf8ToUtf16(std::to_string(i));
        // Odd entries get three names and even ones two. With the tag "s", entry 1 is "F1", "s1",
        // "Left Ctrl" and entry 0 is "F0", "s0". This is why the tests expect a count of 3 at odd
        // indexes and 2 at even ones.
        table[i] = KeyText(u"F" + number, tag + number, i % 2 ? u"Left Ctrl" : u"",
                           u"Description " + tag + number);
    }
    return table;
}

// Gives the fake platform with one part exchanged: the real settings store under test stands in
// the sixth place. The list is positional, so it must follow the order of the members of
// TelvantaPlatform.
TelvantaPlatform WithStore(FakePlatform& fake, ISettingsStore& store) {
    const TelvantaPlatform p = fake.Get();
    return TelvantaPlatform{p.serialPorts, p.clock,       p.ui,      p.shutdown, p.restarter, store,
                            p.input,       p.windowFocus, p.desktop, p.icons,    p.plugins,   p.display};
}

class SettingsFileTest : public ::testing::Test {
protected:
    SettingsFileTest() : m_previousFolder(fs::current_path()) {
        std::string pattern = (fs::temp_directory_path() / "telvanta-settings-XXXXXX").string();
        // mkdtemp writes the final name over the X characters, so it needs a buffer it may change,
        // not a constant path. Each test gets a folder of its own and starts without a config.cfg.
        folder = mkdtemp(pattern.data());
    }
    ~SettingsFileTest() override {
        fs::current_path(m_previousFolder);
        std::error_code ignored;
        // A test that takes the write permission away may stop before it gives it back, and then
        // the files inside could not be deleted. The error codes keep a failed clean-up from
        // throwing out of the destructor.
        fs::permissions(folder, fs::perms::owner_all, ignored);
        fs::remove_all(folder, ignored);
    }

    // Dialogs made in one test share the folder, the store and the fakes. Writing with one and
    // reading with the next therefore stands for ending the program and starting it again, with
    // nothing passed on through the dialog itself.
    std::unique_ptr<CTelvantaDlg> MakeDlg() {
        auto dlg = std::make_unique<CTelvantaDlg>(WithStore(fake, store), folder);
        // Key names turn into key codes by way of the language texts, so they must be in place
        // before a read is expected to fill the key entries.
        dlg->m_languageStrings = MakeKeyTestLanguage();
        return dlg;
    }

    // Every stored value away from its default, and `apps` applications.
    static void Populate(CTelvantaDlg& dlg, int apps) {
        // The same name as in the general options below: where the two differ, a save also means a
        // change of language, which these tests do not want.
        dlg.m_languageFile = u"polish.lng";
        GeneralOptions& general = dlg.m_generalOptions;
        // The space and the "ż" (U+017C) are there on purpose: the letter has a high byte that is
        // not zero, so a path stored one byte a character would not come back.
        general = {true, true, false, true, 3, u"polish.lng", u"/opt/tel vanta/Skins/zielony ż/"};
        dlg.m_portOptions = {u"17", 7, 2, 3, 2, 0, {}};
        // 250 does not fit a signed byte, so reading the slots as signed numbers would show.
        dlg.m_knownPorts = {3, 17, 250};
        dlg.m_systemKeyTexts = TaggedTable(u"s");
        dlg.m_systemKeyTexts2 = TaggedTable(u"t");
        for (int i = 0; i < apps; ++i) {
            auto app = std::make_unique<CAppEntry>();
            const std::u16string number = Utf8ToUtf16(std::to_string(i));
            // Ids start at 2 so that an id mistaken for the index, or left at 0, is noticed.
            app->id = 2 + i;
            app->SetPath(u"/usr/bin/program " + number);
            app->SetName(u"Program ñ" + number);
            app->keyTexts = TaggedTable(u"a" + number);
            app->keyTexts2 = TaggedTable(u"b" + number);
            dlg.m_apps.push_back(std::move(app));
        }
    }

    fs::path ConfigPath() const { return folder / "config.cfg"; }

    fs::path folder;
    FakePlatform fake;
    AtomicFileReplacer files;
    CSettingsFile store{files, fake.autostart};

private:
    fs::path m_previousFolder;
};

TEST_F(SettingsFileTest, EverythingStoredComesBackAndTheSizeFollowsTheApplications) {
    // Without applications the file has 9798 bytes; with three it has 9798 + 3 * 9508 = 38322.
    for (const int apps : {0, 3}) {
        SCOPED_TRACE(apps);
        auto writer = MakeDlg();
        Populate(*writer, apps);
        writer->WriteSettings();
        ASSERT_EQ(fs::file_size(ConfigPath()), kFixed + kRecord * static_cast<std::size_t>(apps));

        auto reader = MakeDlg();
        reader->ReadSettings();
        const GeneralOptions& general = reader->m_generalOptions;
        EXPECT_TRUE(general.runWithSystem);
        EXPECT_TRUE(general.startWithRun);
        EXPECT_FALSE(general.showShutdownMessage);
        EXPECT_TRUE(general.fluidMouseMove);
        EXPECT_EQ(general.mouseRate, 3);
        EXPECT_EQ(general.languageFile, u"polish.lng");
        EXPECT_EQ(general.skinFolder, u"/opt/tel vanta/Skins/zielony ż/");
        EXPECT_EQ(reader->m_languageFile, u"polish.lng");
        const PortOptions& port = reader->m_portOptions;
        // The port is typed as text but stored as a number, and reading must fill both forms: the
        // text for the options and m_nPortNumber for the program.
        EXPECT_EQ(port.portNumberText, u"17");
        EXPECT_EQ(reader->m_nPortNumber, 17);
        EXPECT_EQ((std::vector<int>{port.baudIndex, port.byteSizeIndex, port.parityIndex,
                                    port.stopBitsIndex, port.handshaking}),
                  (std::vector<int>{7, 2, 3, 2, 0}));
        EXPECT_EQ(reader->m_knownPorts, (std::vector<uint8_t>{3, 17, 250}));
        // The writer left this list empty; reading fills it from the known ports.
        EXPECT_EQ(port.comList, (std::vector<int>{3, 17, 250}));
        EXPECT_FALSE(reader->m_bAutoSearch);
        EXPECT_EQ(reader->m_systemKeyTexts, writer->m_systemKeyTexts);
        EXPECT_EQ(reader->m_systemKeyTexts2, writer->m_systemKeyTexts2);
        // The phone keys do what the tables read say.
        EXPECT_EQ(reader->m_systemKeys[1].count, 3);
        // Entry 1 has "Left Ctrl" as its third name, and 162 is the code for it.
        EXPECT_EQ(reader->m_systemKeys[1].codes[2], 162);

        ASSERT_EQ(reader->m_apps.size(), static_cast<std::size_t>(apps));
        for (int i = 0; i < apps; ++i) {
            const CAppEntry& read = *reader->m_apps[static_cast<std::size_t>(i)];
            const CAppEntry& written = *writer->m_apps[static_cast<std::size_t>(i)];
            EXPECT_EQ(read.id, written.id);
            EXPECT_EQ(read.path, written.path);
            EXPECT_EQ(read.name, written.name);
            EXPECT_EQ(read.keyTexts, written.keyTexts);
            EXPECT_EQ(read.keyTexts2, written.keyTexts2);
            EXPECT_EQ(read.keys[1].count, 3);
            EXPECT_EQ(read.keys2[0].count, 2);
        }
    }
}

TEST_F(SettingsFileTest, AFileBuiltFromTheLayoutIsReadField_by_field) {
    LayoutWriter file(2);
    const uint8_t header[] = {1, 0, 1, 0, 5};  // offsets 24 to 28
    std::copy(std::begin(header), std::end(header), file.bytes.begin() + 24);
    // Slot 30 stays zero between the 4 and the 9. The reader has to skip it and not stop there,
    // which gives {4, 9}.
    file.bytes[29] = 4;  // an empty slot between two numbers
    file.bytes[31] = 9;
    // The chosen port has its own byte after the 256 slots that run from 29 to 284.
    file.bytes[285] = 9;
    const uint8_t choices[] = {5, 1, 2, 1, 2};  // offsets 286 to 290
    std::copy(std::begin(choices), std::end(choices), file.bytes.begin() + 286);
    file.bytes[291] = 1;
    file.Text(292, u"polish.lng");
    file.Text(356, u"/home/user/Skins/x/");
    // The second table comes before the first in the file, for the system (870, then 5334) and
    // within an application (580, then 5044). Texts that name their table make a swap of the two
    // visible.
    file.Key(870, 0, u"Mouse up", u"", u"Cursor up, second table");
    file.Key(5334, 17, u"F5", u"Left Ctrl", u"Refresh");
    file.Int32(LayoutWriter::App(0), 7);
    file.Text(LayoutWriter::App(0) + 4, u"/usr/bin/vlc");
    file.Text(LayoutWriter::App(0) + 516, u"VLC");
    file.Key(LayoutWriter::App(0) + 580, 3, u"X", u"", u"second");
    file.Key(LayoutWriter::App(0) + 5044, 0, u"Y", u"", u"first");
    file.Int32(LayoutWriter::App(1), -2);
    WriteBytes(ConfigPath(), file.bytes);

    auto dlg = MakeDlg();
    // Set against the file's value, so that true afterwards can only come from byte 291.
    dlg->m_bAutoSearch = false;
    // The port object has to exist before the read; the last checks are about its being set anew,
    // not created.
    dlg->CreatePortObjects();
    dlg->m_keysOptions.selectionName = u"An application";
    dlg->ReadSettings();

    EXPECT_TRUE(dlg->m_bAutoSearch);
    const GeneralOptions& general = dlg->m_generalOptions;
    EXPECT_TRUE(general.runWithSystem);
    EXPECT_FALSE(general.startWithRun);
    EXPECT_TRUE(general.showShutdownMessage);
    EXPECT_FALSE(general.fluidMouseMove);
    EXPECT_EQ(general.mouseRate, 5);
    EXPECT_EQ(dlg->m_languageFile, u"polish.lng");
    EXPECT_EQ(general.languageFile, u"polish.lng");
    EXPECT_EQ(general.skinFolder, u"/home/user/Skins/x/");
    EXPECT_EQ(dlg->m_knownPorts, (std::vector<uint8_t>{4, 9}));
    EXPECT_EQ(dlg->m_portOptions.portNumberText, u"9");
    EXPECT_EQ(dlg->m_portOptions.baudIndex, 5);
    EXPECT_EQ(dlg->m_portOptions.handshaking, 2);

    EXPECT_EQ(dlg->m_systemKeyTexts2[0], KeyText(u"Mouse up", u"", u"", u"Cursor up, second table"));
    EXPECT_EQ(dlg->m_systemKeyTexts[17], KeyText(u"F5", u"Left Ctrl", u"", u"Refresh"));
    // Entry 17 holds "F5" and "Left Ctrl", so two codes are in use and the third stays 0.
    EXPECT_EQ(dlg->m_systemKeys[17], (KeyEntry{2, {116, 162, 0}}));
    EXPECT_EQ(dlg->m_systemKeys2[0], (KeyEntry{1, {kCodeCursorUp, 0, 0}}));
    // The Keys options show the system, whose tables were just read.
    EXPECT_EQ(dlg->m_keysOptions.selectionName, u"System");
    EXPECT_EQ(dlg->m_keysOptions.workingTables[0], dlg->m_systemKeyTexts);
    EXPECT_EQ(dlg->m_keysOptions.workingTables[1], dlg->m_systemKeyTexts2);

    ASSERT_EQ(dlg->m_apps.size(), 2u);
    const CAppEntry& vlc = *dlg->m_apps[0];
    EXPECT_EQ(vlc.id, 7);
    EXPECT_EQ(vlc.path, u"/usr/bin/vlc");
    EXPECT_EQ(vlc.name, u"VLC");
    EXPECT_EQ(vlc.keyTexts2[3].KeyName(1), u"X");
    EXPECT_EQ(vlc.keyTexts[0].Description(), u"first");
    EXPECT_EQ(vlc.keys[0], (KeyEntry{1, {'Y', 0, 0}}));
    EXPECT_EQ(dlg->m_apps[1]->id, -2);

    // The open port's line settings follow the file.
    ASSERT_NE(dlg->m_pCurrentPort, nullptr);
    EXPECT_EQ(dlg->m_pCurrentPort->GetName(), "COM9");
    // Baud index 5 from offset 286 stands for 4800 here, so the index was turned into a rate and
    // applied to the port.
    EXPECT_EQ(dlg->m_pCurrentPort->GetBaudRate(), 4800u);
}

TEST_F(SettingsFileTest, TextFieldsWithoutAZeroAreReadWholeAndNeverPastTheField) {
    LayoutWriter file(0);
    const std::u16string language(32, u'l');
    const std::u16string skin(256, u's');
    // The language fills bytes 292 to 355 and the skin folder starts at 356 without a zero between
    // them. A reader that ran past the 32 units would add "s" units to the name.
    file.Text(292, language);
    file.Text(356, skin);
    file.bytes[868] = 0;
    WriteBytes(ConfigPath(), file.bytes);

    auto dlg = MakeDlg();
    dlg->ReadSettings();
    EXPECT_EQ(dlg->m_languageFile, language);
    EXPECT_EQ(dlg->m_generalOptions.skinFolder, skin);
}

TEST_F(SettingsFileTest, FilesThatAreNotOursGiveTheDefaultsAndKeepTheTablesInMemory) {
    struct Case {
        const char* name;
        std::size_t size;  // 0: no file at all
        std::size_t patchAt;
        uint8_t patch;
    };
    const Case cases[] = {
        {"missing", 0, 0, 0},
        {"shorter than the header", 869, 0, 0},
        {"wrong magic", kFixed, 18, 'G'},  // "TVKSettinG"
        {"version 1.1", kFixed, 23, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(ConfigPath(), ignored);
        if (c.size != 0) {
            LayoutWriter file(0);
            // The file says that the search is off, so the true expected below is the default and
            // not something taken from the rejected file.
            file.bytes[291] = 0;
            // A patch of 0 means no patch and leaves the byte as the writer made it. Patching
            // comes before the cut to `size`, while the offset is still sure to exist.
            file.bytes[c.patchAt] = c.patch != 0 ? c.patch : file.bytes[c.patchAt];
            file.bytes.resize(c.size);
            WriteBytes(ConfigPath(), file.bytes);
        }

        auto dlg = MakeDlg();
        Populate(*dlg, 2);
        // An edit that was never saved. The defaults put the language in force, m_languageFile,
        // back into the options, so this text must be gone after the read.
        dlg->m_generalOptions.languageFile = u"typed but not saved.lng";
        dlg->m_bAutoSearch = false;
        dlg->ReadSettings();

        EXPECT_TRUE(dlg->m_bAutoSearch);
        EXPECT_TRUE(dlg->m_apps.empty());
        EXPECT_EQ(dlg->m_generalOptions.languageFile, u"polish.lng");
        EXPECT_EQ(dlg->m_generalOptions.skinFolder, Utf8ToUtf16(folder.string()) + u"/Skins/default/");
        EXPECT_EQ(dlg->m_systemKeyTexts, TaggedTable(u"s"));
        EXPECT_EQ(dlg->m_keysOptions.workingTables[1], TaggedTable(u"t"));
        EXPECT_EQ(dlg->m_systemKeys[1].count, 3);
        // What the defaults do not name stays as it was.
        EXPECT_EQ(dlg->m_generalOptions.mouseRate, 3);
        EXPECT_EQ(dlg->m_knownPorts, (std::vector<uint8_t>{3, 17, 250}));
    }
}

// Before the defaults are taken, what could still be recovered is copied,
// so the next save cannot destroy it; the user hears of each copy once.
TEST_F(SettingsFileTest, AnUnreadableFileIsCopiedAsideOnceAndTheNextSaveLeavesTheCopy) {
    struct Case {
        const char* name;
        std::size_t cutTo;  // 0: not cut
        std::size_t patchAt;
        uint8_t patch;
        const char16_t* reason;
    };
    const Case cases[] = {
        {"cut to 100 bytes", 100, 0, 0, u"(it holds only 100 bytes)"},
        {"wrong magic", 0, 2, 'X', u"(it is not a settings file of Telvanta)"},
        {"version 1.1", 0, 23, 1, u"(its version 1.1 is not known)"},
        {"version 2.0", 0, 22, 2, u"(its version 2.0 is not known)"},
    };
    const fs::path copy = folder / "config.cfg.bad";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // With the copy of the previous case still there, the next one would be kept under a
        // numbered name and the checks on `copy` would look at the wrong file.
        fs::remove(copy, ignored);
        fake.ui.boxes.clear();
        auto writer = MakeDlg();
        Populate(*writer, 2);
        writer->WriteSettings();
        std::vector<uint8_t> damaged = ReadBytes(ConfigPath());
        // 100 bytes still hold a correct magic and version, so the length alone is what makes this
        // file unreadable.
        if (c.cutTo != 0) damaged.resize(c.cutTo);
        if (c.patch != 0) damaged[c.patchAt] = c.patch;
        WriteBytes(ConfigPath(), damaged);

        auto dlg = MakeDlg();
        dlg->ReadSettings();
        EXPECT_TRUE(dlg->m_apps.empty());
        EXPECT_TRUE(dlg->m_bAutoSearch);
        // The copy has to match the damaged file byte for byte, so that whatever it still holds
        // can be recovered.
        EXPECT_EQ(ReadBytes(copy), damaged);
        ASSERT_EQ(fake.ui.boxes.size(), 1u);
        const std::u16string& text = fake.ui.boxes[0].text;
        EXPECT_NE(text.find(u"The settings file " + Utf8ToUtf16(ConfigPath().string())), std::u16string::npos)
            << Utf16ToUtf8(text);
        EXPECT_NE(text.find(c.reason), std::u16string::npos) << Utf16ToUtf8(text);
        EXPECT_NE(text.find(u"kept as " + Utf8ToUtf16(copy.string())), std::u16string::npos) << Utf16ToUtf8(text);

        // Reading again (an options dialog opening) neither copies nor tells again.
        dlg->ReadSettings();
        EXPECT_EQ(fake.ui.boxes.size(), 1u);
        EXPECT_FALSE(fs::exists(folder / "config.cfg.bad.1"));

        // This save replaces the damaged config.cfg. Afterwards the copy must be unchanged, and a
        // new dialog must read the file without another message.
        dlg->m_generalOptions.mouseRate = 5;
        dlg->WriteSettings();
        EXPECT_EQ(ReadBytes(copy), damaged);
        auto reader = MakeDlg();
        reader->ReadSettings();
        EXPECT_EQ(reader->m_generalOptions.mouseRate, 5);
        EXPECT_EQ(fake.ui.boxes.size(), 1u);
    }

    // Another damaged file later gets the next number; the first copy stays.
    const std::vector<uint8_t> firstCopy = ReadBytes(copy);
    // The copy of the last case still holds the name config.cfg.bad, so this damage has to go to
    // config.cfg.bad.1.
    const std::vector<uint8_t> secondDamage(50, 7);
    WriteBytes(ConfigPath(), secondDamage);
    auto dlg = MakeDlg();
    dlg->ReadSettings();
    EXPECT_EQ(ReadBytes(copy), firstCopy);
    EXPECT_EQ(ReadBytes(folder / "config.cfg.bad.1"), secondDamage);
}

TEST_F(SettingsFileTest, AFifoInPlaceOfTheFileIsNotWaitedOnAndIsNamed) {
    ASSERT_TRUE(settings_test::MakeFifo(ConfigPath()));
    auto dlg = MakeDlg();
    Populate(*dlg, 1);
    // Opening a FIFO for reading normally blocks until someone opens it for writing, so a store
    // that opened the path without looking would hang the program at its start.
    EXPECT_TRUE(settings_test::FinishesWithoutWaiting([&] { dlg->ReadSettings(); }, ConfigPath()));
    EXPECT_TRUE(dlg->m_apps.empty());
    EXPECT_TRUE(dlg->m_bAutoSearch);
    ASSERT_EQ(fake.ui.boxes.size(), 1u);
    EXPECT_EQ(fake.ui.boxes[0].text,
              Utf8ToUtf16(ConfigPath().string()) + u" is not a regular file and is not read; the settings are the "
                                                   u"defaults.");
    // A FIFO has no content to rescue, so it is named in the message but not copied aside.
    EXPECT_FALSE(fs::exists(folder / "config.cfg.bad"));

    // A save puts a settings file in its place.
    dlg->m_generalOptions.mouseRate = 2;
    EXPECT_TRUE(settings_test::FinishesWithoutWaiting([&] { dlg->WriteSettings(); }, ConfigPath()));
    auto reader = MakeDlg();
    reader->ReadSettings();
    EXPECT_EQ(reader->m_generalOptions.mouseRate, 2);
}

// What stands beside the file under a name older versions wrote through
// (a FIFO would hold the open for ever, a link would be written through) is
// not the save's: the save goes on without it and leaves it alone.
TEST_F(SettingsFileTest, ASaveNeitherWaitsOnNorWritesThroughWhatStandsBesideTheFile) {
    struct Case {
        const char* name;
        bool bFifo;
    };
    for (const Case c : {Case{"FIFO", true}, Case{"link to another file", false}}) {
        SCOPED_TRACE(c.name);
        auto dlg = MakeDlg();
        dlg->ReadSettings();
        const fs::path beside = folder / "config.cfg.new";
        const fs::path victim = folder / "victim.txt";
        WriteBytes(victim, {'v'});
        if (c.bFifo) {
            ASSERT_TRUE(settings_test::MakeFifo(beside));
        } else {
            fs::create_symlink(victim, beside);
        }
        dlg->m_generalOptions.mouseRate = c.bFifo ? 4 : 5;
        EXPECT_TRUE(settings_test::FinishesWithoutWaiting([&] { dlg->WriteSettings(); }, beside));
        auto reader = MakeDlg();
        reader->ReadSettings();
        EXPECT_EQ(reader->m_generalOptions.mouseRate, c.bFifo ? 4 : 5);
        EXPECT_EQ(ReadBytes(victim), std::vector<uint8_t>{'v'});
        EXPECT_EQ(fs::symlink_status(beside).type(), c.bFifo ? fs::file_type::fifo : fs::file_type::symlink);
        fs::remove(beside);
    }
}

// A process that no longer runs: its id in a temporary file's name says so.
pid_t EndedProcessId() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

TEST_F(SettingsFileTest, TheFirstReadRemovesTheTemporaryFilesOfInterruptedSavesOnly) {
    auto writer = MakeDlg();
    Populate(*writer, 1);
    writer->WriteSettings();
    // Left by a save killed before its rename, by this version and an older one.
    const fs::path ended = folder / (".config.cfg.telvanta-" + std::to_string(EndedProcessId()) + "-0");
    const fs::path old = folder / "config.cfg.new";
    // Of a process that still runs (pid 1 always does): it may be writing now.
    const fs::path running = folder / ".config.cfg.telvanta-1-0";
    // Not a temporary file's name at all.
    const fs::path other = folder / ".config.cfg.telvanta-x";
    for (const fs::path& path : {ended, old, running, other}) WriteBytes(path, std::vector<uint8_t>(4000, 1));

    auto dlg = MakeDlg();
    dlg->ReadSettings();
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(dlg->m_apps.size(), 1u);
}

TEST_F(SettingsFileTest, AFileEndingEarlyKeepsWhatItHoldsRecordByRecordAndFieldByField) {
    LayoutWriter full(2);
    for (std::size_t entry = 0; entry < kKeyCount; ++entry) {
        const std::u16string number = Utf8ToUtf16(std::to_string(entry));
        full.Key(870, entry, u"Second" + number, u"", u"second table " + number);
    }
    full.Key(5334, 0, u"First", u"", u"first table");
    full.Int32(LayoutWriter::App(0), 5);
    const std::u16string path = u"/opt/a-program-folder/bin/program";
    full.Text(LayoutWriter::App(0) + 4, path);
    full.Text(LayoutWriter::App(0) + 516, u"Half");
    full.Key(LayoutWriter::App(0) + 580, 0, u"Z", u"", u"second of the first");
    full.Int32(LayoutWriter::App(1), 6);
    // Writes the first `size` bytes of one complete image, so the three parts differ only in where
    // the file stops.
    auto cutAt = [&](std::size_t size) {
        WriteBytes(ConfigPath(), std::vector<uint8_t>(full.bytes.begin(),
                                                      full.bytes.begin() + static_cast<std::ptrdiff_t>(size)));
    };

    SCOPED_TRACE("inside the second system table: five whole records and a bit of the sixth");
    // 870 + 5 * 248 = 2110, which leaves 10 bytes for the sixth record: five units of "Second5".
    cutAt(2120);
    auto dlg = MakeDlg();
    Populate(*dlg, 1);
    dlg->ReadSettings();
    for (std::size_t entry = 0; entry < 5; ++entry) {
        const std::u16string number = Utf8ToUtf16(std::to_string(entry));
        EXPECT_EQ(dlg->m_systemKeyTexts2[entry], KeyText(u"Second" + number, u"", u"", u"second table " + number));
    }
    // The sixth record's first name field holds the five units read.
    EXPECT_EQ(dlg->m_systemKeyTexts2[5].KeyName(1), u"Secon");
    // The description lies beyond the cut, so it keeps the value from memory while the name before
    // it is new: the merge goes field by field even inside a record.
    EXPECT_EQ(dlg->m_systemKeyTexts2[5].Description(), TaggedTable(u"t")[5].Description());
    for (std::size_t entry = 6; entry < kKeyCount; ++entry) {
        EXPECT_EQ(dlg->m_systemKeyTexts2[entry], TaggedTable(u"t")[entry]);
    }
    EXPECT_EQ(dlg->m_systemKeyTexts, TaggedTable(u"s"));
    // The phone keys do what the tables now say.
    EXPECT_EQ(dlg->m_systemKeys2[0], (KeyEntry{1, {'S', 0, 0}}));
    EXPECT_EQ(dlg->m_systemKeys2[7].count, 3);
    // The count at 868 was read, so both applications exist although the file holds nothing of
    // them; they are blank, and the one in memory before is gone.
    ASSERT_EQ(dlg->m_apps.size(), 2u);
    EXPECT_EQ(dlg->m_apps[0]->id, 0);

    SCOPED_TRACE("inside the first application's path, after 20 units");
    // 9798 + 4 + 40 = 9842: the id is whole and the path stops after 20 units,
    // "/opt/a-program-folde".
    cutAt(LayoutWriter::App(0) + 4 + 40);
    dlg = MakeDlg();
    Populate(*dlg, 1);
    dlg->ReadSettings();
    EXPECT_EQ(dlg->m_systemKeyTexts2[17].KeyName(1), u"Second17");
    EXPECT_EQ(dlg->m_systemKeyTexts[0].KeyName(1), u"First");
    ASSERT_EQ(dlg->m_apps.size(), 2u);
    const CAppEntry& first = *dlg->m_apps[0];
    EXPECT_EQ(first.id, 5);
    EXPECT_EQ(first.path, path.substr(0, 20));
    EXPECT_EQ(first.name, u"");
    // System tables fall back to what was in memory, but an application read from the file is a
    // new object, so what is missing there is empty.
    EXPECT_EQ(first.keyTexts2, KeyTextTable{});
    const CAppEntry& second = *dlg->m_apps[1];
    EXPECT_EQ(second.id, 0);
    EXPECT_TRUE(second.path.empty());
    EXPECT_EQ(second.keyTexts, KeyTextTable{});

    SCOPED_TRACE("inside the first application's second table");
    // This keeps entry 0 of the second table whole and the first name field of entry 1; entry 2
    // and the application's first table lie beyond the end.
    cutAt(LayoutWriter::App(0) + 580 + 248 + 40);
    dlg = MakeDlg();
    dlg->ReadSettings();
    ASSERT_EQ(dlg->m_apps.size(), 2u);
    EXPECT_EQ(dlg->m_apps[0]->name, u"Half");
    EXPECT_EQ(dlg->m_apps[0]->keyTexts2[0].Description(), u"second of the first");
    EXPECT_EQ(dlg->m_apps[0]->keys2[0], (KeyEntry{1, {'Z', 0, 0}}));
    EXPECT_EQ(dlg->m_apps[0]->keyTexts2[2], KeyText{});
}

TEST_F(SettingsFileTest, ALanguageNameFillingItsWholeFieldIsNoChangeOfLanguage) {
    // 32 units and no zero: read as the whole field, longer than any name a
    // save writes.
    const std::u16string name = u"a-language-name-of-32-units.lng!";
    ASSERT_EQ(name.size(), 32u);
    LayoutWriter file(0);
    file.Text(292, name);
    WriteBytes(ConfigPath(), file.bytes);

    auto dlg = MakeDlg();
    dlg->ReadSettings();
    ASSERT_EQ(dlg->m_languageFile, name);
    // A save stores at most 31 units and a zero, so the name in use and its stored form differ by
    // one unit. Comparing those two would look like a change of language and set off loading a
    // file that does not exist here.
    dlg->WriteSettings();

    EXPECT_TRUE(fake.ui.boxes.empty());
    EXPECT_TRUE(fake.ui.appliedLanguageTexts.empty());
    EXPECT_EQ(dlg->m_languageFile, name);
    EXPECT_EQ(dlg->m_languageStrings, MakeKeyTestLanguage());
}

TEST_F(SettingsFileTest, LongTextsAreCutToTheirFieldsAndKnownPortsArePacked) {
    auto dlg = MakeDlg();
    const std::u16string language = u"a-language-file-name-of-forty-chars.lng!";
    dlg->m_generalOptions.languageFile = language;
    // Already in use: no language change follows.
    dlg->m_languageFile = language;
    dlg->m_generalOptions.skinFolder = std::u16string(300, u'k');
    dlg->m_knownPorts = {5, 0, 7};
    // The list has 303 entries. Without the 0 there are 302 for 256 slots: 5, 7 and 254 times 11
    // are kept and 46 are dropped. Writing on past slot 284 would overwrite the chosen port at
    // 285.
    for (int i = 0; i < 300; ++i) dlg->m_knownPorts.push_back(11);
    dlg->WriteSettings();

    const std::vector<uint8_t> bytes = ReadBytes(ConfigPath());
    ASSERT_EQ(bytes.size(), kFixed);
    // Asking for 32 units and getting 31 shows that the last unit is a zero; the skin folder is
    // checked the same way with 256 and 255.
    EXPECT_EQ(ReadText(bytes, 292, 32), language.substr(0, 31));
    EXPECT_EQ(ReadText(bytes, 356, 256), std::u16string(255, u'k'));
    EXPECT_EQ(bytes[29], 5);
    EXPECT_EQ(bytes[30], 7);
    EXPECT_EQ(bytes[31], 11);
    EXPECT_EQ(bytes[284], 11);  // the last slot: the rest are dropped
    EXPECT_TRUE(fake.ui.boxes.empty());
}

TEST_F(SettingsFileTest, EverySaveUpdatesAutostartAndHidesTheBarWhenItIsNotWanted) {
    for (const bool bOn : {true, false}) {
        SCOPED_TRACE(bOn);
        fake.autostart.requests.clear();
        fake.ui.hideMessageCalls = 0;
        auto dlg = MakeDlg();
        dlg->m_generalOptions.runWithSystem = bOn;
        dlg->m_generalOptions.showShutdownMessage = bOn;
        dlg->WriteSettings();

        ASSERT_EQ(fake.autostart.requests.size(), 1u);
        // The request is made in both passes: switching the option off has to reach the autostart
        // as well, not just switching it on.
        EXPECT_EQ(fake.autostart.requests[0].enabled, bOn);
        EXPECT_EQ(fake.autostart.requests[0].programFolder, folder);
        EXPECT_EQ(fake.ui.hideMessageCalls, bOn ? 0 : 1);
    }
}

TEST_F(SettingsFileTest, ASaveThatCannotBeWrittenChangesNothingAndLeavesTheOldFile) {
    // A language change waits on this save: its file exists and renames a key name.
    fs::create_directories(folder / "Language");
    std::vector<std::u16string> polish = MakeKeyTestLanguage();
    polish[47] = u"Kursor w gore";
    std::string text;
    for (const auto& line : polish) text += Utf16ToUtf8(line) + "\n";
    std::ofstream(folder / "Language" / "polish.lng") << text;

    struct Case {
        const char* name;
        bool bDiskFull;
    };
    const Case cases[] = {{"no room for the file", true}, {"read-only folder", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.bDiskFull && geteuid() == 0) {
            // Permissions do not stop root; the other case covers the failure.
            continue;
        }
        auto dlg = MakeDlg();
        dlg->m_systemKeyTexts[0] = KeyText(u"Mouse up", u"", u"", u"Mouse up");
        dlg->WriteSettings();
        const std::vector<uint8_t> before = ReadBytes(ConfigPath());
        ASSERT_EQ(before.size(), kFixed);

        fake.autostart.requests.clear();
        fake.ui.hideMessageCalls = 0;
        dlg->m_generalOptions = {true, true, false, false, 2, u"polish.lng", u"/elsewhere/"};
        // A file size limit stands in for a full disk: the write fails
        // half-way, for root too.
        rlimit before_limit{};
        getrlimit(RLIMIT_FSIZE, &before_limit);
        if (c.bDiskFull) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = before_limit;
            small.rlim_cur = 1000;
            setrlimit(RLIMIT_FSIZE, &small);
        } else {
            fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        }
        dlg->WriteSettings();
        setrlimit(RLIMIT_FSIZE, &before_limit);
        fs::permissions(folder, fs::perms::owner_all);
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            EXPECT_FALSE(IsReplaceTemporaryName(entry.path().filename().string(), "config.cfg"))
                << "left " << entry.path();
        }

        EXPECT_EQ(ReadBytes(ConfigPath()), before);
        EXPECT_TRUE(fake.autostart.requests.empty());
        EXPECT_EQ(fake.ui.hideMessageCalls, 0);
        EXPECT_EQ(dlg->m_languageFile, u"default.lng");
        EXPECT_EQ(dlg->m_languageStrings, MakeKeyTestLanguage());
        EXPECT_TRUE(fake.ui.appliedLanguageTexts.empty());
        // The names still convert in the language in force.
        EXPECT_EQ(dlg->m_systemKeyTexts[0].KeyName(1), u"Mouse up");
    }
}

TEST_F(SettingsFileTest, ASearchStoresSearchOnUntilThePhoneIsFoundAndThenItsPort) {
    fake.serial.AddPort(3);
    FakeSerialLine& phone = fake.serial.AddPort(12);
    auto dlg = MakeDlg();
    // Neither number belongs to a port that exists here, so finding 3 and 12 in the file shows
    // that the search replaced the list.
    dlg->m_knownPorts = {1, 2};
    dlg->m_bAutoSearch = true;
    dlg->CreatePortObjects();
    dlg->PreparePorts();
    ASSERT_TRUE(dlg->m_bSearching);

    dlg->WriteSettings();
    std::vector<uint8_t> bytes = ReadBytes(ConfigPath());
    EXPECT_EQ(bytes[291], 1);
    // The candidates' numbers replace the known list.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 29, bytes.begin() + 32), (std::vector<uint8_t>{3, 12, 0}));

    // The bytes the phone announces itself with. They only wait in the line: the clock has to move
    // on and OnTimer has to run before the search sees them and ends.
    phone.Queue({'T', 'V', 'K', '0', '1'});
    fake.clock.AdvanceMs(100);
    dlg->OnTimer();
    ASSERT_FALSE(dlg->m_bSearching);

    // The test has not called WriteSettings since the search was on, so the new content shows that
    // finding the phone saves the settings by itself.
    bytes = ReadBytes(ConfigPath());
    EXPECT_EQ(bytes[291], 0);
    EXPECT_EQ(bytes[285], 12);
    auto next = MakeDlg();
    next->ReadSettings();
    EXPECT_FALSE(next->m_bAutoSearch);
    // The next start goes straight to port 12 without searching, which is what storing the result
    // is for.
    EXPECT_EQ(next->m_nPortNumber, 12);
}

}  // namespace
