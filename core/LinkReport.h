#pragma once
// What the link is doing, in a user's words, for a program without windows
// (the headless service writes these lines to standard error). The desktop
// program has its tray icon and message boxes instead and sets none.

#include <string>

class ILinkReport {
public:
    virtual ~ILinkReport() = default;
    virtual void ReportLinkState(const std::string& line) = 0;
};
