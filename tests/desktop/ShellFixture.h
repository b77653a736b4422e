#pragma once
// The desktop shell's windows around a program object on the fake platform:
// the Qt user interface, the main window, the tray icon and the shutdown bar,
// wired as the desktop program wires them. Ticks are called by the test, so
// time is simulated; menus are answered by the test instead of opening.

#include <QDir>
#include <QImage>
#include <QMenu>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/TelvantaDlg.h"
#include "support/FakeProgram.h"
#include "shell/desktop/MainWindow.h"
#include "shell/desktop/QtUserInterface.h"
#include "shell/desktop/ShellCommands.h"
#include "shell/desktop/ShutdownMessageWnd.h"
#include "shell/desktop/SkinSet.h"
#include "shell/desktop/TrayIcon.h"
#include "support/NumberedStrings.h"
#include "support/TempFolder.h"

namespace desktoptest {

inline constexpr int kPhoneCom = 7;

using support::NumberedStrings;

// One colour per button image, so a picture shows which file it holds:
// red for the button's number, green for the look.
inline QColor ImageColour(SkinButton button, SkinLook look) {
    return QColor(10 + 30 * static_cast<int>(button), 60 + 60 * static_cast<int>(look), 90);
}

// Writes a skin into `folder`: `background` as "skin.bmp" and 21 small
// one-colour button images; `leaveOut` names files not to write.
inline void WriteSkin(const QString& folder, const QImage& background,
                      const QStringList& leaveOut = {}) {
    QDir().mkpath(folder);
    if (!leaveOut.contains(QStringLiteral("skin.bmp"))) {
        background.save(folder + QStringLiteral("skin.bmp"), "BMP");
    }
    for (int b = 0; b < kSkinButtonCount; ++b) {
        for (int l = 0; l < kSkinLookCount; ++l) {
            const auto button = static_cast<SkinButton>(b);
            const auto look = static_cast<SkinLook>(l);
            const QString name = CSkinSet::FileName(button, look);
            if (leaveOut.contains(name)) continue;
            QImage image(20, 12, QImage::Format_RGB32);
            image.fill(ImageColour(button, look));
            image.save(folder + name, "BMP");
        }
    }
}

// A 210 x 138 background with a one-pixel magenta border.
inline QImage BorderedBackground() {
    QImage image(kSkinWidth, kSkinHeight, QImage::Format_RGB32);
    image.fill(QColor(40, 60, 90));
    for (int x = 0; x < kSkinWidth; ++x) {
        image.setPixelColor(x, 0, QColor(255, 0, 255));
        image.setPixelColor(x, kSkinHeight - 1, QColor(255, 0, 255));
    }
    for (int y = 0; y < kSkinHeight; ++y) {
        image.setPixelColor(0, y, QColor(255, 0, 255));
        image.setPixelColor(kSkinWidth - 1, y, QColor(255, 0, 255));
    }
    return image;
}

class ShellFixture : public IShellCommands {
public:
    ShellFixture() {
        m_dlg.m_languageStrings = NumberedStrings();
        m_ui.Attach(m_dlg, window, tray, bar);
        m_ui.SetMessageBoxHandler([this](const QString& text, const QString&) {
            boxes << text;
            return MessageAnswer::Ok;
        });
        window.SetMenuRunner([this](QMenu& menu, const QPoint&) { return AnswerMenu(menu); });
        bar.SetMenuRunner([this](QMenu& menu, const QPoint&) { return AnswerMenu(menu); });
        tray.ResetState();
        m_ui.ApplyLanguageTexts(m_dlg.m_languageStrings);
    }

    CTelvantaDlg& Dlg() { return m_dlg; }
    CQtUserInterface& Ui() { return m_ui; }
    FakePlatform& Fake() { return m_fake; }

    // The skinned look on a skin written by WriteSkin into a fresh folder,
    // loaded as start-up loads it.
    QString UseSkin(const QImage& background, const QStringList& leaveOut = {}) {
        const QString folder =
            QString::fromStdString((m_folder.Path() / "skin").string()) + QLatin1Char('/');
        WriteSkin(folder, background, leaveOut);
        m_dlg.m_generalOptions.skinFolder = folder.toStdU16String();
        window.SetSkinned(true);
        m_ui.ResetSkinImages();
        return folder;
    }

    // A fixed port on COM7; `open` starts the link on it.
    FakeSerialLine& UsePort(bool open) {
        FakeSerialLine& line = m_fake.serial.AddPort(kPhoneCom);
        m_dlg.m_bAutoSearch = false;
        m_dlg.m_nPortNumber = kPhoneCom;
        m_dlg.CreatePortObjects();
        if (open) m_dlg.StartLink(true);
        return line;
    }

    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            m_fake.clock.AdvanceMs(100);
            m_dlg.OnTimer();
        }
    }

    // Menus the windows opened, each as the texts of its items; the next
    // menu chooses the item whose command is `menuChoice` (0: none).
    std::vector<QStringList> menusOpened;
    int menuChoice = 0;
    QStringList boxes;

    // IShellCommands, recorded.
    bool HasDialog(int) const override { return false; }
    void OpenDialog(int command) override { dialogsOpened.push_back(command); }
    void OpenHelp(const char* anchor) override { helpOpened.push_back(anchor ? anchor : ""); }
    void ShowAbout() override { ++aboutShown; }
    void Exit() override { ++exits; }
    std::vector<int> dialogsOpened;
    std::vector<std::string> helpOpened;
    int aboutShown = 0;
    int exits = 0;

private:
    int AnswerMenu(QMenu& menu) {
        QStringList texts;
        for (QAction* action : menu.actions()) {
            if (!action->isSeparator()) texts << action->text();
        }
        menusOpened.push_back(texts);
        const int choice = menuChoice;
        menuChoice = 0;
        return choice;
    }

    support::TempFolder m_folder{"telvanta-desktop"};
    FakePlatform m_fake;
    CQtUserInterface m_ui;
    CTelvantaDlg m_dlg{TelvantaPlatform{m_fake.serial, m_fake.clock, m_ui, m_fake.shutdown,
                                        m_fake.restarter, m_fake.settings, m_fake.input,
                                        m_fake.windowFocus, m_fake.desktop, m_fake.icons,
                                        m_fake.plugins, m_fake.display},
                       std::filesystem::temp_directory_path()};

public:
    CMainWindow window{m_dlg, *this};
    CShutdownMessageWnd bar{m_dlg};
    CTrayIcon tray{m_dlg, window, *this};
};

}  // namespace desktoptest
