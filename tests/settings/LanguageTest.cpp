// The language table: the file format, the choice of the file through the
// settings file, the fallbacks with their messages, the help copy, and the
// two shipped language files.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/TelvantaDlg.h"
#include "support/FakeProgram.h"
#include "settings/FifoGuard.h"
#include "settings/KeyNames.h"
#include "settings/LanguageFile.h"
#include "support/FileText.h"

namespace fs = std::filesystem;

namespace {

// ShippedFilesLoadThroughTheSettingsChoice uses this path after SetUp has changed the current
// folder, so the macro has to give an absolute path. The other shipped-file tests read the files
// in place.
const fs::path kShippedLanguageFolder = fs::path(TELVANTA_SOURCE_DIR) / "resources" / "Language";

// Binary mode keeps every byte as given, which matters for CR LF cases and Windows-1250 text. An
// existing file is replaced. A bare name such as config.cfg has an empty parent path, for which
// there is no folder to create. Relative paths land in the current folder, so in LanguageTest they
// go to the test's own folder.
void WriteFile(const fs::path& path, const std::string& bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using support::ReadText;

// A file of `count` strings "<prefix>0", "<prefix>1", ...
std::string NumberedStrings(const std::string& prefix, int count) {
    // Each string ends with a line feed, and the numbers run from 0 to count - 1: prefix "S" and
    // count 3 give S0, S1 and S2. A test can therefore tell from one string which file was loaded
    // and at which position.
    std::string text;
    for (int i = 0; i < count; ++i) text += prefix + std::to_string(i) + "\n";
    return text;
}

// Widens byte by byte without decoding, so it is right for 7-bit text only. Pass other letters as
// u"" literals instead.
std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A settings file of `size` bytes naming `languageFile` in its header.
void WriteSettings(const std::u16string& languageFile, std::size_t size) {
    // The zero fill ends any name shorter than its field. The name is not cut to the field's
    // length here, because one test needs text that runs on past the end of the field.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < languageFile.size(); ++i) {
        // The name starts at byte 292 and takes two bytes per unit, low byte first: unit 1 goes to
        // bytes 294 and 295, and U+0142 is stored as 42 01.
        const std::size_t at = 292 + 2 * i;
        // A unit that would not fit whole is left out, so the file keeps exactly the size asked
        // for.
        if (at + 1 >= size) break;
        bytes[at] = static_cast<char>(languageFile[i] & 0xFF);
        bytes[at + 1] = static_cast<char>(languageFile[i] >> 8);
    }
    WriteFile("config.cfg", bytes);
}

// Each test runs in a program folder of its own, made current, as the
// program's folder is at run time.
class LanguageTest : public ::testing::Test {
protected:
    // The old folder is remembered before the change, as TearDown has to return to it. The random
    // name keeps test processes that run at the same time apart. The empty Language folder is made
    // here, so a test without language files still has one.
    void SetUp() override {
        m_previousFolder = fs::current_path();
        std::random_device random;
        m_folder = fs::temp_directory_path() /
                   ("telvanta-language-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(m_folder / "Language");
        fs::current_path(m_folder);
    }
    // The test folder must stop being the current one before it is removed, because some systems
    // refuse to delete a folder in use. The error code keeps a failed removal from throwing.
    void TearDown() override {
        fs::current_path(m_previousFolder);
        std::error_code error;
        fs::remove_all(m_folder, error);
    }

    // The dialog is made on first use, so a test can write its files beforehand. Later calls
    // return the same dialog, and its table and file name therefore carry over from one
    // LoadLanguage call to the next. Several tests depend on that.
    CTelvantaDlg& Dlg() {
        if (!m_dlg) m_dlg = std::make_unique<CTelvantaDlg>(m_platform.Get(), m_folder);
        return *m_dlg;
    }
    // Boxes pile up over the whole test in the order they were shown. A test that loads several
    // times and counts the boxes per load has to clear them in between.
    const std::vector<FakeUserInterface::Box>& Boxes() const { return m_platform.ui.boxes; }

    fs::path m_previousFolder;
    fs::path m_folder;
    // Declared before m_dlg so that it is destroyed after it: the dialog is built on what
    // m_platform.Get() returns.
    FakePlatform m_platform;
    std::unique_ptr<CTelvantaDlg> m_dlg;
};

TEST(LanguageFileFormat, LinesBecomeStrings) {
    const std::string longText(600, 'x');
    const std::string fullLine(kLanguageLineLimit, 'y');
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::u16string> strings;
    };
    const Case cases[] = {
        {"a comment does not count", "a\n;comment\nb\n", {u"a", u"b"}},
        {"a blank line counts", "a\n\nb\n", {u"a", u"", u"b"}},
        {"a remark is cut off", "text ; remark\n", {u"text"}},
        {"leading white space stays", "  x \t\n", {u"  x"}},
        {"CR LF line ends", "a\r\n\r\nb\r\n", {u"a", u"", u"b"}},
        {"last line without a line end", "a\nb", {u"a", u"b"}},
        {"a ';' after a space is no comment", " ;x\n", {u""}},
        {"comments and remarks mixed", ";c\nx;y\n;\n", {u"x"}},
        {"a long line is several strings", longText + "\n",
         {Ascii(longText.substr(0, 510)), Ascii(longText.substr(510))}},
        {"a full line with CR is one string", fullLine + "\r\n", {Ascii(fullLine)}},
        {"a long line is split before it is trimmed", std::string(508, 'w') + "     \n",
         {Ascii(std::string(508, 'w')), u""}},
        {"a long comment stays a comment", ";" + longText + "\nz\n", {u"z"}},
        {"a long remark gives no strings", "x;" + longText + "\n", {u"x"}},
        {"a NUL ends the text", std::string("ab\0cd\n", 6), {u"ab"}},
        {"an empty file has no strings", "", {}},
        {"marks past the first sixteen units", std::string(40, 'k') + ";r\n" + std::string(17, 'm') +
             std::string("\0n\n", 3) + std::string(33, 'p'),
         {Ascii(std::string(40, 'k')), Ascii(std::string(17, 'm')), Ascii(std::string(33, 'p'))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SplitLanguageStrings(DecodeLanguageBytes(c.file)), c.strings);
    }
}

// The line is 512 units long: 509 letters, two for the pair, and the b. A cut at 510 would part
// the two surrogates, so the first string stops one unit early and the second holds three units.
TEST(LanguageFileFormat, LongLineIsNotSplitInsideACharacter) {
    // 509 letters and a character outside the basic plane: the pair moves
    // whole into the second string.
    const std::string line = std::string(509, 'a') + "\xF0\x9F\x98\x80" + "b\n";
    const std::vector<std::u16string> strings = SplitLanguageStrings(DecodeLanguageBytes(line));
    ASSERT_EQ(strings.size(), 2u);
    EXPECT_EQ(strings[0], std::u16string(509, u'a'));
    EXPECT_EQ(strings[1], u"\U0001F600b");
}

TEST(LanguageFileFormat, BytesThatAreNotUtf8AreWindows1250) {
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string text;
    };
    const Case cases[] = {
        {"UTF-8", "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87", u"Zażółć"},
        {"byte-order mark dropped", "\xEF\xBB\xBF;c", u";c"},
        {"four-byte UTF-8", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"Windows-1250 small letters", "\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF", u"ąćęłńóśźż"},
        {"Windows-1250 capitals", "\xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF", u"ĄĆĘŁŃÓŚŹŻ"},
        {"Windows-1250 punctuation", "\x84\x94\x96\x80", u"„”–€"},
        {"unassigned byte", "a\x81", u"a\uFFFD"},
        {"overlong UTF-8 read as Windows-1250", "\xC0\xAF", u"ŔŻ"},
        {"UTF-8 surrogate read as Windows-1250", "\xED\xA0\x80", u"í\u00A0\u20AC"},
        {"truncated UTF-8 read as Windows-1250", "x\xC5", u"xĹ"},
        {"beyond U+10FFFF read as Windows-1250", "\xF4\x90\x80\x80", u"ô\uFFFD\u20AC\u20AC"},
        {"long runs of ASCII between UTF-8",
         std::string(20, 'a') + "\xC5\xBC" + std::string(17, 'b') + "\xC3\xB3" + std::string(3, 'c'),
         std::u16string(20, u'a') + u"ż" + std::u16string(17, u'b') + u"ó" + u"ccc"},
        {"long runs of ASCII between Windows-1250",
         std::string(20, 'a') + "\xB9\xE6" + std::string(17, 'b') + "\xB3" + std::string(3, 'c'),
         std::u16string(20, u'a') + u"ąć" + std::u16string(17, u'b') + u"ł" + u"ccc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DecodeLanguageBytes(c.bytes), c.text);
    }
    // A sequence cut off by the end of the bytes is never completed from
    // whatever lies beyond them.
    const char cutOff[] = "x\xC5\xBC";
    EXPECT_EQ(DecodeLanguageBytes(std::string_view(cutOff, 2)), u"xĹ");
}

TEST_F(LanguageTest, Windows1250FileLoadsWithPolishLetters) {
    // The first line is a comment and gives no string. The Polish text is string 0 and the 183
    // numbered ones follow, so S0 is string 1 and S182 is string 183. The d is written as \x64
    // because a plain d would be taken into the hex escape before it.
    WriteFile("Language/default.lng", "; stary plik\n\xA3\xF3\x64\x9F \xBF\xF3\xB3ty\n" +
                                          NumberedStrings("S", kLanguageStringCount - 1));
    ASSERT_TRUE(Dlg().LoadLanguage());
    EXPECT_EQ(Dlg().LanguageString(0), u"Łódź żółty");
    EXPECT_EQ(Dlg().LanguageString(183), u"S182");
}

TEST_F(LanguageTest, OnlyExactly184StringsReplaceTheTable) {
    // A good table is loaded first, so that a refused file can be seen to leave the old strings in
    // place.
    WriteFile("Language/default.lng", NumberedStrings("A", kLanguageStringCount));
    ASSERT_TRUE(Dlg().LoadLanguage());

    // One string too few and one too many, 183 and 185: the count must match exactly, and a longer
    // file is not cut down to fit.
    for (const int count : {kLanguageStringCount - 1, kLanguageStringCount + 1}) {
        SCOPED_TRACE(count);
        WriteFile("Language/default.lng", NumberedStrings("B", count));
        EXPECT_FALSE(Dlg().LoadLanguage());
        EXPECT_EQ(Dlg().m_languageStrings.size(), static_cast<std::size_t>(kLanguageStringCount));
        EXPECT_EQ(Dlg().LanguageString(0), u"A0");
    }
    // A file far too large to be a language file is refused unread, even
    // when its strings are right.
    WriteFile("Language/default.lng", NumberedStrings("B", kLanguageStringCount) + ";" +
                                          std::string(kLanguageFileByteLimit, 'x') + "\n");
    EXPECT_FALSE(Dlg().LoadLanguage());
    EXPECT_EQ(Dlg().LanguageString(0), u"A0");
    // None of the refused files brought up a message box; the return value alone tells the caller.
    EXPECT_TRUE(Boxes().empty());
}

// With no earlier table to keep, a refused file leaves the table empty. LanguageString then has to
// give empty text even for 0 and 183, which are valid numbers in a full table.
TEST_F(LanguageTest, WrongCountAtStartLeavesNoTable) {
    WriteFile("Language/default.lng", NumberedStrings("B", kLanguageStringCount + 1));
    EXPECT_FALSE(Dlg().LoadLanguage());
    EXPECT_TRUE(Dlg().m_languageStrings.empty());
    for (const int number : {-1, 0, 183, 184}) EXPECT_EQ(Dlg().LanguageString(number), u"");
}

// Valid numbers run from 0 to 183. The tests on both sides, -1 and 184, must give empty text and
// not read outside the table.
TEST_F(LanguageTest, LanguageStringIsElementNOrEmpty) {
    WriteFile("Language/default.lng", NumberedStrings("S", kLanguageStringCount));
    ASSERT_TRUE(Dlg().LoadLanguage());
    EXPECT_EQ(Dlg().LanguageString(0), u"S0");
    EXPECT_EQ(Dlg().LanguageString(183), u"S183");
    EXPECT_EQ(Dlg().LanguageString(-1), u"");
    EXPECT_EQ(Dlg().LanguageString(184), u"");
}

TEST_F(LanguageTest, LoadingMakesTheProgramFolderCurrent) {
    WriteFile("Language/default.lng", NumberedStrings("S", kLanguageStringCount));
    // The file was written while the test folder was current. Leaving that folder now means the
    // load succeeds only if LoadLanguage goes by the folder given to the dialog.
    fs::current_path(m_previousFolder);
    ASSERT_TRUE(Dlg().LoadLanguage());
    // Compares the folders themselves and not their spelling, since the temporary folder may be
    // reached through a link.
    EXPECT_TRUE(fs::equivalent(fs::current_path(), m_folder));
}

TEST_F(LanguageTest, SettingsFileNamesTheLanguageOnlyWithAWholeHeader) {
    WriteFile("Language/default.lng", NumberedStrings("D", kLanguageStringCount));
    WriteFile("Language/other.lng", NumberedStrings("O", kLanguageStringCount));
    struct Case {
        std::size_t settingsSize;
        std::u16string languageFile;
        std::u16string string0;
    };
    // At 869 bytes the whole name is already in the file, yet the settings are ignored and the
    // default is used without a message. One byte more and the name counts; anything after byte
    // 870 makes no difference.
    const Case cases[] = {
        {869, u"default.lng", u"D0"},
        {870, u"other.lng", u"O0"},
        {4000, u"other.lng", u"O0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settingsSize);
        WriteSettings(u"other.lng", c.settingsSize);
        ASSERT_TRUE(Dlg().LoadLanguage());
        EXPECT_EQ(Dlg().m_languageFile, c.languageFile);
        EXPECT_EQ(Dlg().LanguageString(0), c.string0);
    }
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(LanguageTest, NameEndsAtItsZeroAndNeverPastTheField) {
    WriteFile("Language/default.lng", NumberedStrings("D", kLanguageStringCount));
    // The field is 32 units, or 64 bytes, from byte 292 to 355. The "tail" of the second case
    // starts at byte 356, right behind it, and must not become part of the name.
    const std::u16string longest(32, u'n');
    struct Case {
        std::u16string field;
        std::u16string name;
    };
    const Case cases[] = {
        // What a longer name left behind after the zero is not part of the name.
        {std::u16string(u"a.lng\0old.lng", 13), u"a.lng"},
        // 32 units with no zero, then more text right after the field.
        {longest + u"tail", longest},
    };
    for (const Case& c : cases) {
        WriteSettings(c.field, 870);
        // Neither named file exists, so each load falls back to the default and still succeeds.
        // The name that was read stays in m_languageFile, where it can be checked.
        ASSERT_TRUE(Dlg().LoadLanguage());
        EXPECT_EQ(Dlg().m_languageFile, c.name);
    }
}

TEST_F(LanguageTest, MissingFileWarnsThenUsesTheDefault) {
    WriteFile("Language/default.lng", NumberedStrings("D", kLanguageStringCount));
    WriteSettings(u"gone.lng", 870);
    ASSERT_TRUE(Dlg().LoadLanguage());
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text,
              u"Not found language file: gone.lng. Application use default language file.");
    EXPECT_EQ(Boxes()[0].caption, u"Error language file");
    EXPECT_EQ(Boxes()[0].icon, MessageIcon::Warning);
    EXPECT_EQ(Dlg().LanguageString(0), u"D0");
    // The name from the settings file is kept, although the strings in use come from the default
    // file.
    EXPECT_EQ(Dlg().m_languageFile, u"gone.lng");
}

TEST_F(LanguageTest, MissingDefaultAsWellIsAnError) {
    // The failure is one text with the full path, for the caller to show
    // once; a fallback to the default is news only when another file was asked for.
    const std::u16string missing =
        u"Not found default language file: " + (Dlg().ProgramFolder() / "Language" / "default.lng").u16string();
    for (const char16_t* asked : {u"gone.lng", u"default.lng"}) {
        WriteSettings(asked, 870);
        const std::size_t before = Boxes().size();
        EXPECT_FALSE(Dlg().LoadLanguage());
        EXPECT_EQ(Boxes().size() - before, std::u16string(asked) == u"gone.lng" ? 1u : 0u);
        EXPECT_EQ(Dlg().LanguageFailure().substr(0, missing.size()), missing);
        EXPECT_TRUE(Dlg().m_languageStrings.empty());
    }
}

TEST_F(LanguageTest, NamesThatLeaveTheLanguageFolderCountAsMissing) {
    WriteFile("Language/default.lng", NumberedStrings("D", kLanguageStringCount));
    // A valid file waits wherever each name would lead, so opening it at all
    // would show.
    const std::string valid = NumberedStrings("X", kLanguageStringCount);
    // Strings from these files start with X, so following any of the names would give X0 where the
    // test expects D0.
    WriteFile("x.lng", valid);
    WriteFile("Language/sub/x.lng", valid);
    WriteFile("Language/po\xC5\x82ish.lng", valid);
    // A folder whose name looks like a language file: being there is not enough, it has to be a
    // file.
    fs::create_directories("Language/folder.lng");
    const std::u16string names[] = {u"../x.lng", u"sub/x.lng", u"..", u"połish.lng", u"folder.lng",
                                    u""};
    for (const std::u16string& name : names) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        // The same dialog and platform serve every name, so without this the count of one box
        // would fail from the second name on.
        m_platform.ui.boxes.clear();
        WriteSettings(name, 870);
        ASSERT_TRUE(Dlg().LoadLanguage());
        EXPECT_EQ(Dlg().LanguageString(0), u"D0");
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].text, u"Not found language file: " + name +
                                       u". Application use default language file.");
    }
}

// A FIFO would hold an ordinary open for ever, at start-up before any window.
TEST_F(LanguageTest, FifosInPlaceOfTheSettingsOrALanguageFileAreNotWaitedOn) {
    WriteFile("Language/default.lng", NumberedStrings("D", kLanguageStringCount));
    // A settings file that cannot be read as a file is treated like none at all: the default
    // language loads and no box is shown.
    ASSERT_TRUE(settings_test::MakeFifo("config.cfg"));
    EXPECT_TRUE(settings_test::FinishesWithoutWaiting([&] { EXPECT_TRUE(Dlg().LoadLanguage()); }, "config.cfg"));
    EXPECT_EQ(Dlg().m_languageFile, u"default.lng");
    EXPECT_TRUE(Boxes().empty());

    // The FIFO has to go first. WriteSettings would otherwise open it for writing and wait for a
    // reader.
    fs::remove("config.cfg");
    WriteSettings(u"fifo.lng", 870);
    ASSERT_TRUE(settings_test::MakeFifo("Language/fifo.lng"));
    EXPECT_TRUE(
        settings_test::FinishesWithoutWaiting([&] { EXPECT_TRUE(Dlg().LoadLanguage()); }, "Language/fifo.lng"));
    EXPECT_EQ(Dlg().LanguageString(0), u"D0");
    // Unlike the settings file, a FIFO in place of a language file is reported. Its own message
    // comes first, then the usual one about the missing file.
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[0].text, u"The language file Language/fifo.lng is not a regular file and is not read.");
    EXPECT_EQ(Boxes()[1].text, u"Not found language file: fifo.lng. Application use default language file.");
}

TEST_F(LanguageTest, HelpFileFollowsTheLanguage) {
    WriteFile("Language/default.lng", NumberedStrings("D", kLanguageStringCount));
    WriteFile("Language/polish.lng", NumberedStrings("P", kLanguageStringCount));
    WriteFile("Language/other.lng", NumberedStrings("O", kLanguageStringCount));
    WriteFile("Help/Telvanta.html", "original");
    WriteFile("Help/Telvanta_pl.html", "polish help");
    WriteFile("Help/Telvanta_en.html", "english help");

    struct Step {
        std::u16string languageFile;
        const char* helpAfter;
    };
    // The order matters, because each step starts from the help file the step before left behind.
    // Loading the default after Polish shows that it copies nothing: the text is neither
    // "original" nor English.
    const Step steps[] = {
        {u"polish.lng", "polish help"},
        {u"default.lng", "polish help"},  // the default language leaves the copy in place
        {u"other.lng", "english help"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.languageFile.begin(), step.languageFile.end()));
        WriteSettings(step.languageFile, 870);
        ASSERT_TRUE(Dlg().LoadLanguage());
        EXPECT_EQ(ReadText("Help/Telvanta.html"), step.helpAfter);
    }

    // Without its copy the help file stays as it is.
    fs::remove("Help/Telvanta_pl.html");
    // The language itself still loads when its help copy is gone. The English text is what the
    // last step left in place.
    WriteSettings(u"polish.lng", 870);
    ASSERT_TRUE(Dlg().LoadLanguage());
    EXPECT_EQ(ReadText("Help/Telvanta.html"), "english help");
}

// --- The shipped language files -------------------------------------------

const char* const kShippedFiles[] = {"default.lng", "polish.lng"};

// Key and mouse event names among the strings, with the code each must give.
struct NamedString {
    // Index into the language table, counted from 0; code is what KeyNameToCode must return for
    // the text found there.
    int number;
    int32_t code;
};
// The numbers are not one unbroken run: 51, for one, is not in the list. A string moved within the
// language files needs its number changed here too.
const NamedString kNamedStrings[] = {
    {39, 1},    {40, 2},    {41, 4},    {42, 300},  {43, 301},  {44, 302},  {45, 303},
    {46, 304},  {47, 305},  {48, 306},  {49, 307},  {50, 308},  {52, 160},  {53, 161},
    {54, 162},  {55, 163},  {56, 164},  {57, 165},  {58, 38},   {59, 40},   {60, 37},
    {61, 39},   {161, 111}, {162, 106}, {163, 107}, {164, 109}, {165, 110},
};

// Fixed key names as the tables write them, which no language string may hide.
struct FixedName {
    std::u16string name;
    int32_t code;
};
// These names are the same in every language, so they are checked against each shipped table.
std::vector<FixedName> FixedNames() {
    std::vector<FixedName> names = {
        {u"Esc", 27},          {u"Tab", 9},           {u"CapsLock", 20},   {u"Shift", 16},
        {u"Ctrl", 17},         {u"Alt", 18},          {u"Space", 32},      {u"Backspace", 8},
        {u"PrintScreen", 44},  {u"ScrollLock", 145},  {u"Pause", 19},      {u"Insert", 45},
        {u"Delete", 46},       {u"Home", 36},         {u"End", 35},        {u"Page up", 33},
        {u"Page down", 34},    {u"Enter", 13},        {u"Windows key", 91},
        {u"Applications key", 93}, {u"NumLock", 144},
    };
    // F1 gives 112 and F12 gives 123. In the next line NumPad 0 gives 96 and NumPad 9 gives 105.
    for (int i = 1; i <= 12; ++i) names.push_back({Ascii("F" + std::to_string(i)), 111 + i});
    for (int i = 0; i <= 9; ++i) names.push_back({Ascii("NumPad " + std::to_string(i)), 96 + i});
    // For letters and digits the code is the character's own value, so A gives 65 and 0 gives 48.
    for (char c = 'A'; c <= 'Z'; ++c) names.push_back({std::u16string(1, c), c});
    for (char c = '0'; c <= '9'; ++c) names.push_back({std::u16string(1, c), c});
    return names;
}

// A failed read is recorded but does not stop the test, and the list may then be short. Callers
// must assert the size before they index into it.
std::vector<std::u16string> LoadShipped(const char* name) {
    std::vector<std::u16string> strings;
    EXPECT_TRUE(ReadLanguageFile(kShippedLanguageFolder / name, strings)) << name;
    return strings;
}

TEST(ShippedLanguageFiles, Have184StringsAndNoRemarkInsideAText) {
    for (const char* name : kShippedFiles) {
        SCOPED_TRACE(name);
        EXPECT_EQ(LoadShipped(name).size(), static_cast<std::size_t>(kLanguageStringCount));
        // A ";" inside a text would silently cut it, so look at the raw lines.
        std::u16string text;
        // Strict decoding has no fall-back to Windows-1250, so a shipped file saved in that code
        // page fails here, although the program itself could read it.
        ASSERT_TRUE(DecodeUtf8Strictly(ReadText(kShippedLanguageFolder / name), text));
        std::size_t start = 0;
        int line = 0;
        while (start < text.size()) {
            // A last line without a line feed gives npos, which is brought down to the end of the
            // text. The step to end + 1 below then ends the loop.
            const std::size_t end = std::min(text.find(u'\n', start), text.size());
            const std::u16string_view row = std::u16string_view(text).substr(start, end - start);
            ++line;
            // Comment lines may hold further semicolons. In any other row one would cut the text
            // short while the count stays at 184, so the size check above would not notice.
            if (!row.empty() && row.front() != u';') {
                EXPECT_EQ(row.find(u';'), std::u16string_view::npos) << "line " << line;
                EXPECT_EQ(row.find(u'\r'), std::u16string_view::npos) << "line " << line;
            }
            start = end + 1;
        }
    }
}

TEST_F(LanguageTest, ShippedFilesLoadThroughTheSettingsChoice) {
    for (const char* name : kShippedFiles) {
        fs::copy_file(kShippedLanguageFolder / name, fs::path("Language") / name);
    }
    for (const char* name : kShippedFiles) {
        SCOPED_TRACE(name);
        WriteSettings(Ascii(name), 870);
        EXPECT_TRUE(Dlg().LoadLanguage());
        EXPECT_EQ(Dlg().m_languageFile, Ascii(name));
        EXPECT_EQ(Dlg().m_languageStrings.size(), static_cast<std::size_t>(kLanguageStringCount));
    }
    // The test folder has no Help folder, so this also shows that a missing help file brings up no
    // message.
    EXPECT_TRUE(Boxes().empty());
}

TEST(ShippedLanguageFiles, DefaultHoldsTheProgramsOwnTexts) {
    struct Quoted {
        int number;
        std::u16string text;
    };
    // The numbers are table indexes and not line numbers in the file, as comment lines are not
    // counted. The & signs belong to the text and are compared too.
    const Quoted quoted[] = {
        {6, u"Add application"}, {7, u"&Name application:"}, {8, u"&Path:"}, {9, u"&OK"},
        {10, u"&Cancel"}, {12, u"&Remove"}, {18, u"Add/Remove application to remote control"},
        {19, u"&Add application..."}, {20, u"Added application"}, {21, u"&Remove"},
        {24, u"General options"}, {25, u"Miscellaneous"}, {26, u"R&un with system"},
        {27, u"&Start with run"}, {28, u"Mouse rate:"}, {29, u"Slow"}, {30, u"Fast"},
        {31, u"Co&mmunications port..."}, {32, u"&Keys..."}, {33, u"&Plug-ins..."},
        {34, u"Keys events"}, {35, u"Mouse events"}, {36, u"Delete event"}, {37, u"Keyboard"},
        {67, u"Keys options"}, {68, u"Select application:"}, {69, u"Phone key:"}, {73, u"Hide"},
        {74, u"&Apply"}, {75, u"&Default"}, {79, u"Plug-ins"}, {80, u"Loaded plug-ins"},
        {81, u"&Release selected plugin"}, {82, u"Release &all plugins"}, {83, u"&Load plugins"},
        {86, u"&Advanced >>"}, {87, u"Communications port options"}, {88, u"Port"}, {89, u"CO&M"},
        {90, u"&Transfer speed"}, {91, u"&Byte size"}, {92, u"5 bits"}, {93, u"6 bits"},
        {94, u"7 bits"}, {95, u"8 bits"}, {96, u"&Handshaking"}, {97, u"None"},
        {98, u"Hardware (RTS/CTS)"}, {99, u"Software (XON/XOFF)"}, {100, u"&Parity"},
        {101, u"No parity"}, {102, u"Even"}, {103, u"Odd"}, {104, u"Mark"}, {105, u"Space"},
        {106, u"&Stop bits"}, {107, u"1 bit stop"}, {108, u"1.5 bits stop"}, {109, u"2 bits stop"},
        {122, u"&Telvanta"}, {123, u"&Options"}, {124, u"&Help"}, {125, u"Remote control"},
        {126, u"&Start"}, {127, u"S&top"}, {128, u"E&xit"}, {130, u"Communications port..."},
        {133, u"&Add/Remove application..."}, {146, u"&Language file:"}, {147, u"&Close"},
        {151, u"Sk&ins..."}, {153, u"&Change name"}, {158, u"About"},
        {159, u"Sho&w shutdown message"}, {160, u"&Help"}, {166, u"&Hide message"}, {167, u"&Shutdown abort"},
        {168, u"&Fluidity mouse move"},
    };
    const std::vector<std::u16string> strings = LoadShipped("default.lng");
    ASSERT_EQ(strings.size(), static_cast<std::size_t>(kLanguageStringCount));
    for (const Quoted& q : quoted) {
        EXPECT_EQ(strings[static_cast<std::size_t>(q.number)], q.text) << "string " << q.number;
    }
}

// KeyNameToCode is given the whole table, so an unrelated text can equal a key name. String 105 of
// the default file is "Space", a parity setting, and the key name Space must still give 32.
TEST(ShippedLanguageFiles, EventNamesConvertToTheirOwnCodesAndHideNoFixedKey) {
    for (const char* name : kShippedFiles) {
        SCOPED_TRACE(name);
        const std::vector<std::u16string> strings = LoadShipped(name);
        ASSERT_EQ(strings.size(), static_cast<std::size_t>(kLanguageStringCount));
        for (const NamedString& named : kNamedStrings) {
            const std::u16string& text = strings[static_cast<std::size_t>(named.number)];
            // A name field holds 19 characters; a longer name would be cut on a language change.
            EXPECT_LE(text.size(), 19u) << "string " << named.number;
            EXPECT_EQ(KeyNameToCode(text, strings), named.code) << "string " << named.number;
        }
        for (const FixedName& fixed : FixedNames()) {
            EXPECT_EQ(KeyNameToCode(fixed.name, strings), fixed.code)
                << std::string(fixed.name.begin(), fixed.name.end());
        }
    }
}

TEST(ShippedLanguageFiles, PolishIsATranslationWithTheSamePlaceholders) {
    const std::vector<std::u16string> english = LoadShipped("default.lng");
    const std::vector<std::u16string> polish = LoadShipped("polish.lng");
    ASSERT_EQ(english.size(), polish.size());
    std::u16string all;
    for (std::size_t i = 0; i < english.size(); ++i) {
        // The texts are used as formats: a placeholder lost or added in the
        // translation would show garbage or read an argument that is not there.
        for (const char16_t* placeholder : {u"%d", u"%s"}) {
            // Each placeholder is counted on its own, so a %d turned into a %s fails both
            // comparisons, even though the total is the same.
            const auto count = [placeholder](const std::u16string& text) {
                int n = 0;
                for (std::size_t at = text.find(placeholder); at != std::u16string::npos;
                     at = text.find(placeholder, at + 1))
                    ++n;
                return n;
            };
            EXPECT_EQ(count(english[i]), count(polish[i])) << "string " << i;
        }
        // The texts are joined because a letter may turn up in any of them; no single string has
        // to hold them all.
        all += polish[i];
    }
    // Finding these letters shows that the file is not a copy of the English one and that its
    // bytes were decoded to the right characters. A missing letter is printed as its number.
    for (const char16_t letter : std::u16string(u"ąćęłńóśźżŚ")) {
        EXPECT_NE(all.find(letter), std::u16string::npos) << static_cast<int>(letter);
    }
    EXPECT_EQ(polish[24], u"Opcje ogólne");
}

}  // namespace
