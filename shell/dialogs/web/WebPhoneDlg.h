#pragma once
// "Phone on the network": the web phone's address, a pairing code with its
// QR code and the time it is still good for, the certificate's fingerprint
// to compare with what the phone's browser shows, and the paired phones,
// each of which can be forgotten.

#include <QDialog>

class CTelvantaDlg;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;

class CWebPhoneDlg : public QDialog {
    Q_OBJECT
public:
    explicit CWebPhoneDlg(CTelvantaDlg& dlg, QWidget* parent = nullptr);

    // Shows the dialog with a fresh code (turning the web phone on first
    // when the user agrees).
    void Open();
    void Refresh();

    QLabel* Address() const { return m_pAddress; }
    QLabel* Code() const { return m_pCode; }
    QLabel* Qr() const { return m_pQr; }
    QLabel* Fingerprint() const { return m_pFingerprint; }
    QListWidget* Devices() const { return m_pDevices; }
    QPushButton* NewCodeButton() const { return m_pNewCode; }
    QPushButton* RevokeButton() const { return m_pRevoke; }
    QPushButton* OnOffButton() const { return m_pOnOff; }

private:
    void NewCode();
    void ShowCountdown();
    void RevokeSelected();
    void ToggleWebPhone();

    CTelvantaDlg& m_dlg;
    QLabel* m_pState;
    QLabel* m_pAddress;
    QLabel* m_pQr;
    QLabel* m_pCode;
    QLabel* m_pFingerprint;
    QListWidget* m_pDevices;
    QPushButton* m_pNewCode;
    QPushButton* m_pRevoke;
    QPushButton* m_pOnOff;
    QPushButton* m_pClose;
    QTimer* m_pTimer;
    qint64 m_codeExpiresMs = 0;
};
