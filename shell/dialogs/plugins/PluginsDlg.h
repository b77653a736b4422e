#pragma once
// The Plug-ins dialog: the loaded plug-ins by name with the details of the
// selected one, and buttons to release one, release all, or load everything
// in the plug-in folder again. It works on the plug-in manager's own lists
// and rebuilds itself before it is shown and after every action.

#include <QDialog>

class CPluginManager;
class CTelvantaDlg;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;

class CPluginsDlg : public QDialog {
    Q_OBJECT
public:
    CPluginsDlg(CTelvantaDlg& dlg, CPluginManager& manager, QWidget* parent = nullptr);

    // Rebuilds the contents and shows the dialog.
    void Open();
    void Refresh();
    void ApplyTexts();

    // The selected plug-in's index in the manager's lists, -1 when none.
    int SelectedIndex() const { return m_selected; }

    QListWidget* List() const { return m_pList; }
    QLabel* Heading() const { return m_pHeading; }
    QLabel* IdLine() const { return m_pId; }
    QLabel* NameLine() const { return m_pName; }
    QLabel* RemarkLine() const { return m_pRemark; }
    QLabel* DescriptionLine() const { return m_pDescription; }
    QPushButton* ReleaseButton() const { return m_pRelease; }
    QPushButton* ReleaseAllButton() const { return m_pReleaseAll; }
    QPushButton* LoadButton() const { return m_pLoad; }
    QPushButton* CancelButton() const { return m_pCancel; }

private:
    void OnSelectionChanged();
    void OnRelease();
    void OnReleaseAll();
    void OnLoad();
    bool Ask(int textString);

    CTelvantaDlg& m_dlg;
    CPluginManager& m_manager;
    int m_selected = -1;
    QGroupBox* m_pGroup;
    QListWidget* m_pList;
    QLabel* m_pHeading;
    QLabel* m_pId;
    QLabel* m_pName;
    QLabel* m_pRemark;
    QLabel* m_pDescription;
    QPushButton* m_pRelease;
    QPushButton* m_pReleaseAll;
    QPushButton* m_pLoad;
    QPushButton* m_pOk;
    QPushButton* m_pCancel;
};
