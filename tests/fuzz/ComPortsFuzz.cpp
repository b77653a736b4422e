// The comports.cfg reader on arbitrary text: every number it keeps must name
// a device, and asking for any number never fails.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/linux/ComPortMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const ComPortMap map = ComPortMap::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& [com, device] : map.Overrides()) {
        if (device.empty()) std::abort();
        if (map.DeviceFor(com) != device) std::abort();
    }
    for (int com = -1; com <= 258; ++com) (void)map.DeviceFor(com);
    return 0;
}
