// The About box and the help pages on Qt's offscreen platform.
#include <QDesktopServices>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QtTest>

#include <fstream>

#include "shell/desktop/AboutDlg.h"
#include "shell/desktop/HelpOpener.h"
#include "shell/desktop/HelpTopics.h"
#include "support/TempFolder.h"

// Stands in for the desktop's browser: records the pages it is asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // The desktop services call this slot by its name as text, so renaming it or changing its one
    // QUrl parameter still compiles but stops pages from arriving here.
    void open(const QUrl& url) { opened << url; }
};

class AboutHelpTest : public QObject {
    Q_OBJECT
private slots:
    void aboutBoxShowsNameVersionAndPictures() {
        CAboutDlg about(QStringLiteral("O programie"), nullptr);
        QCOMPARE(about.windowTitle(), QStringLiteral("O programie"));
        QCOMPARE(about.NameLine()->text(), QStringLiteral("Telvanta"));
        // QFontInfo describes the font that was really matched, not the one asked for, so this
        // needs a fixed-pitch font on the machine running the test.
        QVERIFY(QFontInfo(about.NameLine()->font()).fixedPitch());
        QStringList texts;
        int pictures = 0;
        for (QLabel* label : about.findChildren<QLabel*>()) {
            texts << label->text();
            // A label that holds only text returns a null pixmap, so text labels add nothing to
            // the count.
            if (!label->pixmap().isNull()) ++pictures;
        }
        QVERIFY(texts.contains(QStringLiteral("v. 1.02")));
        QCOMPARE(pictures, 2);  // the icon and the logo
        QPushButton* ok = about.findChild<QPushButton*>();
        // findChild gives null when the dialog has no push button, and the && stops isDefault from
        // being called on it.
        QVERIFY(ok != nullptr && ok->isDefault());
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(about.result(), int(QDialog::Accepted));
        QVERIFY(!about.isVisible());
    }

    void topicNamesBecomeAnchors_data() {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("anchor");
        // The folder, the "Telvanta.chm::/" part and the trailing ".html>" all go, and the page
        // name alone is left.
        QTest::newRow("old form") << "Help/Telvanta.chm::/410_opcje_ogolne.html>"
                                  << "410_opcje_ogolne";
        QTest::newRow("page only") << "430_konfiguracja_klawiszy.html" << "430_konfiguracja_klawiszy";
        // An empty topic is valid and gives an empty anchor, which OpenHelpPage below accepts as
        // "no particular page".
        QTest::newRow("no page") << "" << "";
    }
    void topicNamesBecomeAnchors() {
        QFETCH(QString, topic);
        QFETCH(QString, anchor);
        QCOMPARE(QString::fromStdString(HelpTopicAnchor(topic.toStdString())), anchor);
    }

    void helpOpensThePageAtItsAnchorOrSaysItIsMissing() {
        support::TempFolder folder("telvanta-help");
        UrlRecorder browser;
        // The handler is registered for the whole process and takes over file links, so no real
        // browser starts.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &browser, "open");
        QStringList reports;
        auto report = [&](const QString& text) { reports << text; };

        // The folder is still empty here, so the call must return false, report once and open
        // nothing.
        QVERIFY(!OpenHelpPage(folder.Path(), QStringLiteral("410_opcje_ogolne"), report));
        QCOMPARE(reports.size(), 1);
        QVERIFY(reports[0].contains(QStringLiteral("Telvanta.html")));
        QVERIFY(browser.opened.isEmpty());

        std::filesystem::create_directories(folder.Path() / "Help");
        // The unnamed stream closes at the end of the statement, so the page is on disk before the
        // next call looks for it.
        std::ofstream(folder.Path() / "Help" / "Telvanta.html") << "<html></html>";
        QVERIFY(OpenHelpPage(folder.Path(), QStringLiteral("410_opcje_ogolne"), report));
        QVERIFY(OpenHelpPage(folder.Path(), QString(), report));
        // Still the one report from the missing page: neither successful call added another.
        QCOMPARE(reports.size(), 1);
        QCOMPARE(browser.opened.size(), 2);
        QCOMPARE(browser.opened[0].fragment(), QStringLiteral("410_opcje_ogolne"));
        QCOMPARE(browser.opened[0].toLocalFile(),
                 QString::fromStdString((folder.Path() / "Help" / "Telvanta.html").string()));
        // An empty anchor must leave the fragment out altogether, since a URL ending in a bare "#"
        // would still count as having one.
        QVERIFY(!browser.opened[1].hasFragment());
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }
};

QTEST_MAIN(AboutHelpTest)
#include "AboutHelpTest.moc"
