#pragma once
// The Keys options dialog: the owners on the left ("System" and every
// application), the 36 phone-key rows of the selected owner on the right,
// with three key names and a description each. What the clicks do is
// CKeysOptions; this window shows its state and hands it the clicks. Like
// the other option dialogs it is made once, hidden, and shown modelessly.

#include <QDialog>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "settings/KeysOptions.h"

class CDescriptionEdit;
class CKeyboardDlg;
class CTelvantaDlg;
class QGroupBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTableWidget;

class CKeysDlg : public QDialog {
    Q_OBJECT
public:
    // `openHelp` opens a help topic by its anchor.
    CKeysDlg(CTelvantaDlg& dlg, std::function<void(const char*)> openHelp, QWidget* parent = nullptr);
    ~CKeysDlg() override;

    // Menu command and the General options' Keys button: the lists afresh,
    // "System" selected, then the window shown.
    void ShowDialog();
    // Shows and compiles the tables of the named owner (empty: the selection).
    void ShowKeyTables(const std::u16string& name);
    void ApplyLanguageTexts(const std::vector<std::u16string>& strings);

    // The file dialogs of Import (false) and Export (true), starting in
    // `folder`; an empty answer is a cancel. Tests put their own in.
    using FileChooser = std::function<QString(bool bSave, const QString& folder)>;
    void SetFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }

    CKeysOptions& Options() { return m_options; }
    CKeyboardDlg& Picker() { return *m_pPicker; }
    CDescriptionEdit& DescriptionEditor() { return *m_pEditor; }
    QTableWidget* KeyList() const { return m_pKeyList; }
    QListWidget* AppList() const { return m_pAppList; }

    void ImportKeys();
    void ExportKeys();

    // Applied on OK: the dialog's Enter and its OK button.
    void accept() override;
    // Cancel, Esc and the close box.
    void reject() override;

private:
    void RebuildKeyList();
    void FillAppList();
    void ShowRows();
    void UpdateApply();
    void SelectItemNamed(const std::u16string& name);
    void OnAppClicked(QListWidgetItem* item);
    void OnAppContextMenu(const QPoint& position);
    void OnKeyCellClicked(int row, int column);
    void OnDefault();
    void OnApply();

    CTelvantaDlg& m_dlg;
    CKeysOptions m_options;
    std::function<void(const char*)> m_openHelp;
    FileChooser m_chooseFile;
    // The owner item last right-clicked, for Import and Export.
    std::u16string m_rightClickedItem;

    QGroupBox* m_pAppGroup;
    QLabel* m_pSelection;
    QListWidget* m_pAppList;
    QGroupBox* m_pKeyGroup;
    QTableWidget* m_pKeyList;
    QPushButton* m_pDefault;
    QPushButton* m_pOk;
    QPushButton* m_pCancel;
    QPushButton* m_pApply;
    QPushButton* m_pHelp;
    CDescriptionEdit* m_pEditor;
    CKeyboardDlg* m_pPicker;
};
