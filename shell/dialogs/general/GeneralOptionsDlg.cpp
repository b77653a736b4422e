#include "shell/dialogs/general/GeneralOptionsDlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>

#include <filesystem>

#include "core/SerialPort.h"
#include "core/TelvantaDlg.h"
#include "core/TextCodec.h"
#include "platform/IUserInterface.h"
#include "base/ProgramFiles.h"
#include "settings/OptionModels.h"
#include "shell/dialogs/DialogLayout.h"
#include "shell/desktop/ShellCommands.h"

namespace {

// Language strings.
constexpr int kCaption = 24;
constexpr int kGroup = 25;
constexpr int kRunWithSystem = 26;
constexpr int kStartWithRun = 27;
constexpr int kShutdownMessage = 159;
constexpr int kFluidMouse = 168;
constexpr int kMouseRate = 28;
constexpr int kSlow = 29;
constexpr int kFast = 30;
constexpr int kLanguageLabel = 146;
constexpr int kPort = 31;
constexpr int kKeys = 32;
constexpr int kPlugins = 33;
constexpr int kSkins = 151;
constexpr int kHelp = 124;
constexpr int kOk = 9;
constexpr int kCancel = 10;
constexpr int kNoSkin = 152;
constexpr int kRestartQuestion = 169;
constexpr int kRestartCaption = 170;
constexpr int kNotLngFile = 143;
constexpr int kLanguageCaption = 144;
constexpr int kNameTooLong = 145;
constexpr int kOutsideLanguageFolder = 180;
constexpr int kOutsideLanguageCaption = 181;

// A language file name this long or longer does not fit the stored field.
constexpr int kLanguageNameLimit = 32;
constexpr int kMinMouseRate = 1;
constexpr int kMaxMouseRate = 8;

QString NoSkinMarker(const QString& programFolder) { return programFolder + QStringLiteral("noskin.cfg"); }

}  // namespace

CGeneralOptionsDlg::CGeneralOptionsDlg(CTelvantaDlg& dlg, IShellCommands& commands,
                                       std::function<void()> applySkin, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_dlg(dlg),
      m_commands(commands),
      m_applySkin(std::move(applySkin)) {
    setModal(false);
    UseDialogFont(*this);
    // Wider than the classic 255 units, so that the longer translations of the
    // check boxes and buttons fit in this desktop's fonts.
    const PixelRect size = DluRect(0, 0, 274, 182);
    setFixedSize(size.width, size.height);

    m_pGroup = new QGroupBox(this);
    m_pGroup->setGeometry(ToQRect(DluRect(7, 5, 160, 108)));
    const auto check = [this](int y) {
        auto* box = new QCheckBox(this);
        box->setGeometry(ToQRect(DluRect(15, y, 150, 11)));
        return box;
    };
    m_pRunWithSystem = check(17);
    m_pStartWithRun = check(30);
    m_pShutdownMessage = check(43);
    m_pFluidMouse = check(56);
    m_pRateLabel = new QLabel(this);
    m_pRateLabel->setGeometry(ToQRect(DluRect(15, 71, 100, 9)));
    m_pMouseRate = new QSlider(Qt::Horizontal, this);
    m_pMouseRate->setGeometry(ToQRect(DluRect(15, 81, 144, 15)));
    m_pMouseRate->setRange(kMinMouseRate, kMaxMouseRate);
    m_pMouseRate->setTickInterval(1);
    m_pMouseRate->setTickPosition(QSlider::TicksBelow);
    m_pMouseRate->setPageStep(1);
    m_pSlow = new QLabel(this);
    m_pSlow->setGeometry(ToQRect(DluRect(15, 98, 60, 9)));
    m_pFast = new QLabel(this);
    m_pFast->setGeometry(ToQRect(DluRect(99, 98, 60, 9)));
    m_pFast->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_pRateLabel->setBuddy(m_pMouseRate);

    m_pLanguageLabel = new QLabel(this);
    m_pLanguageLabel->setGeometry(ToQRect(DluRect(7, 120, 160, 9)));
    m_pLanguageFile = new QLineEdit(this);
    m_pLanguageFile->setReadOnly(true);
    m_pLanguageFile->setGeometry(ToQRect(DluRect(7, 131, 138, 13)));
    m_pLanguageLabel->setBuddy(m_pLanguageFile);
    m_pBrowse = new QPushButton(QStringLiteral("..."), this);
    m_pBrowse->setGeometry(ToQRect(DluRect(148, 131, 19, 13)));
    connect(m_pBrowse, &QPushButton::clicked, this, &CGeneralOptionsDlg::OnChooseLanguage);

    const auto button = [this](int y) {
        auto* push = new QPushButton(this);
        push->setAutoDefault(false);
        push->setGeometry(ToQRect(DluRect(175, y, 92, 14)));
        return push;
    };
    m_pPort = button(9);
    m_pKeys = button(27);
    m_pPlugins = button(45);
    m_pSkins = button(63);
    // The web phone is kept in its own settings file, not in config.cfg.
    m_pWebPhone = new QCheckBox(QStringLiteral("&Web phone"), this);
    m_pWebPhone->setGeometry(ToQRect(DluRect(175, 82, 92, 11)));
    m_pHelp = button(99);
    m_pOk = button(145);
    m_pOk->setDefault(true);
    m_pCancel = button(162);
    connect(m_pPort, &QPushButton::clicked, this, [this] { m_commands.OpenDialog(kCmdPortOptions); });
    connect(m_pKeys, &QPushButton::clicked, this, [this] { m_commands.OpenDialog(kCmdKeysOptions); });
    connect(m_pPlugins, &QPushButton::clicked, this, [this] { m_commands.OpenDialog(kCmdPlugins); });
    connect(m_pSkins, &QPushButton::clicked, this, &CGeneralOptionsDlg::OnSkins);
    connect(m_pHelp, &QPushButton::clicked, this, [this] { m_commands.OpenHelp("410_opcje_ogolne"); });
    connect(m_pOk, &QPushButton::clicked, this, &CGeneralOptionsDlg::OnOk);
    connect(m_pCancel, &QPushButton::clicked, this, &QDialog::hide);

    m_pickLanguage = [this](const QString& folder) {
        return QFileDialog::getOpenFileName(this, QString(), folder + QStringLiteral("*.lng"),
                                            QStringLiteral("Lng files (*.lng)"));
    };
    m_runMenu = [this](QMenu& menu) {
        QAction* chosen = menu.exec(m_pSkins->mapToGlobal(QPoint(0, m_pSkins->height())));
        return chosen != nullptr ? chosen->data().toInt() : 0;
    };
    ApplyTexts();
}

void CGeneralOptionsDlg::ApplyTexts() {
    const auto text = [this](int number) { return QString::fromStdU16String(m_dlg.LanguageString(number)); };
    setWindowTitle(text(kCaption));
    m_pGroup->setTitle(text(kGroup));
    m_pRunWithSystem->setText(text(kRunWithSystem));
    m_pStartWithRun->setText(text(kStartWithRun));
    m_pShutdownMessage->setText(text(kShutdownMessage));
    m_pFluidMouse->setText(text(kFluidMouse));
    m_pRateLabel->setText(text(kMouseRate));
    m_pSlow->setText(text(kSlow));
    m_pFast->setText(text(kFast));
    m_pLanguageLabel->setText(text(kLanguageLabel));
    m_pPort->setText(text(kPort));
    m_pKeys->setText(text(kKeys));
    m_pPlugins->setText(text(kPlugins));
    m_pSkins->setText(text(kSkins));
    m_pHelp->setText(text(kHelp));
    m_pOk->setText(text(kOk));
    m_pCancel->setText(text(kCancel));
}

QString CGeneralOptionsDlg::ProgramFolder() const {
    return QString::fromStdString((m_dlg.ProgramFolder() / "").string());
}

void CGeneralOptionsDlg::Open() {
    // The port's line settings can be changed only while it is closed.
    CSerialPort* port = m_dlg.m_pCurrentPort;
    m_pPort->setEnabled(port != nullptr && !port->IsOpened() && m_commands.HasDialog(kCmdPortOptions));
    m_pKeys->setEnabled(m_commands.HasDialog(kCmdKeysOptions));
    m_pPlugins->setEnabled(m_commands.HasDialog(kCmdPlugins));
    m_dlg.ReadSettings();
    ApplyTexts();
    ToControls();
    show();
    raise();
    activateWindow();
}

void CGeneralOptionsDlg::ToControls() {
    const GeneralOptions& options = m_dlg.m_generalOptions;
    m_pRunWithSystem->setChecked(options.runWithSystem);
    m_pStartWithRun->setChecked(options.startWithRun);
    m_pShutdownMessage->setChecked(options.showShutdownMessage);
    m_pFluidMouse->setChecked(options.fluidMouseMove);
    m_pMouseRate->setValue(options.mouseRate);
    m_pLanguageFile->setText(QString::fromStdU16String(options.languageFile));
    IWebLink* web = m_dlg.WebLink();
    m_pWebPhone->setEnabled(web != nullptr);
    m_pWebPhone->setChecked(web != nullptr && (web->IsEnabled() || web->IsRunning()));
}

void CGeneralOptionsDlg::FromControls() {
    GeneralOptions& options = m_dlg.m_generalOptions;
    options.runWithSystem = m_pRunWithSystem->isChecked();
    options.startWithRun = m_pStartWithRun->isChecked();
    options.showShutdownMessage = m_pShutdownMessage->isChecked();
    options.fluidMouseMove = m_pFluidMouse->isChecked();
    options.mouseRate = m_pMouseRate->value();
    options.languageFile = m_pLanguageFile->text().toStdU16String();
}

void CGeneralOptionsDlg::Warn(int textString, int captionString) {
    m_dlg.Platform().ui.ShowMessageBox(m_dlg.LanguageString(textString), m_dlg.LanguageString(captionString),
                                       MessageIcon::Warning, MessageButtons::Ok);
}

void CGeneralOptionsDlg::OnChooseLanguage() {
    const QString folder = ProgramFolder() + QStringLiteral("Language/");
    const QString chosen = m_pickLanguage(folder);
    if (chosen.isEmpty()) return;
    // Only the program's own language folder: the settings keep a bare file
    // name, looked up there. Compared as real paths, so a link or a ".."
    // cannot make another folder pass.
    const QFileInfo file(chosen);
    const QString chosenFolder = QFileInfo(file.absolutePath()).canonicalFilePath();
    const QString languageFolder = QFileInfo(folder).canonicalFilePath();
    if (!chosenFolder.isEmpty() && chosenFolder == languageFolder) {
        m_pLanguageFile->setText(file.fileName());
    } else {
        Warn(kOutsideLanguageFolder, kOutsideLanguageCaption);
    }
}

void CGeneralOptionsDlg::SetSkinFolder(const QString& folder) {
    m_dlg.m_generalOptions.skinFolder = folder.toStdU16String();
}

bool CGeneralOptionsDlg::AskRestart() {
    return m_dlg.Platform().ui.ShowMessageBox(m_dlg.LanguageString(kRestartQuestion),
                                              m_dlg.LanguageString(kRestartCaption), MessageIcon::Question,
                                              MessageButtons::YesNo) == MessageAnswer::Yes;
}

void CGeneralOptionsDlg::OnSkins() {
    const QString programFolder = ProgramFolder();
    const QString skinFolder = QString::fromStdU16String(m_dlg.m_generalOptions.skinFolder);
    const QString withoutSkin = QString::fromStdU16String(kWithoutSkin);

    m_skinList.clear();
    const QDir root(programFolder + QStringLiteral("Skins"));
    // In the order the file system gives them, as the folder is listed.
    for (const QFileInfo& entry : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted)) {
        if (entry.fileName().startsWith(QLatin1Char('.'))) continue;
        m_skinList << entry.absoluteFilePath() + QLatin1Char('/');
    }

    QMenu menu(this);
    QAction* none = menu.addAction(QString::fromStdU16String(m_dlg.LanguageString(kNoSkin)));
    none->setData(1);
    none->setCheckable(true);
    if (skinFolder == withoutSkin) {
        m_checkedChoice = 1;
        none->setChecked(true);
    }
    if (m_skinList.isEmpty()) return;
    for (int i = 0; i < m_skinList.size(); ++i) {
        const QString name = QDir(m_skinList[i]).dirName();
        QAction* item = menu.addAction(name);
        item->setData(i + 2);
        item->setCheckable(true);
        // Paths on Linux are case-sensitive, so they are compared without
        // changing them; the check mark still follows a folder whose name
        // was stored in another case.
        if (m_skinList[i].compare(skinFolder, Qt::CaseInsensitive) == 0) {
            m_checkedChoice = i + 2;
            item->setChecked(true);
        }
    }
    raise();
    activateWindow();
    const int choice = m_runMenu(menu);

    const QString marker = NoSkinMarker(programFolder);
    // Made the one way files are written: a FIFO at its name never holds the menu up.
    const auto createMarker = [&marker] { (void)ReplaceFileWhole(marker.toStdString(), {}); };
    const auto removeMarker = [&marker] {
        std::error_code ignored;  // a marker that cannot be made or removed changes nothing here
        std::filesystem::remove(marker.toStdString(), ignored);
    };
    if (choice <= 0 || choice > m_skinList.size() + 1) return;
    if (choice == m_appliedChoice) {
        // Back to what is on the screen after a restart was declined: no question.
        if (choice == 1) {
            createMarker();
            SetSkinFolder(withoutSkin);
        } else {
            removeMarker();
            SetSkinFolder(m_skinList[choice - 2]);
        }
        m_applySkin();
        m_dlg.WriteSettings();
        return;
    }
    if (choice == 1) {
        if (skinFolder == withoutSkin) return;
        createMarker();
        const bool restart = AskRestart();
        SetSkinFolder(withoutSkin);
        m_dlg.WriteSettings();
        if (restart) {
            m_dlg.m_bRestartRequested = true;
        } else {
            m_appliedChoice = m_checkedChoice;
        }
        return;
    }
    removeMarker();
    SetSkinFolder(m_skinList[choice - 2]);
    m_applySkin();
    m_dlg.WriteSettings();
    if (skinFolder == withoutSkin) {
        if (AskRestart()) {
            m_dlg.m_bRestartRequested = true;
        } else {
            m_appliedChoice = m_checkedChoice;
        }
    }
}

void CGeneralOptionsDlg::ApplyWebPhone() {
    IWebLink* web = m_dlg.WebLink();
    if (web == nullptr) return;
    const bool on = m_pWebPhone->isChecked();
    std::string error;
    if (on != web->IsEnabled() && !web->SetEnabled(on, error)) {
        m_dlg.ShowWarning(u"The web phone's settings could not be saved: " + Utf8ToUtf16(error));
    }
    if (!on) {
        m_dlg.StopWebLink();
    } else if (!web->IsRunning() && !m_dlg.StartWebLink(error)) {
        m_dlg.ShowWarning(u"The web phone could not start: " + Utf8ToUtf16(error));
    }
}

void CGeneralOptionsDlg::OnOk() {
    const QString name = m_pLanguageFile->text();
    if (!name.contains(QStringLiteral(".lng"))) {
        Warn(kNotLngFile, kLanguageCaption);
        return;
    }
    if (name.size() >= kLanguageNameLimit) {
        Warn(kNameTooLong, kLanguageCaption);
        return;
    }
    FromControls();
    const PortOptions& port = m_dlg.m_portOptions;
    if (m_dlg.m_pCurrentPort != nullptr) {
        m_dlg.m_pCurrentPort->Configure(PortNumberFromText(port.portNumberText), port.baudIndex, port.byteSizeIndex,
                                        port.parityIndex, port.stopBitsIndex, port.handshaking);
    }
    // The writer also applies the autostart, the shutdown message and a
    // new language.
    m_dlg.WriteSettings();
    ApplyWebPhone();
    hide();
}
