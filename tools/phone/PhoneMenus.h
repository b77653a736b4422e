#pragma once
// What the phone's menus show, built from the PC's answers: the programs
// with their small icons, a program's key descriptions of both tables, its
// windows, the countdown and the mouse settings. Frames that do not belong
// to the answer, or that are malformed, become notes with their bytes, so
// the person holding the terminal phone sees every fault of the PC.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/phone/PhoneLink.h"

namespace phone {

inline constexpr std::size_t kPhoneKeys = 18;
inline constexpr int kIconSide = 16;
inline constexpr std::size_t kSmallIconBytes = kIconSide * kIconSide * 3;
// The system's program number: its keys go to whatever window is in front.
inline constexpr uint8_t kSystemProgram = 1;

// The phone's name for the system entry, which the PC's list leaves out.
inline constexpr const char* kSystemName = "System";

// A small icon as the PC sends it: blue, green, red of every pixel, rows
// from the top.
using SmallIcon = std::array<uint8_t, kSmallIconBytes>;

struct ProgramEntry {
    uint8_t number = 0;
    std::string name;
    std::optional<SmallIcon> icon;
};

struct KeyDescriptions {
    std::array<std::string, kPhoneKeys> first;
    std::array<std::string, kPhoneKeys> second;
};

struct Countdown {
    bool running = false;
    // Time left as the PC last said it; absent when it has not said.
    std::optional<int> hours;
    std::optional<int> minutes;
};

struct MouseSettings {
    int rate = 0;
    bool fluid = false;
};

// The media player's program number (its plug-in's ID).
inline constexpr uint8_t kMediaProgram = 202;

// What the media remote shows, from the media plug-in's answers.
struct MediaState {
    std::string title;
    // Hours, minutes and seconds, as the PC last said them.
    std::optional<std::array<int, 3>> length;
    std::optional<std::array<int, 3>> position;
    // 0 stopped, 1 playing, 2 paused.
    std::optional<int> state;
    std::optional<int> volume;
    // The track list around the current track: number and text.
    std::vector<std::pair<int, std::string>> tracks;
};

// What one request asks the PC for; the answer is read accordingly.
enum class Asked {
    Announce,      // request 4
    Alive,         // request 6
    ProgramList,   // request 1
    SmallIcons,    // request 14
    Keys,          // request 7
    WindowCount,   // request 10
    WindowChoice,  // request 12
    Title,         // request 21
    Open,          // request 13
    Countdown,     // requests 29, 30, 31, 33
    Mouse,         // requests 40 and 42
    Display,       // requests 25, 26, 27
    KeyPress,      // a command frame
    Media,         // a command frame for the media plug-in, answered with its frames
    Text,          // a text frame
};

// A text field of the PC's for a terminal: characters beyond the first
// plane joined from their two halves, a character cut off at the field's end
// dropped, stray bytes shown as U+FFFD.
std::string DisplayText(const std::string& phoneUtf8);

class CPhoneMenus {
public:
    // The programs: the system first, then the PC's list in its order.
    const std::vector<ProgramEntry>& Programs() const { return m_programs; }
    const ProgramEntry* FindProgram(uint8_t number) const;

    // The key descriptions of a program, once the PC has sent them.
    const KeyDescriptions* Keys(uint8_t program) const;
    std::optional<int> WindowCount(uint8_t program) const;
    std::optional<std::string> Title(uint8_t program) const;
    const Countdown& CountdownState() const { return m_countdown; }
    std::optional<MouseSettings> Mouse() const { return m_mouse; }
    const MediaState& Media() const { return m_media; }

    // Reads the frames of one answer, acknowledgement included. For the
    // key descriptions and windows `program` is the program asked about.
    // False when the answer broke the protocol; the notes say how.
    bool TakeAnswer(Asked asked, uint8_t program, const std::vector<PcFrame>& frames);
    // Frames the PC sent without being asked.
    void TakeUnasked(const std::vector<PcFrame>& frames);

    // The PC's disconnect notice came since the last call.
    bool TakeDisconnectNotice();
    // Lines for the person: unasked frames, faults, each with its bytes.
    std::vector<std::string> TakeNotes();

private:
    void Note(std::string line) { m_notes.push_back(std::move(line)); }
    void NoteFrame(const std::string& why, const PcFrame& frame);
    // Frames every answer may hold: the disconnect notice and the
    // acknowledgement. True when the frame was one of them.
    bool TakeCommonFrame(const PcFrame& frame);
    bool TakeProgramList(const std::vector<PcFrame>& frames);
    bool TakeSmallIcons(const std::vector<PcFrame>& frames);
    bool TakeKeys(uint8_t program, const std::vector<PcFrame>& frames);
    bool TakeSystemAnswer(Asked asked, uint8_t program, const std::vector<PcFrame>& frames);
    bool TakeMediaAnswer(const std::vector<PcFrame>& frames);

    std::vector<ProgramEntry> m_programs{ProgramEntry{kSystemProgram, kSystemName, {}}};
    std::vector<std::pair<uint8_t, KeyDescriptions>> m_keys;
    std::vector<std::pair<uint8_t, int>> m_windowCounts;
    std::vector<std::pair<uint8_t, std::string>> m_titles;
    Countdown m_countdown;
    std::optional<MouseSettings> m_mouse;
    MediaState m_media;
    bool m_bDisconnectNotice = false;
    std::vector<std::string> m_notes;
};

}  // namespace phone
