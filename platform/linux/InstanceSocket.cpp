#include "platform/linux/InstanceSocket.h"

#include "platform/linux/RuntimeFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

// A request is a handful of words and paths; anything longer is not ours.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;
constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;
constexpr auto kLockPoll = std::chrono::milliseconds(20);

// Reads errno, so call it before anything else can change it; CallRunningInstance has to put errno
// back after close for this reason.
std::string Reason(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

bool MakeAddress(const std::filesystem::path& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The terminating zero must fit too: with the 108 bytes Linux gives sun_path, a path of 107
    // bytes passes and one of 108 is refused rather than cut short.
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

int MillisecondsLeft(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    // Clamped because poll takes a negative time-out as "wait for ever": a deadline passed 3 ms
    // ago gives 0, which makes poll check once and return.
    return static_cast<int>(std::max<int64_t>(0, left.count()));
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool WaitReady(int fd, short events, SteadyClock::time_point deadline) {
    for (;;) {
        pollfd watched{fd, events, 0};
        const int ready = poll(&watched, 1, MillisecondsLeft(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        // After a signal the loop computes the remaining time again, so repeated interruptions
        // can't stretch the wait past the deadline.
        if (errno != EINTR) return false;
    }
}

// Reads until the other side has finished writing; false on a time-out or
// when more than `maxBytes` come.
bool ReadToEnd(int fd, std::string& data, std::size_t maxBytes, SteadyClock::time_point deadline) {
    char buffer[4096];
    for (;;) {
        // MSG_DONTWAIT keeps this from blocking even on the caller's socket, which is not opened
        // non-blocking; all waiting is left to WaitReady and its deadline.
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            data.append(buffer, static_cast<std::size_t>(n));
            if (data.size() > maxBytes) return false;
            continue;
        }
        // Zero bytes means the peer has closed its writing side, which is the sole end mark of a
        // message; there is no length field.
        if (n == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!WaitReady(fd, POLLIN, deadline)) return false;
    }
}

// Sends everything or returns false; on false part of the data may already have gone out.
// MSG_NOSIGNAL turns a peer that has hung up into an error return, where SIGPIPE would by default
// end the process.
bool WriteAll(int fd, const std::string& data, SteadyClock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n =
            send(fd, data.data() + sent, data.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!WaitReady(fd, POLLOUT, deadline)) return false;
    }
    return true;
}

// Only our own user may steer the program, and we only believe our own user.
bool PeerIsOurUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel supplies these credentials, so the peer can't make them up. Both sides use the
    // check: the instance on each caller, the caller on whoever owns the socket.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    return peer.uid == geteuid();
}

// The zero byte ends a word and doesn't separate words, so empty words survive: "show\0" gives one
// word, "a\0\0b" gives "a" and "", and the "b" is lost.
std::vector<std::string> SplitWords(const std::string& data) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < data.size()) {
        const std::size_t end = data.find('\0', start);
        if (end == std::string::npos) break;  // an unfinished word is dropped
        words.push_back(data.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

}  // namespace

CInstanceServer::CInstanceServer(std::filesystem::path socketPath, std::filesystem::path lockPath)
    : m_socketPath(std::move(socketPath)), m_lockPath(std::move(lockPath)) {}

CInstanceServer::~CInstanceServer() { Close(); }

InstanceClaim CInstanceServer::Claim(bool waitForPrevious, std::chrono::milliseconds wait,
                                     std::string& error) {
    const auto deadline = SteadyClock::now() + (waitForPrevious ? wait : std::chrono::milliseconds(0));
    for (;;) {
        if (m_lockFd < 0) {
            // O_NONBLOCK: whatever stands at the name, the open never waits.
            m_lockFd = open(m_lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
            if (m_lockFd < 0) {
                error = Reason("cannot create", m_lockPath);
                return InstanceClaim::Failed;
            }
            if (!IsOwnFile(m_lockFd, m_lockPath, error)) {
                close(m_lockFd);
                m_lockFd = -1;
                return InstanceClaim::Failed;
            }
        }
        if (flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK || SteadyClock::now() >= deadline) {
                close(m_lockFd);
                m_lockFd = -1;
                return InstanceClaim::OtherRunning;
            }
            std::this_thread::sleep_for(kLockPoll);
            continue;
        }
        // An instance ending removes its lock file while it still holds it;
        // a lock taken on the file it removed guards nothing, so it is taken
        // again on the file the name now stands for.
        struct stat held {};
        struct stat named {};
        if (fstat(m_lockFd, &held) == 0 && stat(m_lockPath.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            break;
        }
        close(m_lockFd);
        m_lockFd = -1;
    }
    if (!Listen(error)) {
        Close();
        return InstanceClaim::Failed;
    }
    return InstanceClaim::Claimed;
}

bool CInstanceServer::Listen(std::string& error) {
    sockaddr_un address;
    if (!MakeAddress(m_socketPath, address)) {
        error = "the path " + m_socketPath.string() + " is too long for a socket";
        return false;
    }
    // We hold the lock, so whatever socket file is there was left by an
    // instance that has died.
    unlink(m_socketPath.c_str());
    m_listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) {
        error = Reason("cannot create a socket for", m_socketPath);
        return false;
    }
    // Made with no access for others from the start, not narrowed after.
    const mode_t previous = umask(0077);
    const int bound = bind(m_listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    umask(previous);
    if (bound != 0 || listen(m_listenFd, 64) != 0) {
        error = Reason("cannot listen on", m_socketPath);
        close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    return true;
}

void CInstanceServer::CollectWaits(std::vector<Wait>& waits) const {
    if (m_listenFd < 0) return;
    waits.push_back({m_listenFd, POLLIN});
    for (const Caller& caller : m_callers) {
        waits.push_back({caller.fd, static_cast<short>(caller.answering ? POLLOUT : POLLIN)});
    }
}

std::optional<SteadyClock::time_point> CInstanceServer::NextDeadline() const {
    std::optional<SteadyClock::time_point> first;
    for (const Caller& caller : m_callers) {
        if (!first || caller.deadline < *first) first = caller.deadline;
    }
    return first;
}

void CInstanceServer::Accept() {
    for (;;) {
        const int connection = accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // nothing more waiting (or no descriptor left: tried again later)
        }
        if (!PeerIsOurUser(connection)) {
            close(connection);
            continue;
        }
        if (m_callers.size() >= kMaxCallers) {
            // The oldest has had the longest to speak; the newcomer is more
            // likely to be someone waiting for an answer now.
            close(m_callers.front().fd);
            m_callers.erase(m_callers.begin());
        }
        m_callers.push_back(Caller{connection, SteadyClock::now() + kCallerPatience, {}, {}, 0, false});
    }
}

CInstanceServer::Step CInstanceServer::ReadRequest(Caller& caller) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(caller.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            caller.request.append(buffer, static_cast<std::size_t>(n));
            if (caller.request.size() > kMaxRequestBytes) return Step::Done;
            continue;
        }
        if (n == 0) return Step::Complete;  // the caller has finished writing
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Step::Done;
        return SteadyClock::now() < caller.deadline ? Step::Waiting : Step::Done;
    }
}

CInstanceServer::Step CInstanceServer::WriteAnswer(Caller& caller) {
    while (caller.sent < caller.answer.size()) {
        const ssize_t n = send(caller.fd, caller.answer.data() + caller.sent,
                               caller.answer.size() - caller.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            caller.sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return SteadyClock::now() < caller.deadline ? Step::Waiting : Step::Done;
        }
        return Step::Done;
    }
    return Step::Done;  // answered in full
}

void CInstanceServer::Serve(const InstanceRequestHandler& handler) {
    // A handler that opens a box runs a nested event loop, which may come
    // here again; the callers then wait until the outer round is over.
    if (m_listenFd < 0 || m_bServing) return;
    m_bServing = true;
    Accept();
    for (std::size_t i = 0; i < m_callers.size();) {
        Step step = m_callers[i].answering ? WriteAnswer(m_callers[i]) : ReadRequest(m_callers[i]);
        if (step == Step::Complete) {
            const int fd = m_callers[i].fd;
            const std::vector<std::string> words = SplitWords(m_callers[i].request);
            const InstanceReply reply = handler(words);
            // The handler may have ended the program, and with it the server.
            if (m_listenFd < 0 || i >= m_callers.size() || m_callers[i].fd != fd) {
                m_bServing = false;
                return;
            }
            Caller& caller = m_callers[i];
            caller.request.clear();
            caller.answer = std::to_string(reply.status) + "\n" + reply.text;
            caller.answering = true;
            // The answer gets its own time, however long the request took.
            caller.deadline = SteadyClock::now() + kCallerPatience;
            step = WriteAnswer(caller);
        }
        if (step == Step::Done) {
            close(m_callers[i].fd);
            m_callers.erase(m_callers.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    m_bServing = false;
}

void CInstanceServer::Close() {
    for (const Caller& caller : m_callers) close(caller.fd);
    m_callers.clear();
    if (m_listenFd >= 0) {
        close(m_listenFd);
        m_listenFd = -1;
        unlink(m_socketPath.c_str());
    }
    if (m_lockFd >= 0) {
        // Removed while still held, so no other start can take a lock on
        // it that the next start would not see (see Claim).
        unlink(m_lockPath.c_str());
        close(m_lockFd);
        m_lockFd = -1;
    }
}

InstanceCall CallRunningInstance(const std::filesystem::path& socketPath,
                                 const std::vector<std::string>& request, InstanceReply& reply,
                                 std::string& error, std::chrono::milliseconds limit) {
    sockaddr_un address;
    if (!MakeAddress(socketPath, address)) {
        error = "the path " + socketPath.string() + " is too long for a socket";
        return InstanceCall::Failed;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = Reason("cannot create a socket for", socketPath);
        return InstanceCall::Failed;
    }
    int connected;
    do {
        connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
        const int reason = errno;
        close(fd);
        // No file, or a file nobody listens on (left by a killed instance).
        if (reason == ENOENT || reason == ECONNREFUSED) return InstanceCall::NoInstance;
        errno = reason;
        error = Reason("cannot connect to", socketPath);
        return InstanceCall::Failed;
    }
    if (!PeerIsOurUser(fd)) {
        close(fd);
        error = "the socket " + socketPath.string() + " belongs to another user";
        return InstanceCall::Failed;
    }
    std::string data;
    for (const std::string& word : request) {
        data += word;
        data += '\0';
    }
    const auto deadline = SteadyClock::now() + limit;
    std::string answer;
    // The shutdown tells the instance that the request is complete; without it the instance would
    // keep reading until its limit ran out and never answer. One deadline covers both sending and
    // reading.
    const bool exchanged = WriteAll(fd, data, deadline) && shutdown(fd, SHUT_WR) == 0 &&
                           ReadToEnd(fd, answer, kMaxReplyBytes, deadline);
    close(fd);
    const std::size_t lineEnd = answer.find('\n');
    // The first character that isn't a digit must be the newline, with at least one digit before
    // it: "0\nok" passes, while "\nok", "-1\n" and an answer without a newline are refused. A
    // handler's status must therefore not be negative.
    if (!exchanged || lineEnd == std::string::npos || lineEnd == 0 ||
        answer.find_first_not_of("0123456789") != lineEnd) {
        error = "the running instance did not answer on " + socketPath.string();
        return InstanceCall::Failed;
    }
    // Nine digits give at most 999999999, which fits an int, so stoi can't throw for range.
    reply.status = std::stoi(answer.substr(0, std::min<std::size_t>(lineEnd, 9)));
    reply.text = answer.substr(lineEnd + 1);
    return InstanceCall::Answered;
}

InstanceStart FindRunningInstance(CInstanceServer& server, const std::filesystem::path& socketPath,
                                  bool restart, std::string& message) {
    // A predecessor lets the restart lock go just before it ends; its
    // instance lock goes with the process a moment later.
    constexpr auto kPredecessorWait = std::chrono::seconds(10);
    // An instance that holds the lock but has not opened its socket yet is
    // starting up; one whose socket stays silent is ending. Either way it
    // settles within moments.
    constexpr auto kSettleWait = std::chrono::seconds(5);
    constexpr auto kRetry = std::chrono::milliseconds(50);

    const auto deadline = SteadyClock::now() + kSettleWait;
    for (;;) {
        std::string error;
        // The claim is tried again each round because the holder may have ended since the last
        // one, in which case this process becomes the instance.
        switch (server.Claim(restart, kPredecessorWait, error)) {
            case InstanceClaim::Claimed:
                return InstanceStart::Run;
            case InstanceClaim::Failed:
                message = error + "; another start will not find this instance";
                return InstanceStart::RunAlone;
            case InstanceClaim::OtherRunning:
                break;
        }
        InstanceReply reply;
        const InstanceCall call = CallRunningInstance(socketPath, {"show"}, reply, error,
                                                      std::chrono::seconds(2));
        if (call == InstanceCall::Answered) return InstanceStart::Shown;
        // Tested after the call, so the holder is asked at least once however long Claim waited.
        if (SteadyClock::now() >= deadline) {
            message = call == InstanceCall::Failed
                          ? error
                          : "another instance holds the lock but has no socket at " +
                                socketPath.string();
            return InstanceStart::NoAnswer;
        }
        std::this_thread::sleep_for(kRetry);
    }
}
