// Writes the seed corpora of the fuzz targets: phone sessions built with the
// phone emulator's own frame code, settings files saved by the program
// itself, the shipped language files, and comports.cfg texts as users write
// them. Run by scripts/fuzz.sh --make-corpus; the output is checked in.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "core/Log.h"
#include "core/TelvantaDlg.h"
#include "support/FakeProgram.h"
#include "platform/IFileReplacer.h"
#include "settings/DefaultKeyTables.h"
#include "settings/KeyTableFiles.h"
#include "settings/LanguageFile.h"
#include "settings/SettingsFile.h"
#include "tools/phone/PhoneLink.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

void WriteFile(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One read as the receive target takes it: a two-byte length, then the bytes.
void AddRead(Bytes& session, const Bytes& read) {
    session.push_back(static_cast<uint8_t>(read.size() & 0xFF));
    session.push_back(static_cast<uint8_t>(read.size() >> 8));
    session.insert(session.end(), read.begin(), read.end());
}

Bytes WithFlush(Bytes frame) {
    const Bytes flush = phone::FlushFrame();
    frame.insert(frame.end(), flush.begin(), flush.end());
    return frame;
}

void MakeReceiveCorpus(const fs::path& folder) {
    int count = 0;
    auto save = [&](const Bytes& session) {
        WriteFile(folder / ("session-" + std::to_string(++count)), session);
    };
    // Every system request with the parameters the phone uses, after the
    // phone has announced itself.
    for (int command = 0; command <= 45; ++command) {
        for (const uint8_t param : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{0xFF}}) {
            Bytes session;
            AddRead(session, WithFlush(phone::SystemFrame(4)));
            AddRead(session, WithFlush(phone::SystemFrame(static_cast<uint8_t>(command), param, 0)));
            save(session);
        }
    }
    // Key presses for the system, two applications, the media plug-in, an
    // unknown plug-in and a number nobody carries, in both tables.
    for (const uint8_t prog : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{202}, uint8_t{230}, uint8_t{250}}) {
        for (const uint8_t modifier : {uint8_t{0}, uint8_t{1}}) {
            Bytes session;
            AddRead(session, WithFlush(phone::SystemFrame(4)));
            for (uint8_t key = 0; key < 36; key += 5) {
                AddRead(session, WithFlush(phone::CommandFrame(prog, key, 0, modifier)));
            }
            save(session);
        }
    }
    // Text typed into the window in front and sent to an application.
    for (const uint8_t target : {uint8_t{1}, uint8_t{2}}) {
        Bytes session;
        AddRead(session, WithFlush(phone::TextFrame(target, "Hello, world")));
        AddRead(session, WithFlush(phone::TextFrame(target, "Zażółć gęślą jaźń")));
        save(session);
    }
    // Several frames in one read, and a read of the full 1023 bytes.
    {
        Bytes many;
        for (uint8_t key = 0; key < 20; ++key) {
            const Bytes frame = phone::CommandFrame(1, key, 0, 0);
            many.insert(many.end(), frame.begin(), frame.end());
        }
        Bytes session;
        AddRead(session, WithFlush(many));
        Bytes full = WithFlush(phone::SystemFrame(6));
        full.resize(1023, 0x41);
        AddRead(session, full);
        save(session);
    }
    // A countdown set, shown and cancelled.
    {
        Bytes session;
        AddRead(session, WithFlush(phone::SystemFrame(20, 0, 1)));
        AddRead(session, WithFlush(phone::SystemFrame(21)));
        AddRead(session, WithFlush(phone::SystemFrame(22)));
        save(session);
    }
}

class DirectFileWriter : public IFileReplacer {
public:
    bool ReplaceFile(const fs::path& target, std::span<const uint8_t> bytes) override {
        WriteFile(target, Bytes(bytes.begin(), bytes.end()));
        return true;
    }
};

void AddApp(CTelvantaDlg& dlg, int32_t id, const std::u16string& path, const std::u16string& name) {
    auto entry = std::make_unique<CAppEntry>();
    entry->id = id;
    entry->SetPath(path);
    entry->SetName(name);
    dlg.m_apps.push_back(std::move(entry));
}

void MakeSettingsCorpus(const fs::path& folder, const fs::path& scratch) {
    FakePlatform fake;
    DirectFileWriter files;
    CSettingsFile settings(files, fake.autostart);
    for (int apps = 0; apps <= 3; ++apps) {
        CTelvantaDlg dlg(fake.Get(), scratch);
        dlg.m_languageStrings.assign(kLanguageStringCount, u"x");
        settings.ApplySettingDefaults(dlg);
        dlg.m_languageFile = apps % 2 ? u"polish.lng" : u"default.lng";
        for (int i = 1; i <= apps; ++i) {
            AddApp(dlg, i, u"/usr/bin/app" + std::u16string(1, static_cast<char16_t>(u'0' + i)),
                   u"Application " + std::u16string(1, static_cast<char16_t>(u'0' + i)));
        }
        settings.WriteSettings(dlg);
        fs::copy_file(scratch / CSettingsFile::kFileName, folder / ("config-" + std::to_string(apps) + "-apps.cfg"),
                      fs::copy_options::overwrite_existing);
    }
}

void MakeComPortsCorpus(const fs::path& folder) {
    const char* texts[] = {
        "COM7=/dev/rfcomm0\n",
        "# the phone over Bluetooth\nCOM3 = /dev/rfcomm1\nCOM4=/dev/ttyACM0 # USB cable\n\n",
        "COM300=/dev/ttyS0\r\nCOM0=/dev/null\r\nCOM12=/dev/serial/by-id/usb-Phone_0001-if00\r\n",
        "COM5=/dev/ttyUSB0\nCOM5=/dev/ttyUSB1\nnot a line\n=\nCOM=x\n",
    };
    int count = 0;
    for (const char* text : texts) {
        const std::string s(text);
        WriteFile(folder / ("comports-" + std::to_string(++count) + ".cfg"), Bytes(s.begin(), s.end()));
    }
}

// The plug-in target's input: two PluginInfo records, then steps (a
// selector, a two-byte length, the bytes) queuing results and reading frames.
void PutUnits(Bytes& record, std::size_t offset, std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        record[offset + 2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
        record[offset + 2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
}

Bytes PluginInfoRecord(uint8_t id, std::u16string_view name) {
    Bytes info(1012, 0);
    info[0] = id;
    PutUnits(info, 2, name);
    PutUnits(info, 66, u"Plays music");
    PutUnits(info, 466, u"/usr/bin/player");
    return info;
}

Bytes PluginResultRecord(std::u16string_view text, int items) {
    Bytes result(10932, 0);
    result[0] = 1;  // handled
    result[8] = 7;
    result[9] = 1;
    result[10] = 200;
    PutUnits(result, 12, text);
    result[268] = static_cast<uint8_t>(items);
    for (int i = 0; i < items; ++i) {
        const std::size_t item = 272 + static_cast<std::size_t>(i) * 260;
        const int number = i * 90 + 1;
        result[item] = static_cast<uint8_t>(number & 0xFF);
        result[item + 1] = static_cast<uint8_t>(number >> 8);
        PutUnits(result, item + 4, u"Track " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)));
    }
    // Only what is used: the target pads the rest with zeros.
    result.resize(272 + static_cast<std::size_t>(items) * 260);
    return result;
}

void AddStep(Bytes& input, uint8_t selector, const Bytes& bytes) {
    input.push_back(selector);
    input.push_back(static_cast<uint8_t>(bytes.size() & 0xFF));
    input.push_back(static_cast<uint8_t>(bytes.size() >> 8));
    input.insert(input.end(), bytes.begin(), bytes.end());
}

void MakePluginCorpus(const fs::path& folder) {
    int count = 0;
    constexpr uint8_t kRead = 2, kResult = 3;  // both with the class window present
    for (const uint8_t second : {uint8_t{230}, uint8_t{202}}) {  // another ID, then a duplicate
        for (int command = 14; command <= 30; ++command) {
            Bytes input = PluginInfoRecord(202, u"Winamp [Plugin]");
            const Bytes other = PluginInfoRecord(second, u"Other");
            input.insert(input.end(), other.begin(), other.end());
            AddStep(input, kRead, WithFlush(phone::SystemFrame(4)));
            AddStep(input, kResult, PluginResultRecord(u"Artist - Title", command == 27 ? 7 : 0));
            AddStep(input, kResult, PluginResultRecord(u"Second", 0));
            AddStep(input, kRead, WithFlush(phone::CommandFrame(202, static_cast<uint8_t>(command), 3, 1)));
            AddStep(input, kRead, WithFlush(phone::CommandFrame(230, static_cast<uint8_t>(command), 0, 0)));
            AddStep(input, 0, WithFlush(phone::CommandFrame(202, static_cast<uint8_t>(command), 0, 0)));
            // The program list and the key descriptions read the records too.
            AddStep(input, kRead, WithFlush(phone::SystemFrame(6)));
            AddStep(input, kRead, WithFlush(phone::SystemFrame(14)));
            WriteFile(folder / ("plugin-" + std::to_string(++count)), input);
        }
    }
}

// Key-table files as the program exports them: the default tables in both
// shipped languages, and a short file.
void MakeKeyTableCorpus(const fs::path& folder, const fs::path& source) {
    fs::create_directories(folder);
    std::string error;
    for (const char* language : {"default", "polish"}) {
        std::vector<std::u16string> strings;
        if (!ReadLanguageFile(source / "resources/Language" / (std::string(language) + ".lng"), strings)) {
            std::cerr << "cannot read the " << language << " language file\n";
            continue;
        }
        const fs::path file = folder / (std::string(language) + ".keys");
        if (!ExportKeyTables(file, BuildDefaultKeyTexts(1, strings), BuildDefaultKeyTexts(2, strings), error)) {
            std::cerr << error << "\n";
        }
    }
    Bytes shortFile(100, 0);
    for (std::size_t i = 0; i < shortFile.size(); i += 2) shortFile[i] = 'A';
    WriteFile(folder / "short.keys", shortFile);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_fuzz_corpus SOURCE-DIR CORPUS-DIR\n";
        return 2;
    }
    const fs::path source = fs::absolute(argv[1]);
    const fs::path corpus = fs::absolute(argv[2]);
    g_bLogging = false;
    MakeReceiveCorpus(corpus / "Receive");
    const fs::path scratch = fs::temp_directory_path() / "telvanta-make-corpus";
    fs::create_directories(scratch);
    fs::create_directories(corpus / "Settings");
    MakeSettingsCorpus(corpus / "Settings", scratch);
    fs::remove_all(scratch);
    fs::create_directories(corpus / "Language");
    for (const char* name : {"default.lng", "polish.lng"}) {
        fs::copy_file(source / "resources/Language" / name, corpus / "Language" / name,
                      fs::copy_options::overwrite_existing);
    }
    MakeComPortsCorpus(corpus / "ComPorts");
    MakePluginCorpus(corpus / "Plugin");
    MakeKeyTableCorpus(corpus / "KeyTable", source);
    // The program's own animations, and a still picture.
    fs::create_directories(corpus / "Gif");
    for (const auto& entry : fs::directory_iterator(source / "resources/GIF")) {
        fs::copy_file(entry.path(), corpus / "Gif" / entry.path().filename(),
                      fs::copy_options::overwrite_existing);
    }
    return 0;
}
