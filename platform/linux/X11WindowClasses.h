#pragma once
// The top-level window class test on X11: the client windows the window
// manager lists and every child of the root window (the unmapped ones are
// there), mapped or not, by the class part of their WM_CLASS.

#include <xcb/xcb.h>

#include <vector>

#include "platform/IWindowClasses.h"

class X11Connection;

class X11WindowClasses : public IWindowClasses {
public:
    explicit X11WindowClasses(X11Connection& connection) : m_connection(connection) {}
    bool HasTopLevelWindowOfClass(const std::string& windowClass) override;

private:
    std::vector<xcb_window_t> TopLevelWindows();
    X11Connection& m_connection;
};

// Without an X server there are no windows of any class.
class NoWindowClasses : public IWindowClasses {
public:
    bool HasTopLevelWindowOfClass(const std::string&) override { return false; }
};
