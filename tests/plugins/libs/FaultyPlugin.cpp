// A plug-in that fails as a test tells it to. The file named by the
// environment variable TELVANTA_TEST_FAULT_FILE holds what it does, read
// again at every call: "constructor", "info" or "release" dereference a
// null pointer while the library is loaded, in Plugin_Info or in the release
// notice; "hang" never returns from Plugin_Info (after writing "hanging"
// to the same file with ".hanging" added); anything else behaves.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugins/sdk/TelvantaPlugin.h"

namespace {

std::string Fault() {
    const char* file = std::getenv("TELVANTA_TEST_FAULT_FILE");
    if (file == nullptr) return {};
    std::FILE* in = std::fopen(file, "r");
    if (in == nullptr) return {};
    char text[32] = {};
    const std::size_t got = std::fread(text, 1, sizeof text - 1, in);
    std::fclose(in);
    std::string fault(text, got);
    while (!fault.empty() && (fault.back() == '\n' || fault.back() == ' ')) fault.pop_back();
    return fault;
}

// Through a pointer the compiler cannot see is null, as a plug-in's bug is;
// the sanitizers of a test build are not to turn it into their report.
int* volatile g_nowhere = nullptr;
__attribute__((no_sanitize("address", "undefined"))) void CrashHere() { *g_nowhere = 1; }

__attribute__((constructor)) void OnLoad() {
    if (Fault() == "constructor") CrashHere();
}

}  // namespace

extern "C" {

TELVANTA_PLUGIN_EXPORT PluginInfo Plugin_Info(void) {
    const std::string fault = Fault();
    if (fault == "info") CrashHere();
    if (fault == "hang") {
        const std::string marker = std::string(std::getenv("TELVANTA_TEST_FAULT_FILE")) + ".hanging";
        if (std::FILE* out = std::fopen(marker.c_str(), "w")) {
            std::fputs("hanging", out);
            std::fclose(out);
        }
        for (;;) sleep(1);
    }
    PluginInfo info;
    std::memset(&info, 0, sizeof info);
    info.id = 231;
    const char16_t name[] = u"Faulty";
    std::memcpy(info.name, name, sizeof name);
    return info;
}

TELVANTA_PLUGIN_EXPORT PluginResult Plugin_Access(PluginRequest request) {
    if (request.kind == TELVANTA_PLUGIN_RELEASE && Fault() == "release") CrashHere();
    PluginResult result;
    std::memset(&result, 0, sizeof result);
    return result;
}
}
