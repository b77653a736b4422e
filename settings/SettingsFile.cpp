#include "settings/SettingsFile.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/TelvantaDlg.h"
#include "core/TextCodec.h"
#include "base/ProgramFiles.h"
#include "settings/KeyTable.h"
#include "settings/KeysOptions.h"
#include "settings/OptionModels.h"

namespace {

// Header fields.
constexpr std::size_t kMagicOffset = 0;
constexpr std::size_t kMagicUnits = 11;
constexpr std::u16string_view kMagic = u"TVKSetting";
constexpr std::size_t kMajorVersionOffset = 22;
constexpr std::size_t kMinorVersionOffset = 23;
constexpr uint8_t kMajorVersion = 1;
constexpr uint8_t kMinorVersion = 0;
constexpr std::size_t kRunWithSystemOffset = 24;
constexpr std::size_t kStartWithRunOffset = 25;
constexpr std::size_t kShowShutdownMessageOffset = 26;
constexpr std::size_t kFluidMouseMoveOffset = 27;
constexpr std::size_t kMouseRateOffset = 28;
constexpr std::size_t kKnownPortsOffset = 29;
constexpr std::size_t kKnownPortSlots = 256;
constexpr std::size_t kPortNumberOffset = 285;
constexpr std::size_t kBaudIndexOffset = 286;
constexpr std::size_t kByteSizeIndexOffset = 287;
constexpr std::size_t kParityIndexOffset = 288;
constexpr std::size_t kStopBitsIndexOffset = 289;
constexpr std::size_t kHandshakingOffset = 290;
constexpr std::size_t kPortSearchOffset = 291;
constexpr std::size_t kLanguageFileOffset = 292;
constexpr std::size_t kLanguageFileUnits = 32;
constexpr std::size_t kSkinFolderOffset = 356;
constexpr std::size_t kSkinFolderUnits = 256;
constexpr std::size_t kAppCountOffset = 868;

// The system tables: the second one first, as in the key-table files.
constexpr std::size_t kSystemKeyTexts2Offset = 870;
constexpr std::size_t kSystemKeyTextsOffset = 5334;

// An application record, from its own start.
constexpr std::size_t kAppIdOffset = 0;
constexpr std::size_t kAppPathOffset = 4;
constexpr std::size_t kAppPathUnits = 256;
constexpr std::size_t kAppNameOffset = 516;
constexpr std::size_t kAppNameUnits = 32;
constexpr std::size_t kAppKeyTexts2Offset = 580;
constexpr std::size_t kAppKeyTextsOffset = 5044;

// The mouse-rate slider's range; the slider cannot hold anything else.
constexpr int kMinMouseRate = 1;
constexpr int kMaxMouseRate = 8;

constexpr std::size_t kLargestFile =
    CSettingsFile::kFixedSize + CSettingsFile::kMaxStoredApps * CSettingsFile::kAppRecordSize;

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Fields at offsets

uint8_t LowByte(int value) { return static_cast<uint8_t>(value & 0xFF); }

void PutInt32(Bytes& bytes, std::size_t offset, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
}

int32_t GetInt32(const Bytes& bytes, std::size_t offset) {
    uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
    return static_cast<int32_t>(bits);
}

// The text up to its first zero, cut so that the field keeps room for the
// terminating zero; the units after it stay zero.
void PutText(Bytes& bytes, std::size_t offset, std::size_t units, std::u16string_view text) {
    text = text.substr(0, text.find(u'\0'));
    text = text.substr(0, units - 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        bytes[offset + 2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
        bytes[offset + 2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
}

// Up to the first zero; a field with no zero in it is read whole, and never
// beyond. A field that the end of the file cuts gives the whole units it
// still holds.
std::u16string GetText(const Bytes& bytes, std::size_t offset, std::size_t units) {
    std::u16string text;
    const std::size_t held = offset < bytes.size() ? (bytes.size() - offset) / 2 : 0;
    for (std::size_t i = 0; i < std::min(units, held); ++i) {
        const auto unit = static_cast<char16_t>(bytes[offset + 2 * i] | (bytes[offset + 2 * i + 1] << 8));
        if (unit == u'\0') break;
        text.push_back(unit);
    }
    return text;
}

std::u16string CutText(std::u16string_view text, std::size_t maxLength) {
    text = text.substr(0, text.find(u'\0'));
    return std::u16string(text.substr(0, maxLength));
}

void PutTable(Bytes& bytes, std::size_t offset, const KeyTextTable& table) {
    WriteKeyTextTable(table, std::span<uint8_t>(bytes).subspan(offset).first<kKeyTextTableSize>());
}

// Whether the file holds any of the field at `offset`.
bool Reaches(const Bytes& bytes, std::size_t offset) { return offset < bytes.size(); }

// A file that ends early holds only some fields; the others are not read.
bool Holds(const Bytes& bytes, std::size_t offset, std::size_t size) {
    return offset <= bytes.size() && size <= bytes.size() - offset;
}

// Reads a text table into `table` record by record and field by field, as
// far as the file goes: an entry or field the file does not reach keeps
// what it held, and a field the end of the file cuts keeps the units read.
void TakeTable(const Bytes& bytes, std::size_t offset, KeyTextTable& table) {
    if (Holds(bytes, offset, kKeyTextTableSize)) {
        table = ReadKeyTextTable(std::span<const uint8_t>(bytes).subspan(offset).first<kKeyTextTableSize>());
        return;
    }
    for (std::size_t entry = 0; entry < kKeyCount; ++entry) {
        const std::size_t at = offset + entry * kKeyTextSize;
        KeyText& key = table[entry];
        for (int number = 1; number <= 3; ++number) {
            const std::size_t field = at + kKeyNameOffsets[number - 1];
            if (Reaches(bytes, field)) key.SetKeyName(number, GetText(bytes, field, kKeyNameUnits));
        }
        const std::size_t description = at + kKeyDescriptionOffset;
        if (Reaches(bytes, description)) {
            key.SetDescription(GetText(bytes, description, kKeyDescriptionUnits));
        }
    }
}

// ---------------------------------------------------------------------------
// Texts of the options

std::u16string DefaultSkinFolder(const std::filesystem::path& programFolder) {
    return Utf8ToUtf16((programFolder / "Skins" / "default" / "").string());
}

// ---------------------------------------------------------------------------
// Writing

// The COM numbers the search is trying now, or else the ones the file gave.
std::vector<uint8_t> KnownPortsToStore(const CTelvantaDlg& dlg) {
    if (dlg.m_candidatePorts.empty()) return dlg.m_knownPorts;
    std::vector<uint8_t> numbers;
    for (const auto& candidate : dlg.m_candidatePorts) numbers.push_back(LowByte(candidate->GetPortNumber()));
    return numbers;
}

void PutKnownPorts(Bytes& bytes, const std::vector<uint8_t>& numbers) {
    std::size_t slot = 0;
    for (const uint8_t number : numbers) {
        if (slot == kKnownPortSlots) break;
        // A zero byte is an empty slot: it would store nothing.
        if (number == 0) continue;
        bytes[kKnownPortsOffset + slot++] = number;
    }
}

void PutHeader(Bytes& bytes, const CTelvantaDlg& dlg, std::u16string_view languageFile,
               std::size_t appCount) {
    const GeneralOptions& general = dlg.m_generalOptions;
    const PortOptions& port = dlg.m_portOptions;
    PutText(bytes, kMagicOffset, kMagicUnits, kMagic);
    bytes[kMajorVersionOffset] = kMajorVersion;
    bytes[kMinorVersionOffset] = kMinorVersion;
    bytes[kRunWithSystemOffset] = general.runWithSystem ? 1 : 0;
    bytes[kStartWithRunOffset] = general.startWithRun ? 1 : 0;
    bytes[kShowShutdownMessageOffset] = general.showShutdownMessage ? 1 : 0;
    bytes[kFluidMouseMoveOffset] = general.fluidMouseMove ? 1 : 0;
    bytes[kMouseRateOffset] = LowByte(general.mouseRate);
    PutKnownPorts(bytes, KnownPortsToStore(dlg));
    bytes[kPortNumberOffset] = LowByte(PortNumberFromText(port.portNumberText));
    bytes[kBaudIndexOffset] = LowByte(port.baudIndex);
    bytes[kByteSizeIndexOffset] = LowByte(port.byteSizeIndex);
    bytes[kParityIndexOffset] = LowByte(port.parityIndex);
    bytes[kStopBitsIndexOffset] = LowByte(port.stopBitsIndex);
    bytes[kHandshakingOffset] = LowByte(port.handshaking);
    // A search still running asks for one at the next start; once the phone
    // has been found, the file keeps the port it was found on.
    bytes[kPortSearchOffset] = dlg.m_bSearching ? 1 : 0;
    PutText(bytes, kLanguageFileOffset, kLanguageFileUnits, languageFile);
    PutText(bytes, kSkinFolderOffset, kSkinFolderUnits, general.skinFolder);
    bytes[kAppCountOffset] = static_cast<uint8_t>(appCount);
}

void PutApp(Bytes& bytes, std::size_t offset, const CAppEntry& app) {
    PutInt32(bytes, offset + kAppIdOffset, app.id);
    PutText(bytes, offset + kAppPathOffset, kAppPathUnits, app.path);
    PutText(bytes, offset + kAppNameOffset, kAppNameUnits, app.name);
    PutTable(bytes, offset + kAppKeyTexts2Offset, app.keyTexts2);
    PutTable(bytes, offset + kAppKeyTextsOffset, app.keyTexts);
}

Bytes BuildFile(const CTelvantaDlg& dlg, std::u16string_view languageFile) {
    const std::size_t appCount = std::min(dlg.m_apps.size(), CSettingsFile::kMaxStoredApps);
    Bytes bytes(CSettingsFile::kFixedSize + appCount * CSettingsFile::kAppRecordSize, 0);
    PutHeader(bytes, dlg, languageFile, appCount);
    PutTable(bytes, kSystemKeyTexts2Offset, dlg.m_systemKeyTexts2);
    PutTable(bytes, kSystemKeyTextsOffset, dlg.m_systemKeyTexts);
    for (std::size_t i = 0; i < appCount; ++i) {
        PutApp(bytes, CSettingsFile::kFixedSize + i * CSettingsFile::kAppRecordSize, *dlg.m_apps[i]);
    }
    return bytes;
}

// Every text table a language change may rewrite (the owners' and the Keys
// options' unsaved ones), so a save that fails can put them back as they were.
struct TextTablesCopy {
    std::vector<KeyTextTable> owners;
    std::array<KeyTextTable, 2> workingTables;
    std::array<KeyTextTable, 2> keyListRows;
};

TextTablesCopy CopyTextTables(const CTelvantaDlg& dlg) {
    TextTablesCopy copy;
    copy.owners.reserve(2 + 2 * dlg.m_apps.size());
    copy.owners.push_back(dlg.m_systemKeyTexts);
    copy.owners.push_back(dlg.m_systemKeyTexts2);
    for (const auto& app : dlg.m_apps) {
        copy.owners.push_back(app->keyTexts);
        copy.owners.push_back(app->keyTexts2);
    }
    copy.workingTables = dlg.m_keysOptions.workingTables;
    copy.keyListRows = dlg.m_keysOptions.keyListRows;
    return copy;
}

void PutBackTextTables(CTelvantaDlg& dlg, const TextTablesCopy& copy) {
    dlg.m_keysOptions.workingTables = copy.workingTables;
    dlg.m_keysOptions.keyListRows = copy.keyListRows;
    const std::vector<KeyTextTable>& tables = copy.owners;
    if (tables.size() != 2 + 2 * dlg.m_apps.size()) return;
    dlg.m_systemKeyTexts = tables[0];
    dlg.m_systemKeyTexts2 = tables[1];
    for (std::size_t i = 0; i < dlg.m_apps.size(); ++i) {
        dlg.m_apps[i]->keyTexts = tables[2 + 2 * i];
        dlg.m_apps[i]->keyTexts2 = tables[3 + 2 * i];
    }
}

// Key names are carried over by their string numbers, so the stored tables
// keep converting to the same codes in the new language.
void ChangeLanguage(CTelvantaDlg& dlg) {
    dlg.RememberKeyNameIndices();
    if (!dlg.LoadLanguage()) {
        dlg.m_keyNameRecords.clear();
        dlg.m_keysOptionsNameRecords.clear();
    } else {
        dlg.RestoreKeyNameIndices();
        dlg.ApplyLanguageTexts();
    }
    // The Keys options' rows were carried over with the stored tables.
    CKeysOptions(dlg).ShowChanges();
}

// ---------------------------------------------------------------------------
// Reading

// Why a file is not read as our settings, in words for the user; empty for
// a file that is.
std::u16string HeaderProblem(const Bytes& bytes) {
    if (!Holds(bytes, 0, CSettingsFile::kHeaderSize)) {
        return u"it holds only " + Utf8ToUtf16(std::to_string(bytes.size())) + u" bytes";
    }
    if (GetText(bytes, kMagicOffset, kMagicUnits) != kMagic) return u"it is not a settings file of Telvanta";
    if (bytes[kMajorVersionOffset] != kMajorVersion || bytes[kMinorVersionOffset] != kMinorVersion) {
        return u"its version " + Utf8ToUtf16(std::to_string(bytes[kMajorVersionOffset])) + u"." +
               Utf8ToUtf16(std::to_string(bytes[kMinorVersionOffset])) + u" is not known";
    }
    return {};
}

void TakeKnownPorts(CTelvantaDlg& dlg, const Bytes& bytes) {
    dlg.m_portOptions.comList.clear();
    dlg.m_knownPorts.clear();
    for (std::size_t slot = 0; slot < kKnownPortSlots; ++slot) {
        const uint8_t number = bytes[kKnownPortsOffset + slot];
        if (number == 0) continue;
        dlg.m_portOptions.comList.push_back(number);
        dlg.m_knownPorts.push_back(number);
    }
}

void TakeSystemTables(CTelvantaDlg& dlg, const Bytes& bytes) {
    TakeTable(bytes, kSystemKeyTexts2Offset, dlg.m_systemKeyTexts2);
    TakeTable(bytes, kSystemKeyTextsOffset, dlg.m_systemKeyTexts);
}

// Every announced record makes an entry; the fields the file still holds
// are filled in, the others stay empty.
std::unique_ptr<CAppEntry> TakeApp(const Bytes& bytes, std::size_t offset,
                                   const std::vector<std::u16string>& languageStrings) {
    auto app = std::make_unique<CAppEntry>();
    if (Holds(bytes, offset + kAppIdOffset, 4)) app->id = GetInt32(bytes, offset + kAppIdOffset);
    if (Reaches(bytes, offset + kAppPathOffset)) {
        app->SetPath(GetText(bytes, offset + kAppPathOffset, kAppPathUnits));
    }
    if (Reaches(bytes, offset + kAppNameOffset)) {
        app->SetName(GetText(bytes, offset + kAppNameOffset, kAppNameUnits));
    }
    TakeTable(bytes, offset + kAppKeyTexts2Offset, app->keyTexts2);
    TakeTable(bytes, offset + kAppKeyTextsOffset, app->keyTexts);
    CompileKeyTable(app->keyTexts, app->keys, languageStrings);
    CompileKeyTable(app->keyTexts2, app->keys2, languageStrings);
    return app;
}

void TakeApps(CTelvantaDlg& dlg, const Bytes& bytes) {
    const std::size_t count = bytes[kAppCountOffset];
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t offset = CSettingsFile::kFixedSize + i * CSettingsFile::kAppRecordSize;
        dlg.m_apps.push_back(TakeApp(bytes, offset, dlg.m_languageStrings));
    }
}

void TakeOptions(CTelvantaDlg& dlg, const Bytes& bytes) {
    GeneralOptions& general = dlg.m_generalOptions;
    general.runWithSystem = bytes[kRunWithSystemOffset] != 0;
    general.startWithRun = bytes[kStartWithRunOffset] != 0;
    general.showShutdownMessage = bytes[kShowShutdownMessageOffset] != 0;
    general.fluidMouseMove = bytes[kFluidMouseMoveOffset] != 0;
    general.mouseRate = std::clamp<int>(bytes[kMouseRateOffset], kMinMouseRate, kMaxMouseRate);
    general.languageFile = dlg.m_languageFile;

    PortOptions& port = dlg.m_portOptions;
    port.portNumberText = PortNumberText(bytes[kPortNumberOffset]);
    dlg.m_nPortNumber = bytes[kPortNumberOffset];
    port.baudIndex = bytes[kBaudIndexOffset];
    port.byteSizeIndex = bytes[kByteSizeIndexOffset];
    port.parityIndex = bytes[kParityIndexOffset];
    port.stopBitsIndex = bytes[kStopBitsIndexOffset];
    port.handshaking = bytes[kHandshakingOffset];
}

void ConfigureCurrentPort(CTelvantaDlg& dlg) {
    if (dlg.m_pCurrentPort == nullptr) return;
    const PortOptions& port = dlg.m_portOptions;
    dlg.m_pCurrentPort->Configure(PortNumberFromText(port.portNumberText), port.baudIndex,
                                  port.byteSizeIndex, port.parityIndex, port.stopBitsIndex,
                                  port.handshaking);
}

// The phone keys do what the system's tables now say. The Keys options,
// which may be open on any owner, follow the owners just read (an
// application's tables were compiled as it was read).
void FollowReadTables(CTelvantaDlg& dlg) {
    CompileKeyTable(dlg.m_systemKeyTexts, dlg.m_systemKeys, dlg.m_languageStrings);
    CompileKeyTable(dlg.m_systemKeyTexts2, dlg.m_systemKeys2, dlg.m_languageStrings);
    CKeysOptions(dlg).OwnersReread();
}

}  // namespace

CSettingsFile::CSettingsFile(IFileReplacer& files, IAutostart& autostart)
    : m_files(files), m_autostart(autostart) {}

bool CSettingsFile::WriteSettings(CTelvantaDlg& dlg) {
    // The name as the file will hold it, which is what the reload reads.
    const std::u16string languageFile = CutText(dlg.m_generalOptions.languageFile, kLanguageFileUnits - 1);
    // The name as the options hold it against the one in use, uncut: a name
    // read from a field of 32 units without a zero is longer than any name
    // written, and comparing the cut form would see a change on every save.
    const bool bLanguageChanged = dlg.m_generalOptions.languageFile != dlg.m_languageFile;

    // The tables are stored with their names in the language being chosen.
    // A save that fails changes nothing, so the names go back then: the
    // language in force still has to convert them.
    const TextTablesCopy tablesBefore = CopyTextTables(dlg);
    dlg.SetProgramFolder();
    dlg.TranslateKeyNames(languageFile);
    dlg.SetProgramFolder();

    const Bytes bytes = BuildFile(dlg, languageFile);
    m_lastWriteError.clear();
    if (!m_files.ReplaceFile(dlg.ProgramFolder() / kFileName, bytes)) {
        PutBackTextTables(dlg, tablesBefore);
        m_lastWriteError = m_files.LastError();
        if (m_lastWriteError.empty()) m_lastWriteError = (dlg.ProgramFolder() / kFileName).string() + " cannot be written";
        return false;
    }

    UpdateAutostart(dlg);
    if (!dlg.m_generalOptions.showShutdownMessage) dlg.Platform().ui.HideMessage();
    if (bLanguageChanged) ChangeLanguage(dlg);
    return true;
}

void CSettingsFile::ReadSettings(CTelvantaDlg& dlg) {
    // Window handles and icons go with the entries; they are found again
    // when next asked for.
    while (!dlg.m_apps.empty()) dlg.m_apps.pop_back();
    dlg.m_bAutoSearch = false;

    const std::filesystem::path path = dlg.ProgramFolder() / kFileName;
    if (!m_bLeftoversRemoved) {
        m_files.RemoveLeftovers(path);
        m_bLeftoversRemoved = true;
    }
    Bytes bytes;
    // Nothing past the largest file the layout allows can be meant, so no
    // more is read.
    const FileReadResult read = ReadRegularFile(path, kLargestFile, bytes);
    if (read != FileReadResult::Read) {
        // A missing file is a new installation, which is no news.
        if (read == FileReadResult::NotRegular) {
            Tell(dlg, Utf8ToUtf16(path.string()) + u" is not a regular file and is not read; the settings are "
                                                  u"the defaults.");
        } else if (read == FileReadResult::Failed) {
            Tell(dlg, u"The settings file " + Utf8ToUtf16(path.string()) +
                          u" cannot be read; the settings are the defaults, and the next save replaces it.");
        }
        ApplySettingDefaults(dlg);
        return;
    }
    if (const std::u16string problem = HeaderProblem(bytes); !problem.empty()) {
        KeepDamagedFile(dlg, path, bytes, problem);
        ApplySettingDefaults(dlg);
        return;
    }
    m_lastToldProblem.clear();

    dlg.m_bAutoSearch = bytes[kPortSearchOffset] != 0;
    dlg.m_languageFile = GetText(bytes, kLanguageFileOffset, kLanguageFileUnits);
    dlg.m_generalOptions.skinFolder = GetText(bytes, kSkinFolderOffset, kSkinFolderUnits);
    TakeKnownPorts(dlg, bytes);
    TakeSystemTables(dlg, bytes);
    TakeApps(dlg, bytes);
    FollowReadTables(dlg);
    TakeOptions(dlg, bytes);
    ConfigureCurrentPort(dlg);
}

void CSettingsFile::ApplySettingDefaults(CTelvantaDlg& dlg) {
    FollowReadTables(dlg);
    dlg.m_generalOptions.languageFile = dlg.m_languageFile;
    dlg.m_generalOptions.skinFolder = DefaultSkinFolder(dlg.ProgramFolder());
    dlg.m_bAutoSearch = true;
}

void CSettingsFile::KeepDamagedFile(CTelvantaDlg& dlg, const std::filesystem::path& path, const Bytes& bytes,
                                    const std::u16string& problem) {
    // The next save would replace the file; a copy keeps what a user or a
    // later version might still recover from it. The copy with these very
    // bytes is kept only once, and the user hears of it then.
    std::filesystem::path copy = path;
    copy += kDamagedCopySuffix;
    bool bWritten = false;
    copy = KeepNumberedCopy(copy, bytes, bWritten);
    const std::u16string name = Utf8ToUtf16(path.string());
    if (copy.empty()) {
        Tell(dlg, u"The settings file " + name + u" cannot be read (" + problem +
                      u"), and no copy of it could be kept; the settings are the defaults, and the next save "
                      u"replaces it.");
    } else if (bWritten) {
        Tell(dlg, u"The settings file " + name + u" cannot be read (" + problem + u"). It has been kept as " +
                      Utf8ToUtf16(copy.string()) + u"; the settings are the defaults.");
    }
}

void CSettingsFile::Tell(CTelvantaDlg& dlg, const std::u16string& text) {
    // The file is read again each time an options dialog opens; one box
    // for one state of the file is enough.
    if (text == m_lastToldProblem) return;
    m_lastToldProblem = text;
    dlg.Platform().ui.ShowMessageBox(text, u"Settings file", MessageIcon::Warning, MessageButtons::Ok);
}

void CSettingsFile::UpdateAutostart(const CTelvantaDlg& dlg) {
    // A refusal is not the user's concern here: the option just has no effect.
    (void)m_autostart.SetAutostart(dlg.m_generalOptions.runWithSystem, dlg.ProgramFolder());
}
