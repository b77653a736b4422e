#pragma once
// The top-level window class test on X11: every child of the root window,
// mapped or not, by its WM_CLASS.

#include "platform/IWindowClasses.h"

class X11Connection;

class X11WindowClasses : public IWindowClasses {
public:
    explicit X11WindowClasses(X11Connection& connection) : m_connection(connection) {}
    bool HasTopLevelWindowOfClass(const std::string& windowClass) override;

private:
    X11Connection& m_connection;
};

// Without an X server there are no windows of any class.
class NoWindowClasses : public IWindowClasses {
public:
    bool HasTopLevelWindowOfClass(const std::string&) override { return false; }
};
