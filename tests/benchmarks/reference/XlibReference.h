#pragma once
// Reference figures for the benchmarks, written the plain way with Xlib and
// libXtst, so that ours are measured beside them in the same run. Kept in a
// file of their own: Xlib's macros (None, Bool, Status...) would clash with
// the program's headers.

#include <cstdint>

class XlibReference {
public:
    // nullptr opens $DISPLAY.
    explicit XlibReference(const char* displayName = nullptr);
    ~XlibReference();
    XlibReference(const XlibReference&) = delete;
    XlibReference& operator=(const XlibReference&) = delete;

    bool IsOpen() const { return m_display != nullptr; }
    bool HasXTest() const { return m_bHasXTest; }

    // XQueryTree of the root, then for every child XGetWindowAttributes,
    // WM_STATE and _NET_WM_PID, one round trip each. The number of visible
    // windows that name their process.
    int SequentialWindowWalk();

    // Ctrl+Shift+Esc as six XTest key events, then XFlush.
    void ThreeKeyEntry();

    // Waits until the server has handled everything sent so far.
    void Sync();

private:
    void* m_display = nullptr;  // Display*
    bool m_bHasXTest = false;
    unsigned long m_wmState = 0;
    unsigned long m_netWmPid = 0;
    unsigned m_keycodes[3] = {};
};
