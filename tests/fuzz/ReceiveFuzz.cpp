// The receive path as the phone drives it: arbitrary reads, one per tick,
// through CSerialPort::Read into CTelvantaDlg on the fake platform. The
// program has applications with windows, a plug-in and icons, so the
// handlers behind the frames run, not only the scanner.
//
// Input: a sequence of reads, each a two-byte little-endian length (taken
// modulo 1100, so reads past the 1023-byte limit occur too) followed by
// that many bytes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FuzzFolder.h"
#include "core/Log.h"
#include "core/TelvantaDlg.h"
#include "support/FakeProgram.h"
#include "support/NumberedStrings.h"

namespace {

constexpr int kPort = 3;

using support::NumberedStrings;

const std::filesystem::path& ProgramFolder() {
    static const std::filesystem::path folder = [] {
        return FuzzFolder();
    }();
    return folder;
}

void AddApp(CTelvantaDlg& dlg, int32_t id, const std::u16string& path, const std::u16string& name) {
    auto entry = std::make_unique<CAppEntry>();
    entry->id = id;
    entry->SetPath(path);
    entry->SetName(name);
    dlg.m_apps.push_back(std::move(entry));
}

void FillDesktop(FakePlatform& fake) {
    fake.desktop.AddProcess(1, "init");
    fake.desktop.AddProcess(100, "viewer");
    fake.desktop.AddProcess(200, "editor");
    fake.desktop.AddWindow(FakeDesktop::Window{0x1001, 100, true, u"Picture one", u"Viewer"});
    fake.desktop.AddWindow(FakeDesktop::Window{0x1002, 100, true, u"Picture two", u"Viewer"});
    fake.desktop.AddWindow(FakeDesktop::Window{0x2001, 200, false, u"Hidden", u"Editor"});
    fake.plugins.AddPlugin(202, u"Winamp [Plugin]");
    fake.plugins.AddPlugin(230, u"Other");
    fake.plugins.records[0].windowCount = 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    g_bLogging = false;
    FakePlatform fake;
    FillDesktop(fake);
    CTelvantaDlg dlg(fake.Get(), ProgramFolder());
    // Made once: building the thousand-odd texts anew was a fair part of
    // each run.
    static const std::vector<std::u16string> strings = NumberedStrings();
    dlg.m_languageStrings = strings;
    AddApp(dlg, 1, u"/usr/bin/viewer", u"Viewer");
    AddApp(dlg, 2, u"/usr/bin/editor", u"Editor");
    dlg.m_generalOptions.fluidMouseMove = false;  // no glide worker thread
    FakeSerialLine& line = fake.serial.AddPort(kPort);
    dlg.m_bAutoSearch = false;
    dlg.m_nPortNumber = kPort;
    dlg.CreatePortObjects();
    dlg.StartLink(true);

    std::size_t at = 0;
    while (at + 2 <= size) {
        std::size_t length = (static_cast<std::size_t>(data[at]) | static_cast<std::size_t>(data[at + 1]) << 8) % 1100;
        at += 2;
        if (length > size - at) length = size - at;
        line.Queue(std::vector<uint8_t>(data + at, data + at + length));
        at += length;
        fake.clock.AdvanceMs(100);
        dlg.OnTimer();
    }
    // A few quiet ticks so queued frames and countdowns run out.
    for (int i = 0; i < 3; ++i) {
        fake.clock.AdvanceMs(100);
        dlg.OnTimer();
    }
    return 0;
}
