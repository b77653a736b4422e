#include "shell/ControlClient.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

#include "core/ControlCommand.h"
#include "core/InstanceRequests.h"
#include "platform/linux/BluezStatus.h"
#include "platform/linux/InstanceSocket.h"
#include "platform/linux/RuntimeFiles.h"
#include "shell/HeadlessEngine.h"

namespace {

int Print(int status, const std::string& text) {
    std::fputs(text.c_str(), status == 0 ? stdout : stderr);
    return status;
}

// The program resolves names in its own folder; the user meant the folder
// the command was typed in.
void MakeFilesAbsolute(ControlRequest& request) {
    for (std::size_t i = 0; i < request.arguments.size(); ++i) {
        if (!IsFileArgument(request.command, i)) continue;
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(request.arguments[i], error);
        if (!error) request.arguments[i] = absolute.lexically_normal().string();
    }
}

// No instance runs: the folder's settings are read, changed and written
// by this process, holding the instance lock meanwhile so that a program
// starting at the same moment does not read a half-made change.
int RunWithoutInstance(const ControlRequest& request, const std::filesystem::path& folder) {
    // A "Run with system" written here starts the desktop program on this folder.
    CHeadlessEngine engine(folder, {"telvanta", "--folder", folder.string()}, true, nullptr, false);
    if (!engine.LoadSettingsOnly()) return 1;
    const InstanceAnswer answer = HandleControlRequest(engine.Program(), request, false);
    return Print(answer.status, answer.text);
}

const char* YesNo(bool flag) { return flag ? "yes" : "no"; }
const char* TrueFalse(bool flag) { return flag ? "true" : "false"; }

// `ctl bluetooth`: BlueZ is asked here, the profile's state comes from the
// running instance, which alone holds the profile.
int ShowBluetooth(const ControlRequest& request, const std::filesystem::path& folder) {
    BluezState state;
    std::string error;
    if (!ReadBluezState(state, error)) return Print(1, "telvanta ctl: Bluetooth: " + error + "\n");
    std::string profile;
    InstanceReply reply;
    std::string callError;
    if (CallRunningInstance(InstanceSocketPath(folder), ControlRequestWords(request), reply, callError) ==
            InstanceCall::Answered &&
        reply.status == 0) {
        profile = reply.text;
    } else {
        const std::string reason = "Telvanta is not running on " + folder.string();
        profile = request.json ? "\"profile\":{\"registered\":false,\"reason\":" + BluetoothJson(reason) + "}"
                               : "profile: not registered: " + reason + "\n";
    }
    std::string out;
    if (request.json) {
        out = "{\"adapters\":[";
        for (std::size_t i = 0; i < state.adapters.size(); ++i) {
            const BluetoothAdapterState& a = state.adapters[i];
            if (i > 0) out += ",";
            out += "{\"path\":" + BluetoothJson(a.path) + ",\"address\":" + BluetoothJson(a.address) +
                   ",\"name\":" + BluetoothJson(a.name) + ",\"powered\":" + TrueFalse(a.powered) +
                   ",\"discoverable\":" + TrueFalse(a.discoverable) + "}";
        }
        out += "],\"paired\":[";
        for (std::size_t i = 0; i < state.devices.size(); ++i) {
            const BluetoothDeviceState& d = state.devices[i];
            if (i > 0) out += ",";
            out += "{\"path\":" + BluetoothJson(d.path) + ",\"address\":" + BluetoothJson(d.address) +
                   ",\"name\":" + BluetoothJson(d.name) + ",\"trusted\":" + TrueFalse(d.trusted) +
                   ",\"connected\":" + TrueFalse(d.connected) + "}";
        }
        out += "]," + profile + "}\n";
        return Print(0, out);
    }
    if (state.adapters.empty()) out += "adapter: none\n";
    for (const BluetoothAdapterState& a : state.adapters) {
        out += "adapter: " + a.name + " (" + a.address + "), powered: " + YesNo(a.powered) +
               ", discoverable: " + YesNo(a.discoverable) + "\n";
    }
    if (state.devices.empty()) out += "paired: none\n";
    for (const BluetoothDeviceState& d : state.devices) {
        out += "paired: " + d.name + " (" + d.address + "), trusted: " + YesNo(d.trusted) +
               ", connected: " + YesNo(d.connected) + "\n";
    }
    return Print(0, out + profile);
}

}  // namespace

std::optional<int> AnswerControlWithoutFolder(const std::vector<std::string>& words) {
    const ControlParse parse = ParseControlArguments(words);
    if (parse.help) return Print(0, ControlUsage());
    if (!parse.error.empty()) {
        const std::string usage = ControlUsage();
        return Print(2, "telvanta ctl: " + parse.error + "\n" + usage.substr(0, usage.find('\n') + 1) +
                            "'telvanta ctl --help' tells more.\n");
    }
    return std::nullopt;
}

int RunControl(const std::vector<std::string>& words, const std::filesystem::path& folder) {
    if (const std::optional<int> status = AnswerControlWithoutFolder(words)) return *status;
    ControlRequest request = ParseControlArguments(words).request;
    if (request.command == "bluetooth") return ShowBluetooth(request, folder);
    MakeFilesAbsolute(request);

    std::string runtimeError;
    if (!PrepareRuntimeFolder(runtimeError)) return Print(1, "telvanta ctl: " + runtimeError + "\n");
    const std::filesystem::path socketPath = InstanceSocketPath(folder);
    // An instance may be ending or starting as we look: a few rounds settle it.
    constexpr int kAttempts = 50;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        InstanceReply reply;
        std::string error;
        switch (CallRunningInstance(socketPath, ControlRequestWords(request), reply, error)) {
            case InstanceCall::Answered:
                return Print(reply.status, reply.text);
            case InstanceCall::Failed:
                return Print(1, "telvanta ctl: " + error + "\n");
            case InstanceCall::NoInstance:
                break;
        }
        CInstanceServer instance(socketPath, InstanceLockPath(folder));
        switch (instance.Claim(false, std::chrono::milliseconds(0), error)) {
            case InstanceClaim::Claimed:
                return RunWithoutInstance(request, folder);
            case InstanceClaim::Failed:
                return Print(1, "telvanta ctl: " + error + "\n");
            case InstanceClaim::OtherRunning:
                // Started a moment ago and not listening yet: ask again.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                break;
        }
    }
    return Print(1, "telvanta ctl: an instance holds " + InstanceLockPath(folder).string() +
                        " but does not answer on " + socketPath.string() + "\n");
}
