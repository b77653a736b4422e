#pragma once
// The application dialogs: the Add/Remove list of the applications the
// phone controls, and the small dialog that asks for a name and a path,
// for a new application or to change one. Every change is stored at once.

#include <QDialog>
#include <functional>
#include <string>

class CTelvantaDlg;
class CAddAppDlg;
class IShellCommands;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class CAppListDlg : public QDialog {
    Q_OBJECT
public:
    CAppListDlg(CTelvantaDlg& dlg, IShellCommands& commands, QWidget* parent = nullptr);
    ~CAppListDlg() override;

    // Rebuilds the list and shows the dialog.
    void Open();
    void RefreshAppList();
    void ApplyTexts();

    // Called by the Add application dialog once its input passed its checks.
    void AddApplication();
    void ChangeApplication();
    void RemoveApplication();
    void OnAdd();
    void OnChangeName();
    // A click on the list item `item` (nullptr: beside the items).
    void OnClick(QTreeWidgetItem* item);

    // The Add application dialog was cancelled: clicks count again.
    void EndBusy() { m_bBusy = false; }

    int Selected() const { return m_selected; }
    bool IsBusy() const { return m_bBusy; }
    CAddAppDlg& AddDialog() { return *m_pAdd; }
    QTreeWidget* List() const { return m_pList; }
    QPushButton* AddButton() const { return m_pAddButton; }
    QPushButton* RemoveButton() const { return m_pRemove; }
    QPushButton* CloseButton() const { return m_pClose; }

private:
    void OnContextMenu(const QPoint& position);
    void ShowDuplicate(bool bPath, const std::u16string& name, const std::u16string& path);

    CTelvantaDlg& m_dlg;
    IShellCommands& m_commands;
    bool m_bBusy = false;
    int m_selected = -1;
    CAddAppDlg* m_pAdd;
    QGroupBox* m_pGroup;
    QTreeWidget* m_pList;
    QPushButton* m_pAddButton;
    QPushButton* m_pRemove;
    QPushButton* m_pClose;
    QPushButton* m_pHelp;
};

class CAddAppDlg : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Add, Change };

    CAddAppDlg(CTelvantaDlg& dlg, CAppListDlg& owner);

    // Empty edits (add) or the entry's name and path (change), with the
    // caption and OK text of that mode; then shown.
    void OpenFor(Mode mode, const std::u16string& name, const std::u16string& path);
    void ApplyTexts();

    // What the browse button offers: a chosen file's full path, or empty.
    void SetFilePicker(std::function<QString()> picker) { m_pickFile = std::move(picker); }
    void OnBrowse();
    void OnOk();

    Mode GetMode() const { return m_mode; }
    std::u16string Name() const;
    std::u16string Path() const;
    QLineEdit* NameEdit() const { return m_pName; }
    QLineEdit* PathEdit() const { return m_pPath; }
    QPushButton* OkButton() const { return m_pOk; }
    QPushButton* CancelButton() const { return m_pCancel; }

protected:
    void reject() override;

private:
    CTelvantaDlg& m_dlg;
    CAppListDlg& m_owner;
    Mode m_mode = Mode::Add;
    std::function<QString()> m_pickFile;
    QGroupBox* m_pNameGroup;
    QGroupBox* m_pPathGroup;
    QLineEdit* m_pName;
    QLineEdit* m_pPath;
    QPushButton* m_pBrowse;
    QPushButton* m_pOk;
    QPushButton* m_pCancel;
};
