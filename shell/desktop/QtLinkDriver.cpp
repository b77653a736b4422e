#include "shell/desktop/QtLinkDriver.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <algorithm>

#include "shell/LinkLoop.h"

CQtLinkDriver::CQtLinkDriver(CLinkLoop& loop) : m_loop(loop) {
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, &CQtLinkDriver::Schedule);
}

CQtLinkDriver::~CQtLinkDriver() { Stop(); }

void CQtLinkDriver::Start() {
    if (m_bRunning) return;
    m_bRunning = true;
    // A click that starts the link, or a dialog asking for a restart,
    // changes what is due outside the loop's own work: the deadline is
    // looked at again each time Qt is about to sleep.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        m_aboutToBlock = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                                 [this] { Sync(); });
    }
    Sync();
}

void CQtLinkDriver::Stop() {
    m_bRunning = false;
    disconnect(m_aboutToBlock);
    m_deadline.stop();
    m_notifiers.clear();
    m_watched.clear();
    m_nArmedAt = -1;
}

void CQtLinkDriver::Sync() {
    if (!m_bRunning) return;
    m_loop.Collect(m_fds);
    const bool bSame = m_fds.size() == m_watched.size() &&
                       std::equal(m_fds.begin(), m_fds.end(), m_watched.begin(),
                                  [](const pollfd& a, const pollfd& b) {
                                      return a.fd == b.fd && a.events == b.events;
                                  });
    if (!bSame) {
        m_notifiers.clear();
        for (const pollfd& fd : m_fds) {
            const auto type = (fd.events & POLLOUT) != 0 ? QSocketNotifier::Write : QSocketNotifier::Read;
            auto notifier = std::make_unique<QSocketNotifier>(fd.fd, type);
            connect(notifier.get(), &QSocketNotifier::activated, this, [this, notifier = notifier.get()] {
                // Level-triggered: quiet until the round has taken the bytes.
                notifier->setEnabled(false);
                Schedule();
            });
            m_notifiers.push_back(std::move(notifier));
        }
        m_watched = m_fds;
    }
    const int timeoutMs = m_loop.TimeoutMs();
    if (timeoutMs < 0) {
        m_deadline.stop();
        m_nArmedAt = -1;
        return;
    }
    const int64_t at = CLinkLoop::NowMs() + timeoutMs;
    if (m_deadline.isActive() && at == m_nArmedAt) return;
    m_nArmedAt = at;
    m_deadline.start(timeoutMs);
}

void CQtLinkDriver::Schedule() {
    if (!m_bRunning || m_bScheduled) return;
    m_bScheduled = true;
    QMetaObject::invokeMethod(this, &CQtLinkDriver::Work, Qt::QueuedConnection);
}

void CQtLinkDriver::Work() {
    m_bScheduled = false;
    if (!m_bRunning) return;
    ++m_nRounds;
    // What is ready now, not what the notifiers saw when they fired. The
    // list is this round's own: a box opened by the work runs a nested event
    // loop that syncs the notifiers meanwhile.
    std::vector<pollfd> fds;
    m_loop.Collect(fds);
    if (!fds.empty()) poll(fds.data(), fds.size(), 0);
    // The notifiers that fired slept until this round; they wake before its
    // work, which may open a box whose own event loop must still hear them.
    for (auto& notifier : m_notifiers) notifier->setEnabled(true);
    m_loop.Process(fds);
    Sync();
    if (m_afterWork) m_afterWork();
}
