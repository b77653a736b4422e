/*
 * Opens one display connection, looks up two atoms and three keycodes on it in the constructor,
 * and then runs a window walk or a key entry with them, so that neither spends a lookup while it
 * is timed. If the display does not open, the connection stays null. The other methods do not test
 * for that, so a caller asks IsOpen first, and HasXTest before the key entry. The connection is
 * kept as void* and cast back by Dpy, which keeps Xlib's types out of the header.
 */
#include "benchmarks/reference/XlibReference.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

Display* Dpy(void* display) { return static_cast<Display*>(display); }

}  // namespace

XlibReference::XlibReference(const char* displayName) {
    Display* display = XOpenDisplay(displayName);
    if (!display) return;
    m_display = display;
    int event = 0, error = 0, major = 0, minor = 0;
    m_bHasXTest = XTestQueryExtension(display, &event, &error, &major, &minor);
    m_wmState = XInternAtom(display, "WM_STATE", False);
    m_netWmPid = XInternAtom(display, "_NET_WM_PID", False);
    const KeySym keysyms[3] = {XK_Control_L, XK_Shift_L, XK_Escape};
    for (int i = 0; i < 3; ++i) m_keycodes[i] = XKeysymToKeycode(display, keysyms[i]);
}

XlibReference::~XlibReference() {
    if (m_display) XCloseDisplay(Dpy(m_display));
}

int XlibReference::SequentialWindowWalk() {
    Display* display = Dpy(m_display);
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &rootReturn, &parent, &children, &count)) return 0;
    int found = 0;
    // XQueryTree lists children bottom to top, so this starts at the topmost window.
    for (unsigned int i = count; i-- > 0;) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        long state = 0;
        if (XGetWindowProperty(display, children[i], static_cast<Atom>(m_wmState), 0, 2, False,
                               static_cast<Atom>(m_wmState), &type, &format, &items, &after, &data) == Success) {
            // Xlib hands format 32 data over as an array of long, 8 bytes apiece on 64-bit Linux,
            // so the value is read as long and not as int32_t.
            if (data && items > 0 && format == 32) state = *reinterpret_cast<long*>(data);
            if (data) XFree(data);
        }
        data = nullptr;
        unsigned long pid = 0;
        if (XGetWindowProperty(display, children[i], static_cast<Atom>(m_netWmPid), 0, 1, False, XA_CARDINAL,
                               &type, &format, &items, &after, &data) == Success) {
            if (data && items > 0 && format == 32) pid = *reinterpret_cast<unsigned long*>(data);
            if (data) XFree(data);
        }
        // A minimised window is unmapped but carries IconicState in WM_STATE, so the map state
        // alone would miss it. A missing property leaves state at 0, which matches neither
        // constant.
        const bool visible = attributes.map_state != IsUnmapped || state == NormalState || state == IconicState;
        if (visible && !attributes.override_redirect && pid != 0) ++found;
    }
    if (children) XFree(children);
    return found;
}

void XlibReference::ThreeKeyEntry() {
    Display* display = Dpy(m_display);
    for (int i = 0; i < 3; ++i) XTestFakeKeyEvent(display, m_keycodes[i], True, CurrentTime);
    for (int i = 3; i-- > 0;) XTestFakeKeyEvent(display, m_keycodes[i], False, CurrentTime);
    XFlush(display);
}

void XlibReference::Sync() { XSync(Dpy(m_display), False); }
