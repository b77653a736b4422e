#pragma once
#include <string>

// Starts a new instance of the program (a restart for a new skin). The
// switches are appended after "/Restart" with nothing between them.
class IProgramRestarter {
public:
    virtual ~IProgramRestarter() = default;
    virtual bool ActivateRestartProcess(const std::u16string& switches) = 0;
};
