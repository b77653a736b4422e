#pragma once
// The General options dialog: autostart, starting the link with the
// program, the shutdown message, continuous mouse movement and its rate, the
// language file and the skin; and the way to the port, Keys and Plug-ins
// dialogs. Its values are the program object's general options model,
// reloaded from the settings file whenever the dialog is shown.

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>

class CTelvantaDlg;
class IShellCommands;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSlider;

class CGeneralOptionsDlg : public QDialog {
    Q_OBJECT
public:
    // `applySkin` loads the skin folder's pictures into the main window
    // (only the skinned look has any).
    CGeneralOptionsDlg(CTelvantaDlg& dlg, IShellCommands& commands, std::function<void()> applySkin,
                       QWidget* parent = nullptr);

    // Reloads the stored values and shows the dialog.
    void Open();
    void ApplyTexts();

    // The skin folder's value for the plain look.
    static constexpr char16_t kWithoutSkin[] = u"withoutskin123";

    // What the language button offers: the chosen file's full path, or
    // empty when cancelled. A file dialog on "Language/" unless replaced.
    void SetLanguagePicker(std::function<QString(const QString& folder)> picker) { m_pickLanguage = std::move(picker); }
    // Opens the skin menu and gives the chosen item, 0 when dismissed.
    void SetMenuRunner(std::function<int(QMenu& menu)> runner) { m_runMenu = std::move(runner); }

    void OnChooseLanguage();
    void OnSkins();

    // The sub-folders of the skin root as the last skin menu listed them,
    // each a full path ending with "/".
    const QStringList& SkinList() const { return m_skinList; }
    int AppliedChoice() const { return m_appliedChoice; }
    int CheckedChoice() const { return m_checkedChoice; }

    QCheckBox* RunWithSystem() const { return m_pRunWithSystem; }
    QCheckBox* StartWithRun() const { return m_pStartWithRun; }
    QCheckBox* ShowShutdownMessage() const { return m_pShutdownMessage; }
    QCheckBox* FluidMouseMove() const { return m_pFluidMouse; }
    QCheckBox* WebPhone() const { return m_pWebPhone; }
    QSlider* MouseRate() const { return m_pMouseRate; }
    QLineEdit* LanguageFile() const { return m_pLanguageFile; }
    QPushButton* PortButton() const { return m_pPort; }
    QPushButton* KeysButton() const { return m_pKeys; }
    QPushButton* PluginsButton() const { return m_pPlugins; }
    QPushButton* SkinsButton() const { return m_pSkins; }
    QPushButton* OkButton() const { return m_pOk; }
    QPushButton* CancelButton() const { return m_pCancel; }

private:
    void ToControls();
    void FromControls();
    void OnOk();
    // The web phone on or off as the check box says, now and for later starts.
    void ApplyWebPhone();
    void SetSkinFolder(const QString& folder);
    bool AskRestart();
    void Warn(int textString, int captionString);
    QString ProgramFolder() const;

    CTelvantaDlg& m_dlg;
    IShellCommands& m_commands;
    std::function<void()> m_applySkin;
    std::function<QString(const QString&)> m_pickLanguage;
    std::function<int(QMenu&)> m_runMenu;
    QStringList m_skinList;
    int m_appliedChoice = -1;
    int m_checkedChoice = -1;

    QGroupBox* m_pGroup;
    QCheckBox* m_pRunWithSystem;
    QCheckBox* m_pStartWithRun;
    QCheckBox* m_pShutdownMessage;
    QCheckBox* m_pFluidMouse;
    QCheckBox* m_pWebPhone;
    QLabel* m_pRateLabel;
    QSlider* m_pMouseRate;
    QLabel* m_pSlow;
    QLabel* m_pFast;
    QLabel* m_pLanguageLabel;
    QLineEdit* m_pLanguageFile;
    QPushButton* m_pBrowse;
    QPushButton* m_pPort;
    QPushButton* m_pKeys;
    QPushButton* m_pPlugins;
    QPushButton* m_pSkins;
    QPushButton* m_pHelp;
    QPushButton* m_pOk;
    QPushButton* m_pCancel;
};
