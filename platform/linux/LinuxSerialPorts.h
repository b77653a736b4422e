#pragma once
// Serial devices on Linux: "COM<n>" is looked up in "comports.cfg" in the
// program folder (read again at every open, so an edit takes effect without a
// restart) and otherwise mapped by the fixed COM rule.

#include <filesystem>
#include <memory>
#include <string>

#include "platform/ISerialPorts.h"

class LinuxSerialPorts : public ISerialPorts {
public:
    explicit LinuxSerialPorts(std::filesystem::path programFolder);

    std::unique_ptr<ISerialDevice> OpenDevice(int comNumber, std::string& error) override;

private:
    std::filesystem::path m_programFolder;
};

// The warning text for a device that could not be opened: the COM name, the
// device file and the system's reason; a refused permission also tells the
// user how to get access (membership of the dialout group).
std::string DescribeOpenError(int comNumber, const std::string& device, int errorNumber);
