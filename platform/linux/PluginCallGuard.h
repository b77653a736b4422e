#pragma once
// Plug-ins are libraries inside our process: a crash in one cannot be caught
// and a call that never returns cannot be cut short. What can be done is
// what the user gets afterwards. Every call into a plug-in (loading it with
// its constructors, Plugin_Info, Plugin_Access, unloading it) runs inside a
// CPluginCallScope, and while one is open:
// - a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) writes one line
//   naming the library and the call, and notes the library in the crash
//   file, so the next start leaves it out; the program then dies of the
//   signal as it would have;
// - a call that has not returned after 5 s is said once;
// - SIGINT, SIGTERM or SIGHUP, which the program's loop cannot read while
//   the call holds it, end the program after a short grace: nothing is
//   saved on the way, so every file stays as it was last saved.

#include <filesystem>
#include <string>
#include <vector>

// One open call into a plug-in. Not nested; the program calls plug-ins from
// one thread.
class CPluginCallScope {
public:
    // `crashFile`: where a crash is noted (nothing is noted when empty).
    CPluginCallScope(const std::filesystem::path& library, const char* call,
                     const std::filesystem::path& crashFile);
    ~CPluginCallScope();
    CPluginCallScope(const CPluginCallScope&) = delete;
    CPluginCallScope& operator=(const CPluginCallScope&) = delete;
};

// A crash noted in the crash file: one line per crash, the library's full
// path, the call and the signal, separated by tabs.
struct PluginCrash {
    std::filesystem::path library;
    std::string call;
    std::string signal;
};

std::vector<PluginCrash> ReadPluginCrashes(const std::filesystem::path& crashFile);
// Forgets every noted crash: the file goes.
void ForgetPluginCrashes(const std::filesystem::path& crashFile);

// How long a call may run before it is said, and how long the program waits
// for a hanging call to return after an exit signal.
inline constexpr int kPluginCallReportSeconds = 5;
inline constexpr int kPluginExitGraceMs = 1500;
