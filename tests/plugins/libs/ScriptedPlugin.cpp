// A plug-in library for the manager's tests. Each copy of the file is its
// own library with its own state: the test opens a copy first, tells it
// what to say through the TestPlugin_ functions, and the manager, opening
// the same file, gets the same instance.

#include <cstring>
#include <map>

#include "plugins/sdk/TelvantaPlugin.h"

namespace {

PluginInfo g_info = [] {
    PluginInfo info;
    std::memset(&info, 0, sizeof info);
    info.id = 240;
    return info;
}();
std::map<int, PluginResult> g_answers;
void (*g_recorder)(void* context, const PluginInfo* self, const PluginRequest* request) = nullptr;
void* g_context = nullptr;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void TestPlugin_SetInfo(const PluginInfo* info) {
    g_info = *info;
}

// What the plug-in answers to `command`; all zeros (not handled) otherwise.
__attribute__((visibility("default"))) void TestPlugin_SetAnswer(int command,
                                                                 const PluginResult* result) {
    g_answers[command] = *result;
}

// Called with every request, release notices included.
__attribute__((visibility("default"))) void TestPlugin_SetRecorder(
    void (*recorder)(void*, const PluginInfo*, const PluginRequest*), void* context) {
    g_recorder = recorder;
    g_context = context;
}

__attribute__((visibility("default"))) PluginInfo Plugin_Info(void) { return g_info; }

#ifndef SCRIPTED_PLUGIN_WITHOUT_ACCESS
__attribute__((visibility("default"))) PluginResult Plugin_Access(PluginRequest request) {
    if (g_recorder != nullptr) g_recorder(g_context, &g_info, &request);
    PluginResult result;
    std::memset(&result, 0, sizeof result);
    const auto answer = g_answers.find(request.command);
    if (request.kind == TELVANTA_PLUGIN_COMMAND && answer != g_answers.end()) result = answer->second;
    return result;
}
#endif
}
