/*
 * Stands in for input injection by keeping a log of events, flush marks and cursor readers behind
 * one mutex, next to a simulated cursor position. Keys, buttons and unmapped characters go through
 * a shared recorder that stamps the calling thread, while cursor moves also update the position
 * under the same lock. Steering calls change what later calls see, and the query methods return
 * copies, so a test can inspect them while other threads keep recording.
 */
#include "platform/fake/FakeInput.h"

#include <ostream>
#include <utility>

void PrintTo(const InputEvent& event, std::ostream* out) {
    // Indexed by the numeric value of Kind, so the names must stay in the enum's order.
    static constexpr const char* kNames[] = {"KeyDown",  "KeyUp",     "ButtonDown",
                                             "ButtonUp", "CursorSet", "Unmapped"};
    *out << kNames[static_cast<int>(event.kind)];
    if (event.kind == InputEvent::Kind::CursorSet) {
        *out << "(" << event.position.x << "," << event.position.y << ")";
    } else {
        *out << "(" << event.value << ")";
    }
}

void FakeInputInjector::SendKey(uint8_t virtualKey, bool down) {
    Record(down ? InputEvent::KeyDown(virtualKey) : InputEvent::KeyUp(virtualKey));
}

void FakeInputInjector::SendButton(MouseButton button, bool down) {
    Record(down ? InputEvent::ButtonDown(button) : InputEvent::ButtonUp(button));
}

CursorPosition FakeInputInjector::GetCursor() {
    // Hook() returns a copy and releases the mutex before the call; the mutex is not recursive, so
    // a hook that ran under it would deadlock on calling Events() or PlaceCursor().
    if (const CursorHook hook = Hook()) hook(CursorCall::Get);
    std::lock_guard lock(m_mutex);
    m_cursorReaders.push_back(std::this_thread::get_id());
    return m_cursor;
}

void FakeInputInjector::SetCursor(CursorPosition position) {
    if (const CursorHook hook = Hook()) hook(CursorCall::Set);
    std::lock_guard lock(m_mutex);
    m_cursor = position;
    InputEvent event = InputEvent::Cursor(position.x, position.y);
    // Stamped here because Record would lock the mutex again.
    event.thread = std::this_thread::get_id();
    m_events.push_back(event);
}

uint16_t FakeInputInjector::MapCharacter(char16_t unit) {
    std::lock_guard lock(m_mutex);
    const auto it = m_characterMap.find(unit);
    return it == m_characterMap.end() ? kNoKeyForCharacter : it->second;
}

void FakeInputInjector::TypeUnmappedCharacter(char32_t codePoint) {
    Record(InputEvent::Unmapped(codePoint));
}

void FakeInputInjector::Flush() {
    std::lock_guard lock(m_mutex);
    // Marks a position in the event log: a flush after three events stores 3, and a second one
    // straight away stores 3 again.
    m_flushes.push_back(m_events.size());
}

void FakeInputInjector::PlaceCursor(CursorPosition position) {
    std::lock_guard lock(m_mutex);
    m_cursor = position;
}

void FakeInputInjector::SetCharacterMap(std::map<char16_t, uint16_t> map) {
    std::lock_guard lock(m_mutex);
    m_characterMap = std::move(map);
}

void FakeInputInjector::SetCursorHook(CursorHook hook) {
    std::lock_guard lock(m_mutex);
    m_cursorHook = std::move(hook);
}

std::vector<InputEvent> FakeInputInjector::Events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::vector<InputEvent> FakeInputInjector::EventsOf(std::thread::id thread) const {
    std::lock_guard lock(m_mutex);
    std::vector<InputEvent> events;
    for (const InputEvent& event : m_events) {
        if (event.thread == thread) events.push_back(event);
    }
    return events;
}

CursorPosition FakeInputInjector::Cursor() const {
    std::lock_guard lock(m_mutex);
    return m_cursor;
}

std::vector<std::size_t> FakeInputInjector::Flushes() const {
    std::lock_guard lock(m_mutex);
    return m_flushes;
}

std::vector<std::thread::id> FakeInputInjector::CursorReaders() const {
    std::lock_guard lock(m_mutex);
    return m_cursorReaders;
}

void FakeInputInjector::ClearRecords() {
    // The cursor position, character map and hook stay as they were.
    std::lock_guard lock(m_mutex);
    m_events.clear();
    m_flushes.clear();
    m_cursorReaders.clear();
}

void FakeInputInjector::Record(InputEvent event) {
    event.thread = std::this_thread::get_id();
    std::lock_guard lock(m_mutex);
    m_events.push_back(event);
}

FakeInputInjector::CursorHook FakeInputInjector::Hook() const {
    std::lock_guard lock(m_mutex);
    return m_cursorHook;
}
