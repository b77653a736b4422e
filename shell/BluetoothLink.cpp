#include "shell/BluetoothLink.h"

#include <optional>
#include <string>
#include <vector>

#include "core/ControlCommand.h"
#include "core/TelvantaDlg.h"
#include "platform/linux/BluetoothPorts.h"
#include "shell/LinkLoop.h"

void AttachBluetooth(CLinkLoop& loop, BluetoothPorts& ports, CTelvantaDlg& dlg) {
    loop.AddWakeSource([&ports](std::vector<int>& fds) {
        if (ports.WakeDescriptor() >= 0) fds.push_back(ports.WakeDescriptor());
    });
    // Asked just before each sleep, so messages the bus library has read
    // already are handled too. A port opened here joins the next sleep's
    // descriptors, as a pass follows at once.
    loop.AddQueuedWorkSource([&ports, &dlg] {
        if (!ports.Process()) return false;
        dlg.RetryPortsNow();
        return true;
    });
    loop.AddRequestHandler([&ports](const std::vector<std::string>& words) -> std::optional<InstanceAnswer> {
        ControlRequest request;
        if (!ControlRequestFromWords(words, request) || request.command != "bluetooth") return std::nullopt;
        return InstanceAnswer{0, ports.ProfileState(request.json)};
    });
}
