/*
 * Loads plug-in libraries from the program's "plugin" folder and carries the phone's commands to
 * them. Loading scans the folder, skips libraries with a recorded crash at the first load, and
 * fills two lists, m_entries and m_records, in which one index means the same plug-in.
 * ExecuteCommandForPlug first makes sure the plug-in's outside application has a window, then asks
 * the plug-in through AccessPlugin and turns the answer into frames for the phone. Both the dialog
 * and the libraries object are needed for this, so the public calls that use the dialog test it
 * first.
 */
#include "plugins/PluginManager.h"

#include <algorithm>
#include <string_view>

#include "core/TelvantaDlg.h"
#include "core/TextCodec.h"
#include "plugins/PluginReplies.h"

namespace {

// Language strings of the load messages.
constexpr int kStringCannotLoad = 110;
constexpr int kStringCannotLoadCaption = 111;
constexpr int kStringDuplicateId = 112;
constexpr int kStringDuplicateIdCaption = 113;

// What the phone asks the media-player plug-in for.
constexpr uint8_t kCommandVolume = 14;
constexpr uint8_t kCommandState16 = 16;
constexpr uint8_t kCommandState22 = 22;
constexpr uint8_t kCommandState23 = 23;
constexpr uint8_t kCommandTitle = 24;
constexpr uint8_t kCommandValues25 = 25;
constexpr uint8_t kCommandValues26 = 26;
constexpr uint8_t kCommandList = 27;
constexpr uint8_t kCommandState28 = 28;
constexpr uint8_t kCommandStatusFull = 29;
constexpr uint8_t kCommandStatusShort = 30;

constexpr uint8_t kListBeginCode = 38;
constexpr uint8_t kListEndCode = 39;

// The compound status: the values of 26, then of 25, then the one of 22.
constexpr std::size_t kStatusValues26Offset = 7;
// The offsets lie three apart: bytes 7 to 9 are for 26, 10 to 12 for 25, and 13 for 22.
constexpr std::size_t kStatusValues25Offset = 10;
constexpr std::size_t kStatusState22Offset = 13;

// Looks for ".so" anywhere in the path, so versioned names such as "libx.so.1" count too, and so
// does a file in a folder whose name contains it.
bool IsLibraryName(const std::filesystem::path& relativePath) {
    return relativePath.native().find(".so") != std::string::npos;
}

}  // namespace

// Both are kept as references and used for as long as plug-ins are loaded, so they must outlive
// the manager.
CPluginManager::CPluginManager(IPluginLibraries& libraries, IWindowClasses& windowClasses)
    : m_libraries(libraries), m_windowClasses(windowClasses) {}

// The libraries are unloaded with their entries; the release notices went
// out in ReleasePlugins at exit.
CPluginManager::~CPluginManager() = default;

// ---------------------------------------------------------------------------
// Loading

void CPluginManager::LoadPlugins() {
    m_candidates.clear();
    // Returns before m_bLoadedBefore is set, so a call without a dialog does not use up the first
    // load, the one that honours the recorded faults.
    if (m_pDlg == nullptr) return;
    // Absolute and without "." steps: the path is what the user reads in a
    // load message.
    const std::filesystem::path root =
        (std::filesystem::absolute(m_pDlg->ProgramFolder()) / "plugin").lexically_normal();
    // The scan is complete before the first library is loaded; the order found is the load order
    // and so the order of the phone's list.
    ScanFolder(root, root);
    // A library that took the program down last time is left out at the
    // start; any later load (the Plug-ins dialog, ctl) is the user asking
    // for every library again.
    std::vector<PluginFault> faults;
    if (m_bLoadedBefore) {
        m_libraries.ForgetFaults();
    } else {
        // A copy, taken only at the first load. On later loads `faults` stays empty and nothing is
        // skipped.
        faults = m_libraries.Faults();
    }
    m_bLoadedBefore = true;
    std::vector<const PluginFault*> skipped;
    // A library that fails is reported and left out; the others still load.
    for (const std::filesystem::path& candidate : m_candidates) {
        const auto fault = std::find_if(faults.begin(), faults.end(),
                                        [&](const PluginFault& f) { return f.library == candidate; });
        if (fault != faults.end()) {
            // Points into `faults`, which must not change until the message below has been shown.
            skipped.push_back(&*fault);
            continue;
        }
        LoadCandidate(candidate);
    }
    if (!skipped.empty()) ShowSkippedAfterCrash(skipped);
}

void CPluginManager::ForgetPluginFaults() { m_libraries.ForgetFaults(); }

// All of them in one message, once, at the start that leaves them out.
void CPluginManager::ShowSkippedAfterCrash(const std::vector<const PluginFault*>& skipped) {
    std::u16string text;
    for (const PluginFault* fault : skipped) {
        text += (text.empty() ? u"" : u"\n") + Utf8ToUtf16(fault->library.string()) + u" crashed the program (" +
                Utf8ToUtf16(fault->signal) + u" in " + Utf8ToUtf16(fault->call) + u") and is left out.";
    }
    text += u"\nLoad it again with Load in the Plug-ins dialog, or with \"telvanta ctl load-plugins\".";
    m_pDlg->Platform().ui.ShowMessageBox(text, m_pDlg->LanguageString(kStringCannotLoadCaption),
                                         MessageIcon::Warning, MessageButtons::Ok);
}

// Depth first, each folder as soon as it is met. The ".so" test looks only
// at the part of the path below the plug-in folder: the folder the program
// is installed in must not turn every file into a candidate.
void CPluginManager::ScanFolder(const std::filesystem::path& root,
                                const std::filesystem::path& folder) {
    std::vector<FolderEntry> entries;
    // A folder that cannot be listed adds nothing, and the scan goes on with its siblings.
    if (!m_libraries.ListFolder(folder, entries)) return;
    for (const FolderEntry& entry : entries) {
        const std::filesystem::path path = folder / entry.name;
        if (entry.isFolder) {
            // Folders whose names start with a dot are not entered; the test does not apply to
            // files.
            if (!entry.name.starts_with('.')) ScanFolder(root, path);
        } else if (IsLibraryName(path.lexically_relative(root))) {
            m_candidates.push_back(path);
        }
    }
}

// Works in an order that lets a refused library leave no trace: both lists are touched only after
// loading and the ID check have succeeded. Of two plug-ins with the same ID, the one found first
// stays.
void CPluginManager::LoadCandidate(const std::filesystem::path& path) {
    std::string error;
    std::unique_ptr<IPluginLibrary> library = m_libraries.Load(path, error);
    if (!library) {
        ShowLoadFailure(path);
        return;
    }
    const PluginInfoBytes infoBytes = library->Info();
    PluginRecord record;
    record.info = ParsePluginInfo(infoBytes);
    const bool duplicate = std::any_of(m_entries.begin(), m_entries.end(),
                                       [&](const PluginEntry& e) { return e.id == record.info.id; });
    if (duplicate) {
        // Let go before the message box opens, so the rejected library is not held while the user
        // reads.
        library.reset();
        ShowDuplicateId();
        return;
    }
    // Missing icons do not keep a plug-in out. The images are emptied so that nothing of a failed
    // extraction remains in them.
    if (!m_pDlg->Platform().icons.LoadExecutableIcons(record.info.appPath, record.largeIcon,
                                                       record.smallIcon)) {
        record.largeIcon = IconImage{};
        record.smallIcon = IconImage{};
    }
    // The entry copies the ID and name before the record is moved away on the next line. Both
    // lists must grow together, or their indexes would no longer match.
    m_entries.push_back(PluginEntry{std::move(library), record.info.id, record.info.name});
    m_records.push_back(std::move(record));
    ResetPlugHandles(static_cast<int>(m_records.size()) - 1);
}

void CPluginManager::ShowLoadFailure(const std::filesystem::path& path) {
    // File names are bytes: a name that is not UTF-8 is shown with
    // replacement characters (path.u16string() would throw on it).
    m_pDlg->Platform().ui.ShowMessageBox(
        m_pDlg->LanguageString(kStringCannotLoad) + u" " + Utf8ToUtf16(path.native()),
        m_pDlg->LanguageString(kStringCannotLoadCaption), MessageIcon::Warning,
        MessageButtons::Ok);
}

void CPluginManager::ShowDuplicateId() {
    m_pDlg->Platform().ui.ShowMessageBox(m_pDlg->LanguageString(kStringDuplicateId),
                                         m_pDlg->LanguageString(kStringDuplicateIdCaption),
                                         MessageIcon::Warning, MessageButtons::Ok);
}

// ---------------------------------------------------------------------------
// Releasing

void CPluginManager::SendReleaseNotice(std::size_t index) {
    PluginRequestFields request;
    request.kind = kPluginRequestRelease;
    // AccessPlugin goes by this ID; the name passed along is used only when the ID is 0.
    request.prog = m_entries[index].id;
    AccessPlugin(request, m_entries[index].name);
}

void CPluginManager::ReleasePlugins() {
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        // The notice must come before the reset, as it is a call into the library itself.
        SendReleaseNotice(i);
        // Only the library goes here, not the entry, so the indexes stay put during the loop.
        // AccessPlugin tests for an entry without a library.
        m_entries[i].library.reset();
    }
    m_entries.clear();
    m_records.clear();
    m_candidates.clear();
}

// Unloads a single plug-in and closes the gap in both lists, so each later plug-in moves down by
// one: after releasing index 1, the former index 2 is 1. An index kept from before the call no
// longer fits.
void CPluginManager::ReleasePlugin(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_entries.size()) return;
    const auto i = static_cast<std::size_t>(index);
    SendReleaseNotice(i);
    m_entries.erase(m_entries.begin() + index);
    if (i < m_records.size()) m_records.erase(m_records.begin() + index);
}

// ---------------------------------------------------------------------------
// Routing

PluginResultBytes CPluginManager::AccessPlugin(PluginRequestFields& request,
                                               const std::u16string& name) {
    // The answer when no plug-in fits: all bytes zero.
    PluginResultBytes nothing{};
    auto target = m_entries.end();
    // Three ways to choose the target: by ID if one is given, else by name, else the plug-ins are
    // asked in load order.
    if (request.prog != 0) {
        target = std::find_if(m_entries.begin(), m_entries.end(),
                              [&](const PluginEntry& e) { return e.id == request.prog; });
    } else if (!name.empty()) {
        target = std::find_if(m_entries.begin(), m_entries.end(),
                              [&](const PluginEntry& e) { return e.name == name; });
    } else {
        PluginResultBytes result = nothing;
        for (PluginEntry& entry : m_entries) {
            if (!entry.library) continue;
            result = entry.library->Access(EncodePluginRequest(request));
            // A first byte of 1 ends the round. If none answers so, the caller gets the last
            // plug-in's answer, or zeros when nothing is loaded.
            if (result[0] == 1) break;
        }
        return result;
    }
    if (target == m_entries.end() || !target->library) return nothing;
    const auto index = static_cast<std::size_t>(target - m_entries.begin());
    // The window is filled in here from the plug-in's own record, so callers need not know it;
    // this is why `request` is not const. When the plug-ins are asked in turn, the field stays as
    // the caller set it.
    if (index < m_records.size()) request.window = m_records[index].windows.currentWindow;
    return target->library->Access(EncodePluginRequest(request));
}

// ---------------------------------------------------------------------------
// The outside application

void CPluginManager::ResetPlugHandles(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_records.size()) return;
    m_records[static_cast<std::size_t>(index)].windows.Reset();
}

bool CPluginManager::ActivateAppForPlug(const uint8_t* packet14, int& index) {
    // Set first, so that false with -1 means no such plug-in, while false with a valid index means
    // the plug-in is there but its application has no window yet.
    index = -1;
    const uint8_t prog = packet14[kCommandProgOffset];
    for (std::size_t i = 0; i < m_entries.size() && i < m_records.size(); ++i) {
        // Both lists must agree on the ID at this position, since the index is then used to reach
        // the record.
        if (m_entries[i].id == prog && m_records[i].info.id == prog) {
            index = static_cast<int>(i);
            break;
        }
    }
    if (index < 0 || m_pDlg == nullptr) return false;
    const std::u16string& appPath = m_records[static_cast<std::size_t>(index)].info.appPath;
    const std::size_t slash = appPath.rfind(u'/');
    // A path without a slash names no application: nothing is searched for and nothing is started.
    // This covers an empty path too.
    if (slash == std::u16string::npos) return false;

    // Cleared before the search, so handles of windows closed since the last command are not taken
    // for current ones.
    ResetPlugHandles(index);
    bool bFound = false;
    // The search goes by file name alone: "/usr/bin/player" gives "player".
    m_pDlg->FindAppWindows(appPath.substr(slash + 1), bFound, index, true);
    if (bFound) return true;
    // Not running: start it; the phone's next command finds it.
    uint32_t startedPid = 0;
    m_pDlg->Platform().desktop.OpenWithAssociatedProgram(appPath, startedPid);
    return false;
}

// ---------------------------------------------------------------------------
// Phone commands

PluginResultFields CPluginManager::Ask(uint8_t prog, uint8_t command, uint8_t param,
                                       uint8_t param2) {
    PluginRequestFields request;
    request.kind = kPluginRequestCommand;
    request.prog = prog;
    request.command = command;
    request.param = param;
    request.param2 = param2;
    // The empty name means that `prog` alone picks the plug-in; a `prog` of 0 would put the
    // question to the plug-ins in turn.
    return ParsePluginResult(AccessPlugin(request, u""));
}

// A command passes three gates before its plug-in is asked: a dialog, a window of the plug-in's
// application, and a media window on the desktop. Failing either of the last two is answered with
// a bare acknowledgement.
void CPluginManager::ExecuteCommandForPlug(const uint8_t* packet14) {
    if (m_pDlg == nullptr) return;
    int index = -1;
    // If the application had to be started, this command is not carried out. Past this point
    // `index` is a valid position in m_records.
    if (!ActivateAppForPlug(packet14, index)) {
        m_pDlg->SendAcknowledge();
        return;
    }
    // Commands go on only while a media player shows itself to remote
    // controls, whichever plug-in is addressed.
    if (!m_windowClasses.HasTopLevelWindowOfClass(kMediaWindowClass)) {
        m_pDlg->SendAcknowledge();
        return;
    }
    const uint8_t prog = packet14[kCommandProgOffset];
    const uint8_t command = packet14[kCommandCommandOffset];
    // Handled before the general question because it takes several answers. It also comes before
    // the media player check, so the compound frame is sent whichever plug-in was addressed.
    if (command == kCommandStatusFull || command == kCommandStatusShort) {
        SendCompoundStatus(packet14);
        return;
    }
    const PluginResultFields result =
        Ask(prog, command, packet14[kCommandParamOffset], packet14[kCommandParam2Offset]);
    if (!result.handled) {
        m_pDlg->SendAcknowledge();
        return;
    }
    // Only the media player's answers have frames the phone understands;
    // any other plug-in answers by what it does.
    const PluginRecord& record = m_records[static_cast<std::size_t>(index)];
    // Both name and ID must match. Another plug-in that has handled the command ends here, with
    // neither a frame nor an acknowledgement sent by this method.
    if (record.info.name != kMediaPluginName || record.info.id != kMediaPluginId) return;

    // The frame repeats the command and program number it answers.
    PlugFrame frame = MakePlugFrame(command, prog);
    switch (command) {
    case kCommandVolume:
    case kCommandState16:
    case kCommandState22:
    case kCommandState23:
    case kCommandState28:
        // These commands have a single value as their answer; the others in `result.values` are
        // not sent.
        frame[kPlugValuesOffset] = result.values[0];
        SendPlugReply(frame);
        break;
    case kCommandTitle:
        PutPlugText(frame, m_pDlg->m_textCodec.Encode(result.text));
        SendPlugReply(frame);
        break;
    case kCommandValues25:
    case kCommandValues26:
        // Here all the values go out, one after the other from the same offset.
        std::copy(result.values.begin(), result.values.end(), frame.begin() + kPlugValuesOffset);
        SendPlugReply(frame);
        break;
    case kCommandList:
        // Builds its own frames, one for each item; `frame` from above is not used for a list.
        SendPlugList(result);
        break;
    default:
        // The plug-in did handle the command, but there is no frame for its answer.
        m_pDlg->SendAcknowledge();
        break;
    }
}

// The whole state in one frame: four questions, whatever each answer says
// about being handled.
void CPluginManager::SendCompoundStatus(const uint8_t* packet14) {
    const uint8_t prog = packet14[kCommandProgOffset];
    const uint8_t command = packet14[kCommandCommandOffset];
    const uint8_t param = packet14[kCommandParamOffset];
    const uint8_t param2 = packet14[kCommandParam2Offset];
    PlugFrame frame = MakePlugFrame(command, prog);

    // The questions go out one by one, each a call of its own with the phone's two parameters
    // passed on unchanged. An answer not handled still has its fields copied.
    const PluginResultFields title = Ask(prog, kCommandTitle, param, param2);
    PutPlugText(frame, m_pDlg->m_textCodec.Encode(title.text));
    const PluginResultFields values26 = Ask(prog, kCommandValues26, param, param2);
    std::copy(values26.values.begin(), values26.values.end(),
              frame.begin() + kStatusValues26Offset);
    const PluginResultFields values25 = Ask(prog, kCommandValues25, param, param2);
    std::copy(values25.values.begin(), values25.values.end(),
              frame.begin() + kStatusValues25Offset);
    // The short form stops at three questions and leaves byte 13 as MakePlugFrame set it.
    if (command == kCommandStatusFull) {
        frame[kStatusState22Offset] = Ask(prog, kCommandState22, param, param2).values[0];
    }
    SendPlugReply(frame);
}

void CPluginManager::SendPlugReply(PlugFrame& frame) {
    // Written last, once the contents are in place, for single replies as for list items.
    WritePlugMarkers(frame);
    TransmitBlock block = MakeEmptyBlock();
    // The frame fills the start of the block; whatever follows keeps the contents MakeEmptyBlock
    // gave it.
    std::copy(frame.begin(), frame.end(), block.begin());
    // Without an open port the reply is dropped, yet SendAcknowledge is still called, as on the
    // other paths.
    if (m_pDlg->m_pCurrentPort != nullptr) m_pDlg->m_pCurrentPort->Write(block);
    m_pDlg->SendAcknowledge();
}

void CPluginManager::SendPlugList(const PluginResultFields& result) {
    // The list is framed by a begin and an end code, both sent even when there are no items. The
    // order matters: begin, items, end, and one acknowledgement for the whole list.
    m_pDlg->SendSystemFrame(kListBeginCode, kNoParam, kNoParam);
    std::vector<PlugFrame> frames;
    frames.reserve(result.items.size());
    for (const PluginListItemFields& item : result.items) {
        // The media player's ID can be fixed here because ExecuteCommandForPlug lets no other
        // plug-in's list through.
        PlugFrame frame = MakePlugFrame(kCommandList, kMediaPluginId);
        PutPlugItemNumber(frame, item.number);
        PutPlugText(frame, m_pDlg->m_textCodec.Encode(item.text));
        WritePlugMarkers(frame);
        frames.push_back(frame);
    }
    // The frames are packed into blocks only when all are ready, and the blocks are written in the
    // order PackPlugFrames returns them.
    for (TransmitBlock& block : PackPlugFrames(frames)) {
        if (m_pDlg->m_pCurrentPort != nullptr) m_pDlg->m_pCurrentPort->Write(block);
    }
    m_pDlg->SendSystemFrame(kListEndCode, kNoParam, kNoParam);
    m_pDlg->SendAcknowledge();
}

// ---------------------------------------------------------------------------
// The records, for the replies and the icons

const PluginRecord* CPluginManager::Record(int index) const {
    // The range test the getters below rely on. The pointer leads into m_records, so it holds only
    // until a plug-in is loaded or released.
    if (index < 0 || static_cast<std::size_t>(index) >= m_records.size()) return nullptr;
    return &m_records[static_cast<std::size_t>(index)];
}

AppWindows* CPluginManager::PluginWindows(int index) {
    // Repeats the test of Record, which hands out a const record, while the caller here may change
    // the windows.
    if (index < 0 || static_cast<std::size_t>(index) >= m_records.size()) return nullptr;
    return &m_records[static_cast<std::size_t>(index)].windows;
}

uint8_t CPluginManager::PluginId(int index) const {
    const PluginRecord* record = Record(index);
    // 0 stands for "no such record".
    return record != nullptr ? record->info.id : 0;
}

std::u16string CPluginManager::PluginName(int index) const {
    const PluginRecord* record = Record(index);
    return record != nullptr ? record->info.name : std::u16string();
}

const IconImage* CPluginManager::PluginLargeIcon(int index) const {
    const PluginRecord* record = Record(index);
    // Null means only that the index is outside the list; a plug-in without icons gives a pointer
    // to an empty image.
    return record != nullptr ? &record->largeIcon : nullptr;
}

const IconImage* CPluginManager::PluginSmallIcon(int index) const {
    const PluginRecord* record = Record(index);
    return record != nullptr ? &record->smallIcon : nullptr;
}
