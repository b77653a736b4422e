#pragma once
// Serial devices on Linux: "COM<n>" is looked up in "comports.cfg" in the
// program folder (read again at every open, so an edit takes effect without a
// restart) and otherwise mapped by the fixed COM rule.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ISerialPorts.h"
#include "platform/linux/ComPortMap.h"

// The two system calls whose effect a pseudo-terminal does not show: it has
// no modem lines, and it takes bytes in bursts of kilobytes, never at the
// pace of a slow line. A test puts its own in their place; empty ones are
// the real ioctl and write.
struct SerialSystemCalls {
    std::function<int(int fd, unsigned long request, int* lines)> modemLines;
    std::function<ssize_t(int fd, const uint8_t* data, std::size_t size)> write;
};

// What every device's waits share: a descriptor that becomes readable when
// the program is asked to end, and from then on a common deadline, so an exit
// never waits long on a device that has stopped.
struct SerialWaitControl {
    int wakeFd = -1;
    std::optional<std::chrono::steady_clock::time_point> exitDeadline;
};

// Pseudo-terminals whose other end has closed, kept open by the ports that
// had them, one per device name. A pseudo-terminal never comes back once
// its other end has gone: the kernel hands its number to the next program
// that asks for a terminal, and our port, trying its device name again,
// would take that program's terminal (a terminal window, another program's
// phone) for its own. Held, the number stays ours and nobody else's; it is
// let go once the port has opened a device again under that name (a link
// made anew for the next pseudo-terminal) and when the ports go.
struct SerialClosedTerminals {
    SerialClosedTerminals() = default;
    SerialClosedTerminals(const SerialClosedTerminals&) = delete;
    SerialClosedTerminals& operator=(const SerialClosedTerminals&) = delete;
    ~SerialClosedTerminals();
    // Takes `fd`, the device named `path`, in place of one held for it.
    void Keep(const std::string& path, int fd);
    void LetGo(const std::string& path);

    std::map<std::string, int> held;
};

class LinuxSerialPorts : public ISerialPorts {
public:
    // Once an exit is asked for, the writes and drains left get this long in all.
    static constexpr int kExitWaitMs = 500;

    explicit LinuxSerialPorts(std::filesystem::path programFolder, SerialSystemCalls calls = {});

    std::unique_ptr<ISerialDevice> OpenDevice(int comNumber, std::string& error) override;
    std::string DevicePathFor(int comNumber) override;

    // `fd` turns readable when the program is to end (the signal descriptor):
    // a wait for a device then ends within kExitWaitMs.
    void SetWakeDescriptor(int fd) { m_waits->wakeFd = fd; }

private:
    const ComPortMap& PortMap();

    std::filesystem::path m_programFolder;
    std::optional<ComPortMap> m_portMap;
    std::array<int64_t, 5> m_portMapStamp{};
    static constexpr auto kPortMapFresh = std::chrono::milliseconds(100);
    std::chrono::steady_clock::time_point m_portMapChecked{};
    bool m_bPortMapRecent = true;
    SerialSystemCalls m_calls;
    std::shared_ptr<SerialWaitControl> m_waits = std::make_shared<SerialWaitControl>();
    std::shared_ptr<SerialClosedTerminals> m_closedTerminals = std::make_shared<SerialClosedTerminals>();
};

// The warning text for a device that could not be opened: the COM name, the
// device file and the system's reason; a refused permission also tells the
// user how to get access (membership of the dialout group).
std::string DescribeOpenError(int comNumber, const std::string& device, int errorNumber);
