// The commands of `telvanta ctl`, carried out on the program object.

#include <algorithm>
#include <charconv>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "commands/AppListRules.h"
#include "core/InstanceRequests.h"
#include "core/TelvantaDlg.h"
#include "core/TextCodec.h"
#include "core/WebPairing.h"
#include "settings/DefaultKeyTables.h"
#include "settings/KeyTableFiles.h"
#include "settings/KeyNames.h"
#include "settings/KeysOptions.h"
#include "settings/LanguageFormat.h"

namespace {

// Stands for the system instead of an application; key tables can be exported and imported under
// it, but RemoveApp refuses it.
constexpr int kSystemProgram = 1;

// Quotes, backslashes and control bytes are escaped; bytes from 0x80 up pass unchanged, so UTF-8
// sequences stay whole.
std::string Json(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string Json(std::u16string_view text) { return Json(Utf16ToUtf8(text)); }

// Status 1 is for a request that is well formed but cannot be met; callers pass 2 when the words
// themselves are wrong.
InstanceAnswer Refused(const std::string& text, int status = 1) {
    return {status, "telvanta: " + text + "\n"};
}

InstanceAnswer Refused(const AppRuleMessage& message) {
    return Refused(Utf16ToUtf8(message.caption) + ": " + Utf16ToUtf8(message.text));
}

// A program number as the user typed it: decimal digits only.
bool ParseId(const std::string& text, int& id) {
    // Nine digits reach at most 999999999, which a 32-bit int holds, so a longer text is refused
    // before it is read.
    if (text.empty() || text.size() > 9) return false;
    // from_chars stops at the first character it cannot use, so "12x" leaves `end` before the x
    // and is refused. It also reads a minus sign, which is why "-5" needs the test for id >= 0.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    return error == std::errc() && end == text.data() + text.size() && id >= 0;
}

// What the key commands work on, system or application alike. The pointers lead into the program
// object and own nothing, so they hold only while that application stays in m_apps; `keys` and
// `keys2` are what CompileKeyTable makes from the two text tables.
struct KeyOwner {
    std::u16string name;
    KeyTextTable* texts = nullptr;
    KeyTextTable* texts2 = nullptr;
    KeyTable* keys = nullptr;
    KeyTable* keys2 = nullptr;
};

// The system (number 1) or the application with that number.
bool FindKeyOwner(CTelvantaDlg& dlg, const std::string& idText, KeyOwner& owner,
                  InstanceAnswer& refusal) {
    int id = 0;
    if (!ParseId(idText, id)) {
        refusal = Refused("the program number " + idText + " is not a number", 2);
        return false;
    }
    if (id == kSystemProgram) {
        owner = {kSystemOwnerName, &dlg.m_systemKeyTexts, &dlg.m_systemKeyTexts2,
                 &dlg.m_systemKeys, &dlg.m_systemKeys2};
        return true;
    }
    int index = -1;
    if (!dlg.FindAppById(id, index)) {
        refusal = Refused("no application has the number " + idText);
        return false;
    }
    CAppEntry& app = *dlg.m_apps[static_cast<std::size_t>(index)];
    owner = {app.name, &app.keyTexts, &app.keyTexts2, &app.keys, &app.keys2};
    return true;
}

// A change already made in the program that the settings file would not
// take: the change is undone by `undo`, and the caller hears the system's reason.
InstanceAnswer NotSaved(CTelvantaDlg& dlg, const std::function<void()>& undo) {
    if (undo) undo();
    return Refused("the settings could not be saved, so nothing was changed: " + dlg.SettingsWriteError());
}

std::string AppJson(const CAppEntry& app) {
    return "{\"id\":" + std::to_string(app.id) + ",\"name\":" + Json(app.name) +
           ",\"path\":" + Json(app.path) + "}";
}

bool IsControlCharacter(char16_t unit) { return unit < 0x20 || (unit >= 0x7F && unit < 0xA0); }

// A name or path as the text output shows it: the columns are split by tabs
// and lines, and the output may go to a terminal, so control characters are
// written as escapes (and the backslash that starts them doubled), never raw.
std::string Printable(std::u16string_view text) {
    std::u16string plain;
    std::string out;
    const auto flush = [&] {
        out += Utf16ToUtf8(plain);
        plain.clear();
    };
    for (const char16_t unit : text) {
        if (!IsControlCharacter(unit) && unit != u'\\') {
            plain += unit;
            continue;
        }
        flush();
        switch (unit) {
            case u'\\': out += "\\\\"; break;
            case u'\t': out += "\\t"; break;
            case u'\n': out += "\\n"; break;
            case u'\r': out += "\\r"; break;
            default: {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, unit < 0x80 ? "\\x%02x" : "\\u%04x",
                              static_cast<unsigned>(unit));
                out += escaped;
            }
        }
    }
    flush();
    return out;
}

std::string AppLine(const CAppEntry& app) {
    return std::to_string(app.id) + "\t" + Printable(app.name) + "\t" + Printable(app.path) + "\n";
}

InstanceAnswer Status(CTelvantaDlg& dlg, bool json, bool running) {
    // The words are the tray's and the status line's, from the same state.
    using State = CTelvantaDlg::LinkState;
    const State state = running ? dlg.CurrentLinkState() : State::Stopped;
    const std::string status = running ? dlg.LinkStatusText() : "Not running";
    std::string link = "stopped";
    switch (state) {
        case State::Stopped: link = "stopped"; break;
        case State::Searching: link = "searching"; break;
        case State::WaitingForPort: link = "waiting for the port"; break;
        case State::WaitingForPhone: link = "open"; break;
        case State::Connected: link = "connected"; break;
    }
    std::string port;
    if (state == State::WaitingForPort || state == State::WaitingForPhone ||
        state == State::Connected) {
        port = dlg.m_pCurrentPort->GetName();
        const std::string device = dlg.m_pCurrentPort->DevicePath();
        if (!device.empty()) port += " (" + device + ")";
    }
    const bool phone = state == State::Connected;
    const std::string folder = dlg.ProgramFolder().string();
    if (json) {
        std::string text = "{\"running\":" + std::string(running ? "true" : "false") +
                           ",\"folder\":" + Json(folder);
        if (running) {
            text += ",\"status\":" + Json(status) + ",\"link\":" + Json(link) +
                    ",\"port\":" + (port.empty() ? "null" : Json(port)) +
                    ",\"phone\":" + (phone ? "true" : "false");
        }
        text += ",\"applications\":" + std::to_string(dlg.m_apps.size()) + "}\n";
        return {0, text};
    }
    std::string text = std::string(running ? "running" : "not running") + " on " + folder + "\n";
    if (running) {
        text += "link: " + status + "\n";
        text += std::string("phone: ") + (phone ? "connected" : "not connected") + "\n";
    }
    text += "applications: " + std::to_string(dlg.m_apps.size()) + "\n";
    return {0, text};
}

InstanceAnswer Apps(const CTelvantaDlg& dlg, bool json) {
    std::string text;
    if (json) {
        text = "[";
        for (std::size_t i = 0; i < dlg.m_apps.size(); ++i) {
            text += (i > 0 ? "," : "") + AppJson(*dlg.m_apps[i]);
        }
        return {0, text + "]\n"};
    }
    for (const auto& app : dlg.m_apps) text += AppLine(*app);
    return {0, text};
}

InstanceAnswer AddApp(CTelvantaDlg& dlg, const ControlRequest& request) {
    const std::u16string path = Utf8ToUtf16(request.arguments[0]);
    const std::u16string name =
        request.arguments.size() > 1 ? Utf8ToUtf16(request.arguments[1]) : DefaultAppName(path);
    // A tab or a line break would split the columns of every listing, an
    // escape sequence would reach the terminal of whoever lists them; the
    // dialogs keep their own rules for what is typed into them.
    if (std::any_of(name.begin(), name.end(), IsControlCharacter)) {
        return Refused("the name " + Printable(name) +
                       " holds a control character; give a name without tabs, line breaks or other "
                       "control characters");
    }
    int32_t id = 0;
    const AppRuleProblem problem = CheckNewApp(dlg.m_apps, name, path, id);
    if (problem != AppRuleProblem::None) {
        return Refused(AppRuleMessageFor(problem, dlg.m_languageStrings, name, path));
    }
    auto entry = std::make_unique<CAppEntry>();
    entry->id = id;
    entry->SetName(name);
    entry->SetPath(path);
    // A new application starts from the default tables, as one added in
    // the dialog does; the Keys options' own selection is left alone.
    SetDefaultKeyTables({entry->keyTexts, entry->keyTexts2, entry->keys, entry->keys2},
                        dlg.m_languageStrings);
    const CAppEntry& added = *entry;
    dlg.m_apps.push_back(std::move(entry));
    if (!dlg.WriteSettings()) return NotSaved(dlg, [&dlg] { dlg.m_apps.pop_back(); });
    CKeysOptions(dlg).OwnersReread();
    if (request.json) return {0, AppJson(added) + "\n"};
    return {0, "added " + AppLine(added)};
}

InstanceAnswer RemoveApp(CTelvantaDlg& dlg, const ControlRequest& request) {
    int id = 0;
    if (!ParseId(request.arguments[0], id)) {
        return Refused("the program number " + request.arguments[0] + " is not a number", 2);
    }
    int index = -1;
    if (id == kSystemProgram || !dlg.FindAppById(id, index)) {
        return Refused("no application has the number " + request.arguments[0]);
    }
    const auto position = dlg.m_apps.begin() + index;
    const std::string line = AppLine(**position);
    const std::string json = AppJson(**position);
    std::unique_ptr<CAppEntry> removed = std::move(*position);
    dlg.m_apps.erase(position);
    if (!dlg.WriteSettings()) {
        return NotSaved(dlg, [&] { dlg.m_apps.insert(dlg.m_apps.begin() + index, std::move(removed)); });
    }
    // The Keys options must not go on showing an owner that is gone.
    CKeysOptions(dlg).OwnersReread();
    if (request.json) return {0, json + "\n"};
    return {0, "removed " + line};
}

InstanceAnswer ExportKeys(CTelvantaDlg& dlg, const ControlRequest& request) {
    KeyOwner owner;
    InstanceAnswer refusal;
    if (!FindKeyOwner(dlg, request.arguments[0], owner, refusal)) return refusal;
    std::string error;
    // The stored tables: what the phone keys do now.
    if (!ExportKeyTables(request.arguments[1], *owner.texts, *owner.texts2, error)) {
        return Refused(error);
    }
    if (request.json) {
        return {0, "{\"owner\":" + Json(owner.name) + ",\"file\":" + Json(request.arguments[1]) +
                       "}\n"};
    }
    return {0, "wrote the key tables of " + Printable(owner.name) + " to " +
                   request.arguments[1] + "\n"};
}

// Both tables of an owner as they were, to put back when a save fails.
std::function<void()> KeepTables(CTelvantaDlg& dlg, const KeyOwner& owner) {
    return [&dlg, owner, first = *owner.texts, second = *owner.texts2] {
        *owner.texts = first;
        *owner.texts2 = second;
        CompileKeyTable(first, *owner.keys, dlg.m_languageStrings);
        CompileKeyTable(second, *owner.keys2, dlg.m_languageStrings);
    };
}

InstanceAnswer ImportKeys(CTelvantaDlg& dlg, const ControlRequest& request) {
    KeyOwner owner;
    InstanceAnswer refusal;
    if (!FindKeyOwner(dlg, request.arguments[0], owner, refusal)) return refusal;
    const bool partial = request.arguments.size() > 2;
    if (partial && request.arguments[2] != "--partial") {
        return Refused("import-keys takes --partial after the file, not " + request.arguments[2], 2);
    }
    // Any file would do for the dialog's import, which shows the result
    // before it is committed; here it is committed at once, so only a
    // key-table file is taken unless a shorter one is asked for.
    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(request.arguments[1], sizeError);
    if (!sizeError && size != kKeyTableFileSize && !(partial && size < kKeyTableFileSize)) {
        return Refused(request.arguments[1] + " is " + std::to_string(size) +
                       " bytes long, not a key-table file (" + std::to_string(kKeyTableFileSize) +
                       " bytes)" + (size < kKeyTableFileSize ? "; --partial reads a shorter file over the start of the tables" : ""));
    }
    const std::function<void()> undo = KeepTables(dlg, owner);
    KeyTextTable first = *owner.texts;
    KeyTextTable second = *owner.texts2;
    std::string error;
    if (!ImportKeyTables(request.arguments[1], first, second, error)) return Refused(error);
    // With no dialog in between, the import is committed at once: the
    // tables, what the phone keys do, and the settings file.
    *owner.texts = first;
    *owner.texts2 = second;
    CompileKeyTable(first, *owner.keys, dlg.m_languageStrings);
    CompileKeyTable(second, *owner.keys2, dlg.m_languageStrings);
    if (!dlg.WriteSettings()) return NotSaved(dlg, undo);
    // The Keys options show the new tables unless they hold edits of their own.
    CKeysOptions(dlg).OwnersReread();
    if (request.json) {
        return {0, "{\"owner\":" + Json(owner.name) + ",\"file\":" + Json(request.arguments[1]) +
                       "}\n"};
    }
    return {0, "read the key tables of " + Printable(owner.name) + " from " +
                   request.arguments[1] + "\n"};
}

std::string KeyJson(int key, const KeyText& text) {
    std::string names;
    for (int column = 1; column <= 3; ++column) {
        if (text.KeyName(column).empty()) continue;
        names += (names.empty() ? "" : ",") + Json(text.KeyName(column));
    }
    return "{\"key\":" + std::to_string(key) + ",\"names\":[" + names +
           "],\"description\":" + Json(text.Description()) + "}";
}

std::string KeyLine(int key, const KeyText& text) {
    return std::to_string(key) + "\t" + Utf16ToUtf8(text.KeyName(1)) + "\t" + Utf16ToUtf8(text.KeyName(2)) +
           "\t" + Utf16ToUtf8(text.KeyName(3)) + "\t" + Utf16ToUtf8(text.Description()) + "\n";
}

InstanceAnswer Keys(CTelvantaDlg& dlg, const ControlRequest& request) {
    KeyOwner owner;
    InstanceAnswer refusal;
    if (!FindKeyOwner(dlg, request.arguments[0], owner, refusal)) return refusal;
    const KeyTextTable* tables[2] = {owner.texts, owner.texts2};
    if (request.json) {
        std::string text = "{\"owner\":" + Json(owner.name);
        for (int t = 0; t < 2; ++t) {
            text += t == 0 ? ",\"first\":[" : "],\"second\":[";
            for (std::size_t i = 0; i < kKeyCount; ++i) {
                text += (i > 0 ? "," : "") + KeyJson(static_cast<int>(i + 1), (*tables[t])[i]);
            }
        }
        return {0, text + "]}\n"};
    }
    // Tab-separated: key, three names, description; the second table is the
    // phone's keys with its modifier key.
    std::string text;
    for (int t = 0; t < 2; ++t) {
        text += t == 0 ? "first table of " + Utf16ToUtf8(owner.name) + ":\n"
                       : "second table (with the phone's modifier key):\n";
        for (std::size_t i = 0; i < kKeyCount; ++i) text += KeyLine(static_cast<int>(i + 1), (*tables[t])[i]);
    }
    return {0, text};
}

InstanceAnswer SetKey(CTelvantaDlg& dlg, const ControlRequest& request) {
    KeyOwner owner;
    InstanceAnswer refusal;
    if (!FindKeyOwner(dlg, request.arguments[0], owner, refusal)) return refusal;
    int key = 0;
    if (!ParseId(request.arguments[1], key) || key < 1 || key > static_cast<int>(kKeyCount)) {
        return Refused("the phone key " + request.arguments[1] + " is not a number from 1 to 18", 2);
    }
    bool second = false;
    std::optional<std::u16string> description;
    std::vector<std::u16string> names;
    for (std::size_t i = 2; i < request.arguments.size(); ++i) {
        const std::string& word = request.arguments[i];
        if (word == "--second") {
            second = true;
        } else if (word == "--description") {
            if (++i == request.arguments.size()) return Refused("--description needs a text", 2);
            description = Utf8ToUtf16(request.arguments[i]);
        } else {
            // The key names of the tables, in this language.
            const std::u16string name = KnownKeyName(Utf8ToUtf16(word), dlg.m_languageStrings);
            if (name.empty()) {
                return Refused("\"" + word + "\" is not a key or mouse event name (for example F1, "
                               "Enter, Alt, A, " + Utf16ToUtf8(dlg.LanguageString(43)) + ")");
            }
            names.push_back(name);
        }
    }
    if (names.empty() || names.size() > 3) return Refused("set-key takes one to three names", 2);

    // The owner's whole list as the Keys options would show it, this row
    // changed, and the same checks as their OK button.
    KeysOptionsModel list;
    list.keyListRows = {*owner.texts, *owner.texts2};
    const int row = key + (second ? static_cast<int>(kKeyCount) : 0);
    SetKeyRow(KeyListRow(list, row), names, description ? &*description : nullptr);
    KeyListWarning warning;
    if (!CheckKeyList(list, dlg.m_languageStrings, warning)) {
        std::u16string text = dlg.LanguageString(warning.text);
        if (warning.row != 0) text = FormatLanguageText(text, warning.row);
        return Refused(Utf16ToUtf8(dlg.LanguageString(warning.caption)) + ": " + Utf16ToUtf8(text));
    }
    const std::function<void()> undo = KeepTables(dlg, owner);
    *owner.texts = list.keyListRows[0];
    *owner.texts2 = list.keyListRows[1];
    CompileKeyTable(*owner.texts, *owner.keys, dlg.m_languageStrings);
    CompileKeyTable(*owner.texts2, *owner.keys2, dlg.m_languageStrings);
    if (!dlg.WriteSettings()) return NotSaved(dlg, undo);
    CKeysOptions(dlg).OwnersReread();
    const KeyText& set = KeyListRow(list, row);
    if (request.json) return {0, KeyJson(key, set) + "\n"};
    return {0, "set " + std::string(second ? "second" : "first") + " table of " + Utf16ToUtf8(owner.name) + ": " +
                   KeyLine(key, set)};
}

InstanceAnswer StartOrStop(CTelvantaDlg& dlg, bool start) {
    // Asking for the state the link is already in is answered with status 0 and calls neither
    // StartLink nor StopLink.
    if (start == dlg.m_bStarted) {
        return {0, start ? "the link was started already\n" : "the link was stopped already\n"};
    }
    if (!start) {
        dlg.StopLink(false);
        return {0, "link stopped\n"};
    }
    dlg.StartLink(false);
    // StartLink's outcome is read from the port. A running search is a success, since the port is
    // still to be found; with no search, a missing or unopened port is a refusal with status 1,
    // though the link is not stopped again.
    if (!dlg.m_bSearching && (dlg.m_pCurrentPort == nullptr || !dlg.m_pCurrentPort->IsOpened())) {
        std::string reason;
        if (dlg.m_pCurrentPort != nullptr && !dlg.m_pCurrentPort->GetLastError().empty()) {
            reason = ": " + dlg.m_pCurrentPort->GetLastError();
        }
        return Refused("the link is started, but its port cannot be opened" + reason);
    }
    return {0, "link started\n"};
}

// Every plug-in again, as the Plug-ins dialog's Load does, those left out
// after a crash included; with no instance the next start loads them all.
InstanceAnswer LoadPlugins(CTelvantaDlg& dlg, const ControlRequest& request, bool running) {
    IPluginManager& plugins = dlg.Platform().plugins;
    if (!running) {
        plugins.ForgetPluginFaults();
        if (request.json) return {0, "{\"loaded\":null}\n"};
        return {0, "every plug-in is loaded at the next start\n"};
    }
    plugins.ReleasePlugins();
    plugins.LoadPlugins();
    std::string text = request.json ? "{\"loaded\":[" : "";
    for (int i = 0; i < plugins.PluginCount(); ++i) {
        const std::string id = std::to_string(plugins.PluginId(i));
        if (request.json) {
            text += (i > 0 ? "," : "") + std::string("{\"id\":") + id + ",\"name\":" + Json(plugins.PluginName(i)) + "}";
        } else {
            text += "loaded " + id + "\t" + Printable(plugins.PluginName(i)) + "\n";
        }
    }
    if (request.json) text += "]}\n";
    return {0, text};
}

std::string LastUseText(int64_t seconds) {
    if (seconds <= 0) return "never";
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    localtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
    return text;
}

// `ctl web ...`: the web phone's state, pairing, its devices.
InstanceAnswer Web(CTelvantaDlg& dlg, const ControlRequest& request, bool running) {
    IWebLink* web = dlg.WebLink();
    if (web == nullptr) return Refused("this program has no web phone");
    const std::string what = request.arguments.empty() ? std::string() : request.arguments[0];
    const std::size_t expected = what == "revoke" ? 2 : what.empty() ? 0 : 1;
    if ((what != "" && what != "on" && what != "off" && what != "devices" && what != "revoke") ||
        request.arguments.size() != expected) {
        return Refused("web takes nothing, on, off, devices or revoke NAME", 2);
    }
    if (what.empty()) {
        // A pairing code needs the instance that will check it: without one
        // there is nothing to show, and saying so as a success would let a
        // script wait for a code that never comes.
        if (!running) {
            return Refused(std::string("the web phone is ") + (web->IsEnabled() ? "on" : "off") +
                           "; no instance runs to pair a phone with");
        }
        if (!web->IsRunning()) return Refused("the web phone is off; turn it on with telvanta ctl web on");
        if (!request.json) return {0, WebPairingText(*web, true)};
        int seconds = 0;
        const std::string code = web->NewPairingCode(seconds);
        const WebLinkAddress address = web->Address();
        return {0, "{\"url\":" + Json(address.url) + ",\"pairUrl\":" + Json(WebPairingUrl(address, code)) +
                       ",\"code\":" + Json(code) + ",\"seconds\":" + std::to_string(seconds) +
                       ",\"fingerprint\":" + (address.plain ? std::string("null") : Json(address.fingerprint)) +
                       "}\n"};
    }
    if (what == "on" || what == "off") {
        const bool on = what == "on";
        std::string error;
        if (!web->SetEnabled(on, error)) return Refused("the web phone's settings: " + error);
        if (!running) return {0, std::string("the web phone will be ") + (on ? "on" : "off") + " at the next start\n"};
        if (!on) {
            dlg.StopWebLink();
            return {0, "web phone stopped\n"};
        }
        if (!dlg.StartWebLink(error)) return Refused("the web phone cannot start: " + error);
        return {0, "web phone at " + web->Address().url + "\n"};
    }
    if (what == "devices") {
        const std::vector<WebPairedDevice> devices = web->PairedDevices();
        std::string text = request.json ? "[" : "";
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (request.json) {
                text += (i > 0 ? "," : "") + std::string("{\"name\":") + Json(devices[i].name) +
                        ",\"lastUse\":" + std::to_string(devices[i].lastUse) + "}";
            } else {
                text += devices[i].name + "\t" + LastUseText(devices[i].lastUse) + "\n";
            }
        }
        if (request.json) text += "]\n";
        return {0, text};
    }
    if (!web->Revoke(request.arguments[1])) return Refused("no paired phone is called " + request.arguments[1]);
    return {0, "forgot " + request.arguments[1] + "\n"};
}

}  // namespace

InstanceAnswer HandleControlRequest(CTelvantaDlg& dlg, const ControlRequest& request,
                                    bool running) {
    // Whoever calls, the arguments are where each command expects them.
    ControlRequest checked;
    if (!ControlRequestFromWords(ControlRequestWords(request), checked)) {
        return Refused("the command " + request.command + " is not understood", 2);
    }
    if (NeedsRunningInstance(request.command) && !running) {
        return Refused("no instance runs on " + dlg.ProgramFolder().string() +
                       "; start it with telvanta --headless");
    }
    const std::string& command = request.command;
    if (command == "status") return Status(dlg, request.json, running);
    if (command == "apps") return Apps(dlg, request.json);
    if (command == "add-app") return AddApp(dlg, request);
    if (command == "remove-app") return RemoveApp(dlg, request);
    if (command == "export-keys") return ExportKeys(dlg, request);
    if (command == "import-keys") return ImportKeys(dlg, request);
    if (command == "keys") return Keys(dlg, request);
    if (command == "set-key") return SetKey(dlg, request);
    if (command == "start") return StartOrStop(dlg, true);
    if (command == "stop") return StartOrStop(dlg, false);
    if (command == "load-plugins") return LoadPlugins(dlg, request, running);
    if (command == "web") return Web(dlg, request, running);
    return Refused("unknown command " + command, 2);
}
