#include "shell/LinkLoop.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>

#include "core/InstanceRequests.h"
#include "core/TelvantaDlg.h"
#include "platform/linux/InstanceSocket.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

int64_t MsOf(SteadyClock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

}  // namespace

CLinkLoop::CLinkLoop(CTelvantaDlg& dlg, CInstanceServer* instance, int signalFd)
    : m_dlg(dlg), m_pInstance(instance), m_signalFd(signalFd) {
    m_clockSetFd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    ArmClockSetWatch();
}

CLinkLoop::~CLinkLoop() {
    if (m_clockSetFd >= 0) close(m_clockSetFd);
}

int64_t CLinkLoop::NowMs() { return MsOf(SteadyClock::now()); }

void CLinkLoop::AddWakeSource(std::function<void(std::vector<int>&)> source,
                              std::function<void(int)> readable) {
    m_wakeSources.push_back({std::move(source), std::move(readable), 0});
}

void CLinkLoop::AddQueuedWorkSource(std::function<bool()> source) {
    m_queuedWorkSources.push_back(std::move(source));
}

void CLinkLoop::AddRequestHandler(
    std::function<std::optional<InstanceAnswer>(const std::vector<std::string>&)> handler) {
    m_requestHandlers.push_back(std::move(handler));
}

void CLinkLoop::ArmClockSetWatch() {
    if (m_clockSetFd < 0) return;
    // An absolute time far ahead that never fires; only a change of the
    // clock makes the descriptor readable.
    itimerspec far{};
    far.it_value.tv_sec = static_cast<time_t>(INT32_MAX);
    if (timerfd_settime(m_clockSetFd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr) != 0) {
        close(m_clockSetFd);
        m_clockSetFd = -1;
    }
}

bool CLinkLoop::ClockWasSet() {
    if (m_clockSetFd < 0) return false;
    uint64_t expirations = 0;
    if (read(m_clockSetFd, &expirations, sizeof expirations) >= 0 || errno != ECANCELED) return false;
    // The cancelled timer must be set again to watch for the next change.
    ArmClockSetWatch();
    return true;
}

void CLinkLoop::Collect(std::vector<pollfd>& fds) {
    fds.clear();
    if (m_signalFd >= 0) fds.push_back({m_signalFd, POLLIN, 0});
    if (m_clockSetFd >= 0) fds.push_back({m_clockSetFd, POLLIN, 0});
    m_scratch.clear();
    m_dlg.CollectWaitDescriptors(m_scratch);
    m_nPortFds = m_scratch.size();
    for (int fd : m_scratch) fds.push_back({fd, POLLIN, 0});
    m_nInstanceFds = 0;
    if (m_pInstance != nullptr) {
        std::vector<CInstanceServer::Wait> waits;
        m_pInstance->CollectWaits(waits);
        m_nInstanceFds = waits.size();
        for (const auto& wait : waits) fds.push_back({wait.fd, wait.events, 0});
    }
    for (auto& source : m_wakeSources) {
        m_scratch.clear();
        source.collect(m_scratch);
        source.nFds = m_scratch.size();
        for (int fd : m_scratch) fds.push_back({fd, POLLIN, 0});
    }
}

int CLinkLoop::TimeoutMs() {
    // Every source is asked, so that each takes what it has queued.
    for (const auto& source : m_queuedWorkSources) m_bQueuedWork = source() || m_bQueuedWork;
    if (m_bQueuedWork) return 0;
    const int64_t now = NowMs();
    int64_t due = m_dlg.NextDueMs(now);
    if (m_pInstance != nullptr) {
        if (const auto deadline = m_pInstance->NextDeadline()) {
            const int64_t at = MsOf(*deadline);
            if (due < 0 || at < due) due = at;
        }
    }
    if (due < 0) return -1;
    return static_cast<int>(std::clamp<int64_t>(due - now, 0, INT_MAX));
}

void CLinkLoop::ServeCallers() {
    if (m_pInstance == nullptr) return;
    m_pInstance->Serve([this](const std::vector<std::string>& request) {
        for (const auto& handler : m_requestHandlers) {
            if (const std::optional<InstanceAnswer> own = handler(request)) return InstanceReply{own->status, own->text};
        }
        const InstanceAnswer answer = HandleInstanceRequest(m_dlg, request);
        return InstanceReply{answer.status, answer.text};
    });
}

bool CLinkLoop::Process(const std::vector<pollfd>& fds) {
    std::size_t at = 0;
    if (m_signalFd >= 0) {
        if (fds.size() > at && (fds[at].revents & POLLIN) != 0) return false;
        ++at;
    }
    bool bWoken = std::exchange(m_bQueuedWork, false);
    if (m_clockSetFd >= 0) {
        if (fds.size() > at && fds[at].revents != 0) bWoken = ClockWasSet() || bWoken;
        ++at;
    }
    // A port's bytes are gathered by the pass itself; they alone are no
    // reason for one until the frame is whole.
    at += m_nPortFds;
    bool bCallers = false;
    for (std::size_t i = 0; i < m_nInstanceFds && at < fds.size(); ++i, ++at) {
        if (fds[at].revents != 0) bCallers = true;
    }
    for (const auto& source : m_wakeSources) {
        for (std::size_t i = 0; i < source.nFds && at < fds.size(); ++i, ++at) {
            if (fds[at].revents == 0) continue;
            bWoken = true;
            if (source.readable) source.readable(fds[at].fd);
        }
    }
    // Callers whose time is up are let go by the same round.
    if (bCallers || (m_pInstance != nullptr && m_pInstance->NextDeadline() &&
                     *m_pInstance->NextDeadline() <= SteadyClock::now())) {
        ServeCallers();
    }
    m_dlg.RunDue(NowMs(), bWoken);
    return true;
}

bool CLinkLoop::ProcessNow() {
    if (m_signalFd >= 0) {
        pollfd signal{m_signalFd, POLLIN, 0};
        if (poll(&signal, 1, 0) == 1 && (signal.revents & POLLIN) != 0) return false;
    }
    const bool bWoken = ClockWasSet() || std::exchange(m_bQueuedWork, false);
    // Not knowing what is readable, each source reads all it has.
    for (const auto& source : m_wakeSources) {
        if (!source.readable) continue;
        m_scratch.clear();
        source.collect(m_scratch);
        for (int fd : m_scratch) source.readable(fd);
    }
    ServeCallers();
    m_dlg.RunDue(NowMs(), bWoken);
    return true;
}
