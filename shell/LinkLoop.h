#pragma once
// What the program sleeps on between its passes, for the headless engine's
// ppoll and the desktop program's event loop alike: the phone's port (every
// candidate while searching), the instance socket and its callers, the
// signals, the X server, the time-zone watch, started programs ending, the
// wall clock being set, and the time until the next thing that is due. With
// nothing due it sleeps until one of the descriptors wakes it.

#include <poll.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/InstanceRequests.h"

class CTelvantaDlg;
class CInstanceServer;

class CLinkLoop {
public:
    // `instance`: the claimed instance socket, or none. `signalFd`: readable
    // when the program is asked to end, or -1.
    CLinkLoop(CTelvantaDlg& dlg, CInstanceServer* instance, int signalFd);
    ~CLinkLoop();
    CLinkLoop(const CLinkLoop&) = delete;
    CLinkLoop& operator=(const CLinkLoop&) = delete;

    // Descriptors of the desktop (the X server, started programs) and of the
    // clock (the time-zone watch), asked for afresh before each sleep;
    // whatever they wake, a pass of the program follows. `readable`, when
    // given, is told each of the source's descriptors found readable (after
    // ProcessNow, every one of them) before that pass, so that the source
    // reads a descriptor only when there is something to read.
    void AddWakeSource(std::function<void(std::vector<int>&)> source,
                       std::function<void(int)> readable = {});
    // Work already read from a descriptor but not yet acted on (X events
    // that xcb queued while it awaited a reply leave the socket quiet):
    // asked just before each sleep; true means a pass is due at once.
    void AddQueuedWorkSource(std::function<bool()> source);

    // Requests on the instance socket that the shell answers itself (what
    // the program object does not know, such as the Bluetooth profile):
    // asked first; nothing means the program object answers.
    void AddRequestHandler(std::function<std::optional<InstanceAnswer>(const std::vector<std::string>&)> handler);

    // The descriptors to sleep on now, each with what to wait for.
    void Collect(std::vector<pollfd>& fds);
    // Milliseconds until something is due, or -1 when only a descriptor
    // can bring work; 0 when a queued-work source had some. Called just
    // before sleeping.
    int TimeoutMs();
    // Does what woke the loop: `fds` as Collect gave them, with the events
    // that came. False when a signal asks the program to end (the signal is
    // left unread for the caller).
    bool Process(const std::vector<pollfd>& fds);
    // The same without knowing what woke the loop (a deadline, or a nested
    // event loop that cannot say): every descriptor is looked at afresh.
    bool ProcessNow();

    // The steady clock in milliseconds, as the program object counts it.
    static int64_t NowMs();

private:
    void ArmClockSetWatch();
    bool ClockWasSet();
    void ServeCallers();

    CTelvantaDlg& m_dlg;
    CInstanceServer* m_pInstance;
    int m_signalFd;
    // A far-off wall-clock timer that the kernel cancels when the clock is
    // set: a clock put forward is then seen at once, not at the next pass.
    int m_clockSetFd = -1;
    struct WakeSource {
        std::function<void(std::vector<int>&)> collect;
        std::function<void(int)> readable;
        // How many descriptors it gave at the last Collect.
        std::size_t nFds = 0;
    };
    std::vector<WakeSource> m_wakeSources;
    std::vector<std::function<bool()>> m_queuedWorkSources;
    std::vector<std::function<std::optional<InstanceAnswer>(const std::vector<std::string>&)>> m_requestHandlers;
    // A queued-work source had some: the next pass runs as if woken.
    bool m_bQueuedWork = false;
    // What Collect gave, to tell in Process which descriptor is whose.
    std::size_t m_nPortFds = 0;
    std::size_t m_nInstanceFds = 0;
    std::vector<int> m_scratch;
};
