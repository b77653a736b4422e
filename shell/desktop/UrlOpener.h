#pragma once
// Opens pages for QDesktopServices with xdg-open, started so that it does
// not inherit our blocked exit signals: the program blocks SIGTERM in every
// thread to end in order, and a browser started with that mask would never
// end on SIGTERM either.

#include <QObject>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <sys/types.h>
#include <vector>

class CUrlOpener : public QObject {
    Q_OBJECT
public:
    // Makes this the handler of "file" URLs, for as long as it lives.
    CUrlOpener();
    ~CUrlOpener() override;

    // The process id of xdg-open, or 0 when it could not be started.
    static pid_t StartXdgOpen(const QUrl& url);
    // Told when a page cannot be handed to xdg-open.
    void SetFailureReport(std::function<void(const QString&)> report) { m_report = std::move(report); }

public slots:
    void open(const QUrl& url);

private:
    // xdg-open ends with a failure status when nothing on the desktop can
    // show the page (no browser): the user is told then, with what to do.
    void WatchStarted();
    struct Started {
        pid_t pid;
        QUrl url;
    };
    std::vector<Started> m_started;
    QTimer m_watch;
    std::function<void(const QString&)> m_report;
};
