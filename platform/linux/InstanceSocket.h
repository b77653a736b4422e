#pragma once
// One running instance per program folder, and the way a second start or
// `telvanta ctl` talks to it: a Unix socket in the runtime folder.
//
// Whether an instance runs is decided by an flock that the instance holds
// on a lock file for its whole life, not by the socket file: the kernel
// drops the lock when the process dies, so the socket a killed instance
// left behind is known to be stale and is replaced, never obeyed.
//
// A request is a list of words, each ending with a zero byte, and the end
// of the caller's writing; the answer is the status as a decimal number, a
// line break and a text. Only processes of our own user are answered. The
// instance serves callers between its other work and never waits on one.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct InstanceReply {
    int status = 0;
    std::string text;
};
using InstanceRequestHandler = std::function<InstanceReply(const std::vector<std::string>&)>;

enum class InstanceClaim {
    Claimed,       // this process is now the running instance
    OtherRunning,  // another process holds the instance lock
    Failed,        // the lock or the socket could not be made (see the error)
};

class CInstanceServer {
public:
    CInstanceServer(std::filesystem::path socketPath, std::filesystem::path lockPath);
    ~CInstanceServer();
    CInstanceServer(const CInstanceServer&) = delete;
    CInstanceServer& operator=(const CInstanceServer&) = delete;

    // Becomes the running instance. With `waitForPrevious` (a restart, whose
    // predecessor is ending) a held lock is waited for up to `wait` first.
    InstanceClaim Claim(bool waitForPrevious, std::chrono::milliseconds wait, std::string& error);
    // The listening socket; -1 before Claim.
    int Fd() const { return m_listenFd; }
    // The descriptors to wait on and what for: the listening socket for
    // callers, each caller's connection for its request or for room for
    // its answer.
    struct Wait {
        int fd;
        short events;
    };
    void CollectWaits(std::vector<Wait>& waits) const;
    // Takes new callers, reads what has come of their requests and writes
    // what fits of their answers, never waiting on any of them; a request
    // that is complete is answered through `handler` at once. A caller that
    // takes longer than kCallerPatience for its request or its answer is let
    // go, and so is the oldest when kMaxCallers are connected and another
    // comes, so silent callers cannot hold up the program nor lock others out.
    void Serve(const InstanceRequestHandler& handler);
    // When the first waiting caller runs out of time (steady clock), if any.
    std::optional<std::chrono::steady_clock::time_point> NextDeadline() const;
    std::size_t CallerCount() const { return m_callers.size(); }
    // Stops answering and gives up the socket and the lock.
    void Close();

    static constexpr std::size_t kMaxCallers = 32;
    static constexpr std::chrono::milliseconds kCallerPatience{5000};

private:
    struct Caller {
        int fd = -1;
        std::chrono::steady_clock::time_point deadline;
        std::string request;
        std::string answer;
        std::size_t sent = 0;
        bool answering = false;
    };
    enum class Step { Waiting, Complete, Done };
    bool Listen(std::string& error);
    void Accept();
    // Done: answered, failed or out of time; the caller is let go.
    Step ReadRequest(Caller& caller);
    Step WriteAnswer(Caller& caller);

    std::filesystem::path m_socketPath;
    std::filesystem::path m_lockPath;
    int m_lockFd = -1;
    int m_listenFd = -1;
    std::vector<Caller> m_callers;
    bool m_bServing = false;
};

enum class InstanceCall {
    Answered,    // `reply` holds the instance's answer
    NoInstance,  // nothing listens on the socket: no instance runs
    Failed,      // something listens but did not answer properly (see the error)
};

// Sends `request` to the instance listening on `socketPath` and waits up to
// `limit` for its answer.
InstanceCall CallRunningInstance(const std::filesystem::path& socketPath,
                                 const std::vector<std::string>& request, InstanceReply& reply,
                                 std::string& error,
                                 std::chrono::milliseconds limit = std::chrono::seconds(10));

// What a start of the program does about an instance already running.
enum class InstanceStart {
    Run,       // none runs: this process is the instance and serves the socket
    RunAlone,  // the socket could not be made: run, but unfindable (see the message)
    Shown,     // one runs and was asked to show itself: end with status 0
    NoAnswer,  // one holds the lock but never answered: end with a failure
};

// The start's single-instance step. `restart`: this process was started by
// a restart and its predecessor may still be ending, so it is waited for
// instead of being asked to show itself.
InstanceStart FindRunningInstance(CInstanceServer& server, const std::filesystem::path& socketPath,
                                  bool restart, std::string& message);
