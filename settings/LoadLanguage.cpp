// Choosing, loading and looking up the language table.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/TelvantaDlg.h"
#include "base/ProgramFiles.h"
#include "settings/LanguageFile.h"

namespace {

const std::u16string kDefaultLanguageFile = u"default.lng";
const char* const kSettingsFile = "config.cfg";

// The settings file's header holds the language file name; a file too short
// to hold the whole header is not trusted for it.
constexpr std::size_t kSettingsHeaderSize = 870;
constexpr std::size_t kLanguageNameOffset = 292;
constexpr std::size_t kLanguageNameUnits = 32;

const char* const kHelpFile = "Help/Telvanta.html";
const char* const kPolishHelpCopy = "Help/Telvanta_pl.html";
const char* const kEnglishHelpCopy = "Help/Telvanta_en.html";

const std::u16string kLanguageErrorCaption = u"Error language file";

uint16_t ReadU16Le(const std::array<char, kSettingsHeaderSize>& bytes, std::size_t offset) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) |
                                 (static_cast<uint8_t>(bytes[offset + 1]) << 8));
}

// The UTF-16LE name field of the settings header, up to its first zero and
// never past its 32 units.
std::u16string ReadLanguageNameField(const std::array<char, kSettingsHeaderSize>& header) {
    std::u16string name;
    for (std::size_t i = 0; i < kLanguageNameUnits; ++i) {
        const char16_t unit = ReadU16Le(header, kLanguageNameOffset + 2 * i);
        if (unit == 0) break;
        name.push_back(unit);
    }
    return name;
}

// Read without waiting: a FIFO in the settings file's place gives the
// default name, and reading the settings says what is wrong with it.
std::u16string PeekLanguageFileName() {
    std::vector<uint8_t> bytes;
    if (ReadRegularFile(kSettingsFile, kSettingsHeaderSize, bytes) != FileReadResult::Read ||
        bytes.size() < kSettingsHeaderSize) {
        return kDefaultLanguageFile;
    }
    std::array<char, kSettingsHeaderSize> header{};
    std::copy(bytes.begin(), bytes.end(), header.begin());
    return ReadLanguageNameField(header);
}

// The name comes from a file anyone can edit and is joined to "Language/":
// only a plain printable ASCII file name may be opened, so no name reaches
// outside that folder.
bool IsPlainLanguageFileName(const std::u16string& name) {
    if (name.find(u"..") != std::u16string::npos) return false;
    for (const char16_t unit : name) {
        if (unit < 0x20 || unit > 0x7E || unit == u'/') return false;
    }
    return true;
}

std::filesystem::path LanguagePath(const std::u16string& name) {
    std::string narrow;
    for (const char16_t unit : name) narrow.push_back(static_cast<char>(unit));
    return std::filesystem::path("Language") / narrow;
}

// The help file follows the language: a language copy, when there is one,
// replaces it; the default language leaves whatever copy is in place.
void SelectHelpCopy(const std::u16string& languageFile) {
    if (languageFile == kDefaultLanguageFile) return;
    const char* const copy = languageFile == u"polish.lng" ? kPolishHelpCopy : kEnglishHelpCopy;
    // Read and written without ever waiting on a FIFO or writing through a
    // link in either place; a page that cannot be copied leaves the old one.
    constexpr std::size_t kLargestHelpPage = 64u * 1024 * 1024;
    std::vector<uint8_t> page;
    if (ReadRegularFile(copy, kLargestHelpPage, page) != FileReadResult::Read) return;
    (void)ReplaceFileWhole(kHelpFile, page);
}

bool ReadNamedLanguageFile(const std::u16string& name, std::vector<std::u16string>& strings) {
    return IsPlainLanguageFileName(name) && ReadLanguageFile(LanguagePath(name), strings);
}

// A FIFO or a device under a language file's name is refused, not waited
// on; it is named, as the user could not tell why a file that is there is
// "not found". (A folder of that name is plain enough.)
void TellIfNotRegular(IUserInterface& ui, const std::u16string& name) {
    if (!IsPlainLanguageFileName(name)) return;
    const std::filesystem::path path = LanguagePath(name);
    std::error_code error;
    if (!IsPresentButNotRegular(path) || std::filesystem::is_directory(path, error)) return;
    ui.ShowMessageBox(u"The language file Language/" + name + u" is not a regular file and is not read.",
                      kLanguageErrorCaption, MessageIcon::Warning, MessageButtons::Ok);
}

}  // namespace

void CTelvantaDlg::SetProgramFolder() {
    // Every relative file name of the program is relative to its folder. A
    // folder that cannot be entered shows up as files that cannot be opened.
    std::error_code error;
    std::filesystem::current_path(m_programFolder, error);
}

bool CTelvantaDlg::LoadLanguage() {
    SetProgramFolder();
    m_languageFile = PeekLanguageFileName();
    SelectHelpCopy(m_languageFile);

    std::vector<std::u16string> strings;
    m_languageFailure.clear();
    if (!ReadNamedLanguageFile(m_languageFile, strings)) {
        TellIfNotRegular(m_platform.ui, m_languageFile);
        // Falling back to the default file is news only when another one
        // was asked for; when the default itself is missing, the one
        // message below says so.
        if (m_languageFile != kDefaultLanguageFile) {
            const std::u16string warning = u"Not found language file: " + m_languageFile +
                                           u". Application use default language file.";
            m_platform.ui.ShowMessageBox(warning, kLanguageErrorCaption, MessageIcon::Warning,
                                         MessageButtons::Ok);
        }
        if (!ReadLanguageFile(LanguagePath(kDefaultLanguageFile), strings)) {
            if (m_languageFile != kDefaultLanguageFile) TellIfNotRegular(m_platform.ui, kDefaultLanguageFile);
            // Where it was looked for, in full, and what helps: the caller
            // shows it once (a box, and standard error).
            const std::filesystem::path missing = m_programFolder / LanguagePath(kDefaultLanguageFile);
            m_languageFailure = u"Not found default language file: " + missing.u16string() +
                                u"\nThe program folder " + m_programFolder.u16string() +
                                u" needs the Language folder of the program (start Telvanta "
                                u"without --folder, or copy the built program folder there).";
            return false;
        }
    }
    // A file with any other count would put texts under the wrong numbers;
    // the table in use stays.
    if (strings.size() != static_cast<std::size_t>(kLanguageStringCount)) return false;
    m_languageStrings = std::move(strings);
    return true;
}

const std::u16string& CTelvantaDlg::LanguageString(int number) const {
    static const std::u16string kNoString;
    const std::size_t index = static_cast<std::size_t>(number);
    if (number < 0 || index >= m_languageStrings.size()) return kNoString;
    return m_languageStrings[index];
}
