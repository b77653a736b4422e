#pragma once
// Opens pages for QDesktopServices with xdg-open, started so that it does
// not inherit our blocked exit signals: the program blocks SIGTERM in every
// thread to end in order, and a browser started with that mask would never
// end on SIGTERM either.

#include <QObject>
#include <QUrl>
#include <functional>

class CUrlOpener : public QObject {
    Q_OBJECT
public:
    // Makes this the handler of "file" URLs, for as long as it lives.
    CUrlOpener();
    ~CUrlOpener() override;

    // False when xdg-open could not be started.
    static bool StartXdgOpen(const QUrl& url);
    // Told when a page cannot be handed to xdg-open.
    void SetFailureReport(std::function<void(const QString&)> report) { m_report = std::move(report); }

public slots:
    void open(const QUrl& url);

private:
    std::function<void(const QString&)> m_report;
};
