#pragma once
// Recording, steerable stand-ins for input injection and window focus. The
// injector is safe to use from several threads, because the fluid cursor
// worker calls it from its own.

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/IInputInjector.h"
#include "platform/IWindowFocus.h"

struct InputEvent {
    enum class Kind { KeyDown, KeyUp, ButtonDown, ButtonUp, CursorSet, UnmappedCharacter };

    Kind kind = Kind::KeyDown;
    int value = 0;            // virtual key, MouseButton or code point
    CursorPosition position;  // for CursorSet
    std::thread::id thread;   // who sent it; not part of equality

    static InputEvent KeyDown(int vk) { return {Kind::KeyDown, vk, {}, {}}; }
    static InputEvent KeyUp(int vk) { return {Kind::KeyUp, vk, {}, {}}; }
    static InputEvent ButtonDown(MouseButton b) {
        return {Kind::ButtonDown, static_cast<int>(b), {}, {}};
    }
    static InputEvent ButtonUp(MouseButton b) {
        return {Kind::ButtonUp, static_cast<int>(b), {}, {}};
    }
    static InputEvent Cursor(int x, int y) { return {Kind::CursorSet, 0, {x, y}, {}}; }
    static InputEvent Unmapped(char32_t codePoint) {
        return {Kind::UnmappedCharacter, static_cast<int>(codePoint), {}, {}};
    }

    bool operator==(const InputEvent& other) const {
        return kind == other.kind && value == other.value && position == other.position;
    }
};

// Readable test failures.
void PrintTo(const InputEvent& event, std::ostream* out);

enum class CursorCall { Get, Set };

class FakeInputInjector : public IInputInjector {
public:
    // Runs at the start of every GetCursor and SetCursor, before the call has
    // any effect and outside the fake's lock, so a test can hold a call there.
    using CursorHook = std::function<void(CursorCall)>;

    void SendKey(uint8_t virtualKey, bool down) override;
    void SendButton(MouseButton button, bool down) override;
    CursorPosition GetCursor() override;
    void SetCursor(CursorPosition position) override;
    uint16_t MapCharacter(char16_t unit) override;
    void TypeUnmappedCharacter(char32_t codePoint) override;
    void Flush() override;

    // Steering.
    void PlaceCursor(CursorPosition position);  // moves it without recording
    void SetCharacterMap(std::map<char16_t, uint16_t> map);
    void SetCursorHook(CursorHook hook);

    // What happened.
    std::vector<InputEvent> Events() const;
    std::vector<InputEvent> EventsOf(std::thread::id thread) const;
    CursorPosition Cursor() const;
    // The number of events recorded at each Flush, in order.
    std::vector<std::size_t> Flushes() const;
    // The thread of every GetCursor, in order.
    std::vector<std::thread::id> CursorReaders() const;
    void ClearRecords();

private:
    void Record(InputEvent event);
    CursorHook Hook() const;

    mutable std::mutex m_mutex;
    std::vector<InputEvent> m_events;
    std::vector<std::size_t> m_flushes;
    std::vector<std::thread::id> m_cursorReaders;
    CursorPosition m_cursor;
    std::map<char16_t, uint16_t> m_characterMap;
    CursorHook m_cursorHook;
};

class FakeWindowFocus : public IWindowFocus {
public:
    enum class Call { ShowNormal, SetForeground };
    struct Request {
        Call call;
        WindowHandle window;
        bool operator==(const Request&) const = default;
    };

    void ShowWindowNormal(WindowHandle window) override {
        requests.push_back({Call::ShowNormal, window});
    }
    bool SetForegroundWindow(WindowHandle window) override {
        requests.push_back({Call::SetForeground, window});
        return !refuseForeground;
    }

    bool refuseForeground = false;
    std::vector<Request> requests;
};
