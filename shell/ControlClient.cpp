#include "shell/ControlClient.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

#include "core/ControlCommand.h"
#include "core/InstanceRequests.h"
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
