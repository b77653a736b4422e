#pragma once
// The link's loop inside Qt's event loop: a socket notifier for each
// descriptor the loop sleeps on and one single-shot timer for the next
// deadline, both brought up to date before Qt goes to sleep, so the program
// wakes only when something is due, as the headless engine does.

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <poll.h>

#include <functional>
#include <memory>
#include <vector>

class CLinkLoop;

class CQtLinkDriver : public QObject {
    Q_OBJECT
public:
    explicit CQtLinkDriver(CLinkLoop& loop);
    ~CQtLinkDriver() override;

    // Called after each round of the loop's work.
    void SetAfterWork(std::function<void()> afterWork) { m_afterWork = std::move(afterWork); }
    void Start();
    void Stop();
    bool IsRunning() const { return m_bRunning; }
    // Rounds of work done so far, for tests.
    uint64_t Rounds() const { return m_nRounds; }

private:
    // Brings the notifiers and the timer up to date with what the loop
    // waits for now.
    void Sync();
    // Runs a round soon, from a posted call: a handler that opens a message
    // box then returns first, so the notifiers and the timer keep working
    // inside the box's own event loop.
    void Schedule();
    void Work();

    CLinkLoop& m_loop;
    bool m_bRunning = false;
    bool m_bScheduled = false;
    uint64_t m_nRounds = 0;
    std::vector<pollfd> m_fds;
    std::vector<std::unique_ptr<QSocketNotifier>> m_notifiers;
    std::vector<pollfd> m_watched;
    QTimer m_deadline;
    int m_nArmedMs = -2;
    int64_t m_nArmedAt = -1;
    QMetaObject::Connection m_aboutToBlock;
    std::function<void()> m_afterWork;
};
