#include "commands/InputExecutor.h"

#include <algorithm>
#include <array>

namespace {

constexpr int kMinMouseRate = 1;
constexpr int kMaxMouseRate = 8;
constexpr int kMaxActions = 3;

bool IsCursorMove(int32_t code) { return code >= kCodeCursorUp && code <= kCodeCursorRight; }

bool IsMouseCode(int32_t code) {
    return code == kCodeLeftClick || code == kCodeRightClick || code == kCodeMiddleClick ||
           (code >= kCodeDoubleLeftClick && code <= kCodeCursorRight);
}

// The phone sends 0 or 255 when the key carries no step of its own.
int StepBase(uint8_t param) { return (param == 0 || param == 0xFF) ? 1 : param; }

CursorPosition MovedBy(CursorPosition position, int32_t direction, int step) {
    switch (direction) {
    case kCodeCursorUp: position.y -= step; break;
    case kCodeCursorDown: position.y += step; break;
    case kCodeCursorLeft: position.x -= step; break;
    case kCodeCursorRight: position.x += step; break;
    default: break;
    }
    return position;
}

uint8_t VirtualKeyOf(int32_t code) { return static_cast<uint8_t>(code & 0xFF); }

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

char32_t CombineSurrogates(char16_t high, char16_t low) {
    return 0x10000 + ((char32_t{high} - 0xD800) << 10) + (char32_t{low} - 0xDC00);
}

}  // namespace

CInputExecutor::CInputExecutor(IInputInjector& injector, IWindowFocus& focus,
                               const GeneralOptions& options, const CTextCodec& codec)
    : m_injector(injector), m_focus(focus), m_options(options), m_codec(codec),
      m_fluidMover(injector) {}

void CInputExecutor::ExecuteKeyEntry(const KeyTable& table, int command, uint8_t param,
                                     WindowHandle window) {
    if (command < 1 || command > static_cast<int>(table.size())) return;
    const KeyEntry& entry = table[static_cast<std::size_t>(command - 1)];
    // The compiler of the tables never writes more than three codes; a count
    // outside 0 to 3 is read as the nearest of them.
    const int count = std::clamp(entry.count, 0, kMaxActions);
    if (count == 0) return;
    const std::span<const int32_t> actions(entry.codes.data(), static_cast<std::size_t>(count));
    if (std::any_of(actions.begin(), actions.end(), IsMouseCode)) {
        RunMousePath(actions, param, window);
    } else {
        RunKeyPath(actions, window);
    }
    m_injector.Flush();
}

void CInputExecutor::MoveCursorFluid(int direction, unsigned step) {
    const int rate = MouseRate();
    if (!IsCursorMove(direction)) return;
    m_fluidMover.Start(FluidGlide{direction, rate, step});
}

void CInputExecutor::StopCursorFluid() { m_fluidMover.Stop(); }

void CInputExecutor::TypeText(const uint8_t* frame, std::size_t frameSize) {
    if (frame == nullptr || frameSize <= kTextFrameTextOffset) return;
    const std::size_t end = std::min(frameSize, kTextFrameTextEnd);
    const std::u16string text =
        m_codec.Decode(frame + kTextFrameTextOffset, end - kTextFrameTextOffset);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // A character beyond the 16-bit range comes as two halves; no key
        // types half a character, so the pair goes out as one.
        if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            m_injector.TypeUnmappedCharacter(CombineSurrogates(unit, text[i + 1]));
            ++i;
            continue;
        }
        if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) continue;  // a half without its partner
        const uint16_t mapping = m_injector.MapCharacter(unit);
        if (mapping == kNoKeyForCharacter) {
            // Not on the current layout: typed all the same rather than lost.
            m_injector.TypeUnmappedCharacter(unit);
        } else {
            TypeMappedKey(mapping);
        }
    }
    m_injector.Flush();
}

int CInputExecutor::MouseRate() const {
    // The slider cannot leave 1 to 8, but the value may come from a damaged
    // settings file; outside the range a step would shrink to nothing or turn round.
    return std::clamp(m_options.mouseRate, kMinMouseRate, kMaxMouseRate);
}

void CInputExecutor::RunMousePath(std::span<const int32_t> actions, uint8_t param,
                                  WindowHandle window) {
    CursorPosition cursor = m_injector.GetCursor();
    const bool fluid = m_options.fluidMouseMove;
    const int step = fluid ? StepBase(param) : StepBase(param) * MouseRate();

    std::array<int32_t, kMaxActions> keyCodes{};
    std::size_t keyCount = 0;
    for (const int32_t action : actions) {
        if (IsCursorMove(action) && fluid) {
            MoveCursorFluid(action, static_cast<unsigned>(step));
        } else if (IsCursorMove(action)) {
            // Moves of one entry add up from the one position read above.
            cursor = MovedBy(cursor, action, step);
            m_injector.SetCursor(cursor);
        } else if (IsMouseCode(action)) {
            SendMouseAction(action);
        } else {
            keyCodes[keyCount++] = action;
        }
    }
    // At least one action was a mouse event, so at most two keys remain.
    if (keyCount == 0 || !BringToFront(window)) return;
    PressTogether(std::span<const int32_t>(keyCodes.data(), keyCount));
}

void CInputExecutor::RunKeyPath(std::span<const int32_t> actions, WindowHandle window) {
    if (!BringToFront(window)) return;
    PressTogether(actions);
}

void CInputExecutor::SendMouseAction(int32_t action) {
    auto click = [this](MouseButton button) {
        m_injector.SendButton(button, true);
        m_injector.SendButton(button, false);
    };
    switch (action) {
    case kCodeLeftClick: click(MouseButton::Left); break;
    case kCodeRightClick: click(MouseButton::Right); break;
    case kCodeMiddleClick: click(MouseButton::Middle); break;
    case kCodeDoubleLeftClick:
        click(MouseButton::Left);
        click(MouseButton::Left);
        break;
    case kCodeLeftButtonDown: m_injector.SendButton(MouseButton::Left, true); break;
    case kCodeLeftButtonUp: m_injector.SendButton(MouseButton::Left, false); break;
    case kCodeRightButtonDown: m_injector.SendButton(MouseButton::Right, true); break;
    case kCodeRightButtonUp: m_injector.SendButton(MouseButton::Right, false); break;
    default: break;
    }
}

bool CInputExecutor::BringToFront(WindowHandle window) {
    if (window == kNoWindow) return true;
    m_focus.ShowWindowNormal(window);
    return m_focus.SetForegroundWindow(window);
}

void CInputExecutor::PressTogether(std::span<const int32_t> keyCodes) {
    // Each key stays down until the ones after it are released, so the first
    // acts as a held modifier for the rest (Alt and F4).
    for (const int32_t code : keyCodes) m_injector.SendKey(VirtualKeyOf(code), true);
    for (auto it = keyCodes.rbegin(); it != keyCodes.rend(); ++it) {
        m_injector.SendKey(VirtualKeyOf(*it), false);
    }
}

void CInputExecutor::TypeMappedKey(uint16_t mapping) {
    const uint8_t virtualKey = static_cast<uint8_t>(mapping & 0xFF);
    const unsigned shiftState = mapping >> 8;
    // The Ctrl bit is left alone: a character that needs Ctrl is typed without it.
    const bool shift = (shiftState & kShiftStateShift) != 0;
    const bool rightAlt = (shiftState & kShiftStateAlt) != 0;
    if (shift) m_injector.SendKey(kVkShift, true);
    if (rightAlt) m_injector.SendKey(kVkRightAlt, true);
    m_injector.SendKey(virtualKey, true);
    m_injector.SendKey(virtualKey, false);
    if (shift) m_injector.SendKey(kVkShift, false);
    if (rightAlt) m_injector.SendKey(kVkRightAlt, false);
}
