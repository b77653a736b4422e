#pragma once
// Turns key-table entries and typed text from the phone into synthetic
// keyboard and mouse input, and glides the cursor when the fluid mouse move
// option is on. Used on the user-interface thread only.

#include <cstddef>
#include <cstdint>
#include <span>

#include "commands/FluidMove.h"
#include "core/TextCodec.h"
#include "platform/IInputInjector.h"
#include "platform/IWindowFocus.h"
#include "settings/KeyTable.h"
#include "settings/OptionModels.h"

// The text area of a text frame: from this offset up to the first zero, and
// never past kTextFrameTextEnd (exclusive).
inline constexpr std::size_t kTextFrameTextOffset = 6;
inline constexpr std::size_t kTextFrameTextEnd = 132;

// Virtual keys pressed around a typed character for its shift state.
inline constexpr uint8_t kVkShift = 16;
inline constexpr uint8_t kVkRightAlt = 165;

class CInputExecutor {
public:
    // The options are read at each use, so changes in the General options
    // apply to the next entry. `injector` must outlive this object and every
    // glide worker it starts (see CFluidMover); the program keeps its
    // injector until the process ends.
    CInputExecutor(IInputInjector& injector, IWindowFocus& focus, const GeneralOptions& options,
                   const CTextCodec& codec);

    // Runs entry `command` (1 to 18) of `table`; `param` is the packet's
    // uiParam, the step base of cursor moves. When `window` is given it is
    // brought to the front before the entry's key events; if it cannot be,
    // the key events are left out.
    void ExecuteKeyEntry(const KeyTable& table, int command, uint8_t param, WindowHandle window);
    // Glides the cursor step x 16 pixels in direction 305 to 308, replacing a
    // glide that is still running (waiting for it at most about 500 ms).
    void MoveCursorFluid(int direction, unsigned step);
    // Asks a running glide to stop before its next pixel; returns at once.
    void StopCursorFluid();
    // Types the text of a text frame of `frameSize` bytes.
    void TypeText(const uint8_t* frame, std::size_t frameSize);

    const CFluidMover& FluidMover() const { return m_fluidMover; }

private:
    int MouseRate() const;
    void RunMousePath(std::span<const int32_t> actions, uint8_t param, WindowHandle window);
    void RunKeyPath(std::span<const int32_t> actions, WindowHandle window);
    void SendMouseAction(int32_t action);
    bool BringToFront(WindowHandle window);
    void PressTogether(std::span<const int32_t> keyCodes);
    void TypeMappedKey(uint16_t mapping);

    IInputInjector& m_injector;
    IWindowFocus& m_focus;
    const GeneralOptions& m_options;
    const CTextCodec& m_codec;
    CFluidMover m_fluidMover;
};
