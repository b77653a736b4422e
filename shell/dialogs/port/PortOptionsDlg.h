#pragma once
// The Communications port options dialog: the phone's COM port and its line
// settings. It opens collapsed, showing only the port; "Advanced" unfolds
// the line settings below. The values are the program object's port options
// model, which the settings file and the port search also fill; the dialog
// shows the model when it opens and writes it back on OK.

#include <QDialog>
#include <filesystem>
#include <string>

class CTelvantaDlg;
class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

class CPortOptionsDlg : public QDialog {
    Q_OBJECT
public:
    explicit CPortOptionsDlg(CTelvantaDlg& dlg, QWidget* parent = nullptr);

    // What both openers do (the Options menu and the General options
    // dialog's button): with the port open, ask whether to stop the link
    // first, and stop it or give up; then reload the stored values, prepare
    // the dialog and show it. False when the user chose not to.
    bool Open();

    // Collapsed, centred a little above the middle of the screen, texts and
    // values from the model.
    void Prepare();

    // The texts of the language in use; also when the language changes.
    void ApplyTexts();

    bool IsUnfolded() const { return m_bUnfolded; }
    // The full size in pixels; collapsed, the window is kCollapseBy lower.
    QSize FullSize() const { return m_fullSize; }
    static constexpr int kCollapseBy = 275;

    // The controls, for tests.
    QComboBox* PortCombo() const { return m_pPort; }
    QLabel* DeviceLabel() const { return m_pDevice; }
    QComboBox* BaudCombo() const { return m_pBaud; }
    QButtonGroup* ByteSizeGroup() const { return m_pByteSize; }
    QButtonGroup* ParityGroup() const { return m_pParity; }
    QButtonGroup* StopBitsGroup() const { return m_pStopBits; }
    QButtonGroup* HandshakingGroup() const { return m_pHandshaking; }
    QPushButton* AdvancedButton() const { return m_pAdvanced; }
    QPushButton* DefaultButton() const { return m_pDefault; }
    QPushButton* OkButton() const { return m_pOk; }
    QPushButton* CancelButton() const { return m_pCancel; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void ToControls();
    void FromControls();
    void ShowDevice();
    void OnAdvanced();
    void OnDefault();
    void OnOk();
    void Restore();
    void SetHeight(int height);

    CTelvantaDlg& m_dlg;
    bool m_bUnfolded = false;
    QSize m_fullSize;
    QGroupBox* m_pPortGroup;
    QLabel* m_pComLabel;
    QComboBox* m_pPort;
    QLabel* m_pDevice;
    QPushButton* m_pOk;
    QPushButton* m_pCancel;
    QPushButton* m_pDefault;
    QPushButton* m_pAdvanced;
    QGroupBox* m_pBaudGroup;
    QComboBox* m_pBaud;
    QGroupBox* m_pByteSizeGroup;
    QButtonGroup* m_pByteSize;
    QGroupBox* m_pHandshakingGroup;
    QButtonGroup* m_pHandshaking;
    QGroupBox* m_pParityGroup;
    QButtonGroup* m_pParity;
    QGroupBox* m_pStopBitsGroup;
    QButtonGroup* m_pStopBits;
};

// The device file that stands behind "COM<number>" for the program in
// `programFolder`: its "comports.cfg" line, else the fixed rule; empty when
// neither knows the number.
std::string ComDeviceFor(const std::filesystem::path& programFolder, int comNumber);
