#include "tools/phone/PhoneMenus.h"

#include <algorithm>

namespace phone {
namespace {

constexpr uint8_t kListBegins = 2;
constexpr uint8_t kListEnds = 3;
constexpr uint8_t kConnectReply = 4;
constexpr uint8_t kAliveReply = 6;
constexpr uint8_t kKeysBegin = 8;
constexpr uint8_t kKeysEnd = 9;
constexpr uint8_t kWindowCount = 11;
constexpr uint8_t kSmallIconEntry = 15;
constexpr uint8_t kSmallIconsEnd = 16;
constexpr uint8_t kSmallIconsBegin = 20;
constexpr uint8_t kCountdownLeft = 31;
constexpr uint8_t kCountdownState = 33;
constexpr uint8_t kMouseSettings = 41;
constexpr uint8_t kMediaListBegins = 38;
constexpr uint8_t kMediaListEnds = 39;
// Not a frame code like those above: this value in byte 7 of a small-icon entry says that no icon
// data follows for the program.
constexpr uint8_t kNoIcon = 1;

// Both offsets count from the start of the whole frame. The length takes bytes 6 and 7, low byte
// first, and the picture starts right behind it.
constexpr std::size_t kIconCountOffset = 6;
constexpr std::size_t kIconPictureOffset = 8;

// Linear search; null when the program has no entry. The pointer leads into the vector, so it goes
// stale when Store appends an entry.
template <typename Value>
Value* Find(std::vector<std::pair<uint8_t, Value>>& table, uint8_t program) {
    for (auto& [number, value] : table) {
        if (number == program) return &value;
    }
    return nullptr;
}

template <typename Value>
const Value* Find(const std::vector<std::pair<uint8_t, Value>>& table, uint8_t program) {
    for (const auto& [number, value] : table) {
        if (number == program) return &value;
    }
    return nullptr;
}

// Keeps at most one entry per program: a later answer replaces the earlier value instead of adding
// a second one.
template <typename Value>
void Store(std::vector<std::pair<uint8_t, Value>>& table, uint8_t program, Value value) {
    if (Value* known = Find(table, program)) {
        *known = std::move(value);
    } else {
        table.emplace_back(program, std::move(value));
    }
}

}  // namespace

// The pointer leads into m_programs and goes stale when TakeProgramList puts a new list in place.
// If the PC lists a number twice, the first entry is found.
const ProgramEntry* CPhoneMenus::FindProgram(uint8_t number) const {
    for (const ProgramEntry& entry : m_programs) {
        if (entry.number == number) return &entry;
    }
    return nullptr;
}

// Null until a complete set, begin and end frame included, has been stored for the program.
const KeyDescriptions* CPhoneMenus::Keys(uint8_t program) const { return Find(m_keys, program); }

// An empty result means the PC has not said; a count of zero is an answer of its own.
std::optional<int> CPhoneMenus::WindowCount(uint8_t program) const {
    const int* count = Find(m_windowCounts, program);
    return count ? std::optional<int>(*count) : std::nullopt;
}

std::optional<std::string> CPhoneMenus::Title(uint8_t program) const {
    const std::string* title = Find(m_titles, program);
    return title ? std::optional<std::string>(*title) : std::nullopt;
}

// Reading clears the flag, so several notices between two calls count as one.
bool CPhoneMenus::TakeDisconnectNotice() {
    const bool bCame = m_bDisconnectNotice;
    m_bDisconnectNotice = false;
    return bCame;
}

// The swap leaves m_notes empty, so a note is handed out once.
std::vector<std::string> CPhoneMenus::TakeNotes() {
    std::vector<std::string> notes;
    notes.swap(m_notes);
    return notes;
}

void CPhoneMenus::NoteFrame(const std::string& why, const PcFrame& frame) {
    std::string line = why + ": " + DescribeFrame(frame);
    // A frame that reads well but comes where it should not is shown with
    // its bytes too; a malformed one has them in its description already.
    if (frame.bWellFormed) line += " [" + HexBytes(frame.bytes, 0, 16) + "]";
    Note(std::move(line));
}

bool CPhoneMenus::TakeCommonFrame(const PcFrame& frame) {
    if (frame.IsAcknowledge()) return true;
    if (frame.IsSystem(kDisconnectCode)) {
        // Stays set until TakeDisconnectNotice, so a notice that arrives in the middle of an
        // answer is still noticed afterwards.
        m_bDisconnectNotice = true;
        Note("the PC said goodbye (disconnect notice)");
        return true;
    }
    return false;
}

void CPhoneMenus::TakeUnasked(const std::vector<PcFrame>& frames) {
    // The PC sends a program's key descriptions by itself when the program
    // has started: they are news, and the program's keys from then on.
    int newsFor = -1;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const PcFrame& frame = frames[i];
        if (frame.IsSystem(kKeysBegin)) {
            std::size_t end = i + 1;
            while (end < frames.size() && !frames[end].IsSystem(kKeysEnd)) ++end;
            if (end < frames.size()) {
                const uint8_t program = frame.At(6);
                TakeKeys(program, std::vector<PcFrame>(frames.begin() + static_cast<std::ptrdiff_t>(i),
                                                       frames.begin() + static_cast<std::ptrdiff_t>(end + 1)));
                Note("program " + std::to_string(program) + " started: key descriptions arrived");
                i = end;
                continue;
            }
        }
        if (frame.bWellFormed && frame.kind == PcFrameKind::KeyDescription) {
            // Part of a list whose begin came in an earlier read: said once.
            if (newsFor != frame.At(5)) {
                newsFor = frame.At(5);
                Note("program " + std::to_string(newsFor) + " started: key descriptions arrived");
            }
            continue;
        }
        if (frame.IsSystem(kKeysEnd)) continue;
        // The acknowledgement that follows the PC's own notices asks nothing
        // of the phone.
        if (TakeCommonFrame(frame)) continue;
        if (frame.IsSystem(kCountdownLeft) || frame.IsSystem(kCountdownState)) {
            TakeSystemAnswer(Asked::Countdown, 0, {frame});
            continue;
        }
        NoteFrame("unasked", frame);
    }
}

bool CPhoneMenus::TakeAnswer(Asked asked, uint8_t program, const std::vector<PcFrame>& frames) {
    bool bSound = true;
    for (const PcFrame& frame : frames) {
        if (!frame.bWellFormed) {
            NoteFrame("malformed", frame);
            bSound = false;
        }
    }
    if (!bSound) return false;
    switch (asked) {
    case Asked::ProgramList: return TakeProgramList(frames);
    case Asked::SmallIcons: return TakeSmallIcons(frames);
    case Asked::Keys: return TakeKeys(program, frames);
    case Asked::Media: return TakeMediaAnswer(frames);
    default: return TakeSystemAnswer(asked, program, frames);
    }
}

bool CPhoneMenus::TakeProgramList(const std::vector<PcFrame>& frames) {
    // Starts with the system entry, which the PC's list leaves out. This also keeps the list from
    // ever being empty, which callers rely on when they index it or take its size minus one.
    std::vector<ProgramEntry> programs{m_programs.front()};
    bool bBegun = false;
    bool bEnded = false;
    bool bSound = true;
    for (const PcFrame& frame : frames) {
        if (TakeCommonFrame(frame)) continue;
        if (!bBegun && frame.IsSystem(kListBegins)) {
            bBegun = true;
        } else if (bBegun && !bEnded && frame.kind == PcFrameKind::ListEntry) {
            ProgramEntry entry{frame.At(5), frame.TextField(6, 32), {}};
            // An icon already known stays with its program.
            if (const ProgramEntry* known = FindProgram(entry.number)) entry.icon = known->icon;
            programs.push_back(std::move(entry));
        } else if (bBegun && !bEnded && frame.IsSystem(kListEnds)) {
            bEnded = true;
        } else {
            NoteFrame("unexpected in the program list", frame);
            bSound = false;
        }
    }
    // Without both frames the list may be cut short, so the old one stays.
    if (!bBegun || !bEnded) {
        Note("the program list came without its begin or end frame");
        return false;
    }
    // A stray frame between begin and end does not stop the new list from being used; it only
    // makes the result false.
    m_programs = std::move(programs);
    return bSound;
}

bool CPhoneMenus::TakeSmallIcons(const std::vector<PcFrame>& frames) {
    bool bSound = true;
    // The program whose icon data comes next; -1 between entries.
    int waiting = -1;
    for (const PcFrame& frame : frames) {
        if (TakeCommonFrame(frame)) continue;
        if (frame.IsSystem(kSmallIconsBegin) || frame.IsSystem(kSmallIconsEnd)) {
            waiting = -1;
        } else if (frame.IsSystem(kSmallIconEntry)) {
            // The entry frame names the program in byte 6 and its data frame must name the same
            // one. With bytes 6 and 7 as 5 and 0 the reader waits for program 5; with 5 and 1 it
            // waits for nothing, as -1 equals no byte value.
            waiting = frame.At(7) == kNoIcon ? -1 : frame.At(6);
        } else if (frame.kind == PcFrameKind::IconData && waiting == frame.At(5)) {
            // Low byte first: 0x00 and 0x03 give 0 | 0x300 = 768, the size of a 16 x 16 picture
            // with three bytes a pixel.
            const std::size_t count =
                frame.At(kIconCountOffset) | (frame.At(kIconCountOffset + 1) << 8);
            if (count != kSmallIconBytes) {
                NoteFrame("a small icon of " + std::to_string(count) + " bytes, not " +
                              std::to_string(kSmallIconBytes),
                          frame);
                bSound = false;
            } else {
                SmallIcon icon{};
                std::copy_n(frame.bytes.begin() + kIconPictureOffset, kSmallIconBytes,
                            icon.begin());
                // A number that is not in the list matches nothing, and the icon is dropped
                // without a note.
                for (ProgramEntry& entry : m_programs) {
                    if (entry.number == waiting) entry.icon = icon;
                }
            }
            // One data frame per entry, whether it was used or not; a second one counts as
            // unexpected.
            waiting = -1;
        } else {
            NoteFrame("unexpected in the small icons", frame);
            bSound = false;
        }
    }
    return bSound;
}

bool CPhoneMenus::TakeKeys(uint8_t program, const std::vector<PcFrame>& frames) {
    KeyDescriptions keys;
    // The two tables are told apart only by their order: the first 18
    // descriptions are the first table's.
    std::size_t described = 0;
    bool bBegun = false;
    bool bEnded = false;
    bool bSound = true;
    for (const PcFrame& frame : frames) {
        if (TakeCommonFrame(frame)) continue;
        if (!bBegun && frame.IsSystem(kKeysBegin) && frame.At(6) == program) {
            bBegun = true;
        } else if (bBegun && !bEnded && frame.kind == PcFrameKind::KeyDescription &&
                   frame.At(5) == program && frame.At(6) >= 1 && frame.At(6) <= kPhoneKeys &&
                   described < 2 * kPhoneKeys) {
            // Key numbers run from 1, table indexes from 0. The 19th description finds `described`
            // at 18, so key 1 then lands in second[0]. This holds only if the PC sends all 18 of
            // the first table, empty ones included.
            auto& table = described < kPhoneKeys ? keys.first : keys.second;
            table[frame.At(6) - 1u] = frame.TextField(7, 32);
            ++described;
        } else if (bBegun && !bEnded && frame.IsSystem(kKeysEnd) && frame.At(6) == program) {
            bEnded = true;
        } else {
            NoteFrame("unexpected in the key descriptions", frame);
            bSound = false;
        }
    }
    // Nothing at all (only the acknowledgement) is the PC's answer for a
    // program it does not know, or before the phone has announced itself.
    if (!bBegun) {
        Note("no key descriptions for program " + std::to_string(program));
        // Not a breach of the protocol by itself, and descriptions stored earlier for the program
        // stay.
        return bSound;
    }
    if (!bEnded) {
        Note("the key descriptions came without their end frame");
        return false;
    }
    // Replaces both tables at once; a key the PC did not describe is left with an empty string.
    Store(m_keys, program, std::move(keys));
    return bSound;
}

bool CPhoneMenus::TakeSystemAnswer(Asked asked, uint8_t program,
                                   const std::vector<PcFrame>& frames) {
    // These answers have no begin or end frame, so each frame is matched by itself against what
    // was asked. An acknowledgement alone is a sound answer. WindowChoice, Display and Text have
    // no case below: for them anything beyond the common frames is unexpected.
    bool bSound = true;
    for (const PcFrame& frame : frames) {
        if (TakeCommonFrame(frame)) continue;
        const bool bSystem = frame.kind == PcFrameKind::System;
        const uint8_t code = frame.At(5);
        if (asked == Asked::Announce && frame.IsSystem(kConnectReply)) continue;
        if (asked == Asked::Alive && frame.IsSystem(kAliveReply)) continue;
        if (asked == Asked::WindowCount && frame.IsSystem(kWindowCount) && frame.At(6) == program) {
            Store(m_windowCounts, program, static_cast<int>(frame.At(7)));
            continue;
        }
        if (asked == Asked::Title && frame.kind == PcFrameKind::WindowTitle &&
            frame.At(5) == program) {
            Store(m_titles, program, frame.TextField(6, 126));
            continue;
        }
        if (asked == Asked::Countdown && bSystem && code == kCountdownLeft) {
            m_countdown.hours = frame.At(6);
            m_countdown.minutes = frame.At(7);
            continue;
        }
        if (asked == Asked::Countdown && bSystem && code == kCountdownState) {
            m_countdown.running = frame.At(6) == 1;
            // The time left belongs to the countdown that stopped; kept, it would show up again
            // when the next one starts.
            if (!m_countdown.running) m_countdown.hours = m_countdown.minutes = std::nullopt;
            continue;
        }
        if (asked == Asked::Mouse && bSystem && code == kMouseSettings) {
            m_mouse = MouseSettings{frame.At(6), frame.At(7) == 1};
            continue;
        }
        // A plug-in answers its keys with what its program shows (a title,
        // a list item): news for the person, not a fault.
        if ((asked == Asked::KeyPress || asked == Asked::Open) &&
            frame.kind == PcFrameKind::PluginReply && frame.At(6) == program) {
            Note(DescribeFrame(frame));
            continue;
        }
        NoteFrame("unexpected answer", frame);
        bSound = false;
    }
    return bSound;
}

bool CPhoneMenus::TakeMediaAnswer(const std::vector<PcFrame>& frames) {
    // The media plug-in answers with frames of its own (a value, a text, a
    // list between two system frames, or everything in one frame); a
    // command that only does something, or a player that is not there, gets
    // the acknowledgement alone.
    const auto time = [](const PcFrame& frame, std::size_t at) {
        return std::array<int, 3>{frame.At(at), frame.At(at + 1), frame.At(at + 2)};
    };
    bool bSound = true;
    bool bInList = false;
    std::vector<std::pair<int, std::string>> tracks;
    for (const PcFrame& frame : frames) {
        if (TakeCommonFrame(frame)) continue;
        if (frame.IsSystem(kMediaListBegins)) {
            bInList = true;
            continue;
        }
        if (frame.IsSystem(kMediaListEnds) && bInList) {
            bInList = false;
            m_media.tracks = std::move(tracks);
            tracks.clear();
            continue;
        }
        if (frame.kind != PcFrameKind::PluginReply || frame.At(6) != kMediaProgram) {
            NoteFrame("unexpected in the media player's answer", frame);
            bSound = false;
            continue;
        }
        const uint8_t command = frame.At(5);
        switch (command) {
        case 14:
        case 16:
        case 23: m_media.volume = frame.At(7); break;
        case 22: m_media.state = frame.At(7); break;
        case 24: m_media.title = DisplayText(frame.TextField(14, 128)); break;
        case 25: m_media.position = time(frame, 7); break;
        case 26: m_media.length = time(frame, 7); break;
        case 27:
            if (bInList) {
                // Up to 255 as 0xFF, the number, 0xFF; above in base 255.
                const int number = frame.At(9) == 0xFF ? frame.At(8) : frame.At(7) * 255 + frame.At(8);
                tracks.emplace_back(number, DisplayText(frame.TextField(14, 128)));
            }
            break;
        case 29:
        case 30:
            m_media.title = DisplayText(frame.TextField(14, 128));
            m_media.length = time(frame, 7);
            m_media.position = time(frame, 10);
            if (command == 29) m_media.state = frame.At(13);
            break;
        case 28: break;  // whether the chosen track plays: the status says it next
        default: Note(DescribeFrame(frame)); break;
        }
    }
    if (bInList) {
        Note("the track list came without its end frame");
        return false;
    }
    return bSound;
}

std::string DisplayText(const std::string& phoneUtf8) {
    // The PC encodes each UTF-16 unit by itself, so a character beyond the
    // first plane arrives as two three-byte halves, and a field cut at its
    // width may end inside a character. A terminal wants plain UTF-8.
    const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(phoneUtf8[i]); };
    const auto isTail = [&](std::size_t i) {
        return i < phoneUtf8.size() && (byte(i) & 0xC0) == 0x80;
    };
    // First pass: the bytes become UTF-16 units, with halves of a pair kept as they are. Joining
    // has to wait for the second pass, because the two halves are decoded one after the other.
    std::u32string units;
    for (std::size_t i = 0; i < phoneUtf8.size();) {
        const uint8_t lead = byte(i);
        if (lead < 0x80) {
            units.push_back(lead);
            i += 1;
        } else if ((lead & 0xE0) == 0xC0 && isTail(i + 1)) {
            units.push_back(((lead & 0x1Fu) << 6) | (byte(i + 1) & 0x3Fu));
            i += 2;
        } else if ((lead & 0xF0) == 0xE0 && isTail(i + 1) && isTail(i + 2)) {
            units.push_back(((lead & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) |
                            (byte(i + 2) & 0x3Fu));
            i += 3;
        } else if (i + 3 >= phoneUtf8.size() && (lead & 0xC0) == 0xC0) {
            break;  // a character cut off by the end of its field
        } else {
            // Steps on by one byte only, so decoding finds its place again at the next good lead
            // byte.
            units.push_back(0xFFFD);
            i += 1;
        }
    }
    std::string out;
    const auto put = [&](char32_t c) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            // Reached only for joined pairs, since one unit from the first pass is at most 0xFFFF.
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    };
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // U+1F600 arrives as D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
            // second half is used up here, hence the extra step.
            put(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // A half without its partner has no valid UTF-8 form.
            put(0xFFFD);
        } else {
            put(unit);
        }
    }
    return out;
}

}  // namespace phone
