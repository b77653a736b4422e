#pragma once
// Whether some program keeps a top-level window of a given class, mapped or
// not: media players announce themselves to remote controls that way.

#include <string>

class IWindowClasses {
public:
    virtual ~IWindowClasses() = default;
    // True when a top-level window (mapped or not, framed by a window
    // manager or not) has `windowClass` (UTF-8) as the class part of its
    // WM_CLASS.
    virtual bool HasTopLevelWindowOfClass(const std::string& windowClass) = 0;
};
