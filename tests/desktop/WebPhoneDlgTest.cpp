// The web phone in the desktop program, on Qt's offscreen platform with the
// real server on the loopback address: the General options' check box turns
// it on and off for good, and "Phone on the network" shows the pairing
// address with its QR code and code, the certificate, and the paired
// phones, one of which is forgotten.
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/TelvantaDlg.h"
#include "support/FakeProgram.h"
#include "platform/linux/web/LwsWebLink.h"
#include "shell/desktop/ShellCommands.h"
#include "shell/dialogs/general/GeneralOptionsDlg.h"
#include "shell/dialogs/web/WebPhoneDlg.h"
#include "support/NumberedStrings.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

class FakeCommands : public IShellCommands {
public:
    bool HasDialog(int) const override { return true; }
    void OpenDialog(int) override {}
    void OpenHelp(const char*) override {}
    void ShowAbout() override {}
    void Exit() override {}
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Program {
    support::TempFolder folder{"telvanta-webdlg"};
    FakePlatform fake;
    FakeCommands commands;
    std::unique_ptr<CLwsWebLink> web;
    std::unique_ptr<CTelvantaDlg> dlg;

    explicit Program(const std::string& webCfg) {
        fs::create_directories(folder.Path() / "web");
        std::ofstream(folder.Path() / "web.cfg") << webCfg;
        web = std::make_unique<CLwsWebLink>(folder.Path(), folder.Path() / "web");
        dlg = std::make_unique<CTelvantaDlg>(fake.Get(), folder.Path());
        dlg->m_languageStrings = support::NumberedStrings();
        dlg->AttachWebLink(*web);
    }
};

}  // namespace

class WebPhoneDlgTest : public QObject {
    Q_OBJECT
private slots:
    void CheckBoxTurnsTheWebPhoneOnAndOffForGood() {
        Program program("enabled=0\naddress=127.0.0.1\nport=0\n");
        CGeneralOptionsDlg dialog(*program.dlg, program.commands, [] {});
        dialog.Open();
        QVERIFY(!dialog.WebPhone()->isChecked());
        dialog.WebPhone()->setChecked(true);
        dialog.OkButton()->click();
        QVERIFY(program.web->IsRunning());
        QVERIFY(ReadFile(program.folder.Path() / "web.cfg").find("enabled=1") != std::string::npos);
        dialog.Open();
        QVERIFY(dialog.WebPhone()->isChecked());
        dialog.WebPhone()->setChecked(false);
        dialog.OkButton()->click();
        QVERIFY(!program.web->IsRunning());
        QVERIFY(ReadFile(program.folder.Path() / "web.cfg").find("enabled=0") != std::string::npos);
    }

    void DialogShowsTheWayToPairAndForgetsAPhone() {
        const std::string kitchen = "device=" + std::string(64, 'a') + " 1700000000 Kitchen tablet\n";
        const std::string hall = "device=" + std::string(64, 'b') + " 0 Hall phone\n";
        Program program("enabled=1\naddress=127.0.0.1\nport=0\n" + kitchen + hall);
        std::string error;
        QVERIFY(program.dlg->StartWebLink(error));
        CWebPhoneDlg dialog(*program.dlg);
        dialog.Open();
        const QString code = dialog.Code()->text();
        QCOMPARE(code.size(), 6);
        const WebLinkAddress address = program.web->Address();
        QCOMPARE(dialog.Address()->text(), QString::fromStdString(address.url) + QStringLiteral("#pair=") + code);
        QVERIFY(!dialog.Qr()->pixmap().isNull());
        QVERIFY(dialog.Qr()->pixmap().width() >= 25 * 5);
        QVERIFY(dialog.Fingerprint()->text().contains(QString::fromStdString(address.fingerprint)));
        QCOMPARE(dialog.Devices()->count(), 2);
        QVERIFY(dialog.Devices()->item(1)->text().startsWith(QStringLiteral("Hall phone  (last used never)")));
        // A new code replaces the one shown.
        dialog.NewCodeButton()->click();
        QCOMPARE(dialog.Code()->text().size(), 6);

        QVERIFY(!dialog.RevokeButton()->isEnabled());
        dialog.Devices()->setCurrentRow(0);
        QVERIFY(dialog.RevokeButton()->isEnabled());
        dialog.RevokeButton()->click();
        QCOMPARE(dialog.Devices()->count(), 1);
        const std::string stored = ReadFile(program.folder.Path() / "web.cfg");
        QVERIFY(stored.find("Kitchen tablet") == std::string::npos);
        QVERIFY(stored.find("Hall phone") != std::string::npos);

        if (const char* shots = std::getenv("TELVANTA_SCREENSHOT_DIR")) {
            dialog.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/web-phone-dialog.png"));
        }
        dialog.OnOffButton()->click();
        QVERIFY(!program.web->IsRunning());
        QVERIFY(dialog.Code()->text().isEmpty());
        QVERIFY(!dialog.NewCodeButton()->isEnabled());
    }
};

QTEST_MAIN(WebPhoneDlgTest)
#include "WebPhoneDlgTest.moc"
