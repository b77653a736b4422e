#pragma once
// Keys and the mouse through the desktop's RemoteDesktop portal
// (org.freedesktop.portal.RemoteDesktop on the session bus), where the
// compositor offers programs no input protocol of its own (GNOME). The
// session is made once: the portal asks the user once for consent, and
// until it has been given (or if it is refused) input does nothing.
//
// The session is set up step by step as the portal answers (each step's
// answer is a Response signal); Service, called on every tick, handles them.
// libsystemd's sd-bus is loaded only when a portal is asked for.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/IInputInjector.h"

class RemoteDesktopPortal {
public:
    // An empty address is the user's session bus.
    explicit RemoteDesktopPortal(const std::string& busAddress = {});
    ~RemoteDesktopPortal();
    RemoteDesktopPortal(const RemoteDesktopPortal&) = delete;
    RemoteDesktopPortal& operator=(const RemoteDesktopPortal&) = delete;

    // The bus is there and its portal service offers RemoteDesktop.
    bool IsAvailable() const;
    // Asks for the session (once); the steps follow in Service.
    void Begin();
    // Handles what the bus has sent, without waiting.
    void Service();
    enum class State { Unavailable, Idle, Creating, Selecting, Starting, Ready, Refused };
    State GetState() const;
    // The bus connection's descriptor, to wait on for the portal's answers; -1 without one.
    int Fd() const;

    // False while the session is not ready. Each is sent without waiting for
    // the portal's reply.
    bool KeyboardKeysym(uint32_t keysym, bool down);
    bool PointerMotion(double dx, double dy);
    bool PointerButton(uint32_t button, bool down);
    bool PointerAxisDiscrete(uint32_t axis, int32_t steps);
    void Flush();

    struct Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

// The input injector over the portal. No layout is known here: every
// character goes as its keysym, and the compositor finds the key (with the
// Shift or AltGr it needs) on the user's layout. The pointer position is
// the one the program set itself, as on every Wayland desktop.
class PortalInputInjector : public IInputInjector {
public:
    explicit PortalInputInjector(RemoteDesktopPortal& portal) : m_portal(portal) {}
    void SendKey(uint8_t virtualKey, bool down) override;
    void SendButton(MouseButton button, bool down) override;
    CursorPosition GetCursor() override;
    void SetCursor(CursorPosition position) override;
    uint16_t MapCharacter(char16_t unit) override;
    void TypeUnmappedCharacter(char32_t codePoint) override;
    void Flush() override;

private:
    RemoteDesktopPortal& m_portal;
    CursorPosition m_cursor;
};
