/*
 * Builds a file URL from the program folder and a topic's anchor and hands it to the desktop. The
 * page is looked for first, so that a missing file and a desktop without a suitable program get
 * different reports.
 */
#include "shell/desktop/HelpOpener.h"

#include <QDesktopServices>
#include <QUrl>
#include <system_error>

#include "shell/desktop/HelpTopics.h"

bool OpenHelpPage(const std::filesystem::path& programFolder, const QString& anchor,
                  const std::function<void(const QString&)>& report) {
    const std::filesystem::path page = HelpFilePath(programFolder);
    // With the error code passed in, a folder that cannot be read counts as a missing page instead
    // of throwing.
    std::error_code error;
    if (!std::filesystem::is_regular_file(page, error)) {
        report(QStringLiteral("The help file \"%1\" is missing, so the help cannot be shown.")
                   .arg(QString::fromStdString(page.string())));
        return false;
    }
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(page.string()));
    if (!anchor.isEmpty()) url.setFragment(anchor);
    // The desktop's own way of opening a page: xdg-open and the default browser.
    if (!QDesktopServices::openUrl(url)) {
        report(QStringLiteral("The help page \"%1\" could not be opened: the desktop has no "
                              "program for web pages.")
                   .arg(url.toString()));
        return false;
    }
    return true;
}
