/*
 * Lets the user add, rename and remove the applications in m_dlg.m_apps through two windows: the
 * list, and a small input dialog that serves both adding and changing. The input dialog checks the
 * typed text, hides and calls back AddApplication or ChangeApplication on its owner, which looks
 * for clashes, stores the entry, writes the settings and tells the Keys options. m_selected is an
 * index into m_apps, not a row of the sorted list. m_bBusy makes the list ignore clicks during
 * input, so that index is not moved by them.
 */
#include "shell/dialogs/applications/AppListDlg.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QTreeWidget>

#include <memory>

#include "commands/AppListRules.h"
#include "core/TelvantaDlg.h"
#include "platform/IUserInterface.h"
#include "settings/DefaultKeyTables.h"
#include "settings/KeysOptions.h"
#include "shell/dialogs/DialogLayout.h"
#include "shell/desktop/ShellCommands.h"

namespace {

// Language strings.
constexpr int kListCaption = 18;
constexpr int kAddButton = 19;
constexpr int kGroup = 20;
constexpr int kRemoveButton = 21;
constexpr int kClose = 147;
constexpr int kHelp = 124;
constexpr int kRemoveQuestion = 11;
constexpr int kRemoveCaption = 12;
constexpr int kChangeName = 153;
constexpr int kAddCaption = 6;
constexpr int kChangeCaption = 154;
constexpr int kNameGroup = 7;
constexpr int kPathGroup = 8;
constexpr int kAddOk = 9;
constexpr int kChangeOk = 155;
constexpr int kCancel = 10;

// Both limits go to QLineEdit, which cuts off longer input as it is typed or pasted.
constexpr int kNameLimit = 31;
constexpr int kPathLimit = 255;

QString Text(const CTelvantaDlg& dlg, int number) { return QString::fromStdU16String(dlg.LanguageString(number)); }

QIcon IconOf(const IconImage& image) {
    // The buffer must hold four bytes for each pixel, so a 16-pixel image needs 16 * 16 * 4 =
    // 1024. Anything shorter gives a null icon, which RefreshAppList takes as the sign to try the
    // next source.
    if (image.IsEmpty() || image.bgra.size() < static_cast<std::size_t>(image.size) * image.size * 4) return {};
    // BGRA bytes are a little-endian ARGB32 picture.
    const QImage picture(image.bgra.data(), image.size, image.size, image.size * 4, QImage::Format_ARGB32);
    // The QImage above only borrows the entry's bytes; the copy has its own, so the icon does not
    // depend on that buffer.
    return QIcon(QPixmap::fromImage(picture.copy()));
}

// The browse dialog's list: every folder, and of the files only those
// someone may execute, which is what the path check wants.
class CProgramsAndFolders : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    // row and parent refer to the source model, not to this filtered one, so the entry is looked
    // up there. With any source other than a file system model every row passes.
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (files == nullptr) return true;
        const QModelIndex entry = files->index(row, 0, parent);
        return files->isDir(entry) || IsExistingExecutable(files->filePath(entry).toStdU16String());
    }
};

void ShowWarning(CTelvantaDlg& dlg, const AppRuleMessage& message) {
    dlg.Platform().ui.ShowMessageBox(message.text, message.caption, MessageIcon::Warning, MessageButtons::Ok);
}

}  // namespace

// ---------------------------------------------------------------------------
// Add/Remove application

CAppListDlg::CAppListDlg(CTelvantaDlg& dlg, IShellCommands& commands, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_dlg(dlg),
      m_commands(commands),
      m_pAdd(new CAddAppDlg(dlg, *this)) {
    // Not modal, so the program's other windows stay usable while the list is open.
    setModal(false);
    UseDialogFont(*this);
    // Wide enough for the window manager to show the whole caption.
    const PixelRect size = DluRect(0, 0, 250, 190);
    setFixedSize(size.width, size.height);

    m_pAddButton = new QPushButton(this);
    m_pAddButton->setGeometry(ToQRect(DluRect(7, 7, 236, 14)));
    // Push buttons in a QDialog start out as auto-default. Switching that off on all but Close
    // leaves Close as the one Enter presses, so Enter does not add or remove anything by accident.
    m_pAddButton->setAutoDefault(false);
    connect(m_pAddButton, &QPushButton::clicked, this, &CAppListDlg::OnAdd);
    m_pGroup = new QGroupBox(this);
    m_pGroup->setGeometry(ToQRect(DluRect(7, 26, 236, 140)));
    m_pList = new QTreeWidget(this);
    m_pList->setGeometry(ToQRect(DluRect(14, 38, 222, 103)));
    m_pList->setHeaderHidden(true);
    m_pList->setRootIsDecorated(false);
    m_pList->setColumnCount(1);
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setIconSize(QSize(16, 16));
    // The rows are sorted by name while m_apps keeps its own order, so a row number must not be
    // used as an index into m_apps.
    m_pList->setSortingEnabled(true);
    m_pList->sortByColumn(0, Qt::AscendingOrder);
    m_pList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_pList, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { OnClick(item); });
    connect(m_pList, &QTreeWidget::customContextMenuRequested, this, &CAppListDlg::OnContextMenu);
    m_pRemove = new QPushButton(this);
    m_pRemove->setGeometry(ToQRect(DluRect(14, 145, 222, 14)));
    m_pRemove->setAutoDefault(false);
    connect(m_pRemove, &QPushButton::clicked, this, &CAppListDlg::RemoveApplication);
    m_pHelp = new QPushButton(this);
    m_pHelp->setGeometry(ToQRect(DluRect(7, 171, 60, 14)));
    m_pHelp->setAutoDefault(false);
    connect(m_pHelp, &QPushButton::clicked, this,
            [this] { m_commands.OpenHelp("360_dodawanie_aplikacji_do_zdalnej_kontroli"); });
    m_pClose = new QPushButton(this);
    m_pClose->setGeometry(ToQRect(DluRect(183, 171, 60, 14)));
    // Only hidden: the same dialog object is filled again and shown by the next Open.
    connect(m_pClose, &QPushButton::clicked, this, &QDialog::hide);
    ApplyTexts();
}

// The input dialog is also a Qt child of this one. Deleting it here takes it off the list of
// children, so QObject does not delete it a second time, and it goes while its owner is still
// whole.
CAppListDlg::~CAppListDlg() { delete m_pAdd; }

// Runs in the constructor and again at each Open, so texts of a language chosen in between show
// up. m_pAdd must exist before the first call, which the initialiser list sees to.
void CAppListDlg::ApplyTexts() {
    setWindowTitle(Text(m_dlg, kListCaption));
    m_pAddButton->setText(Text(m_dlg, kAddButton));
    m_pGroup->setTitle(Text(m_dlg, kGroup));
    m_pRemove->setText(Text(m_dlg, kRemoveButton));
    m_pClose->setText(Text(m_dlg, kClose));
    m_pHelp->setText(Text(m_dlg, kHelp));
    m_pAdd->ApplyTexts();
}

void CAppListDlg::Open() {
    ApplyTexts();
    RefreshAppList();
    show();
    raise();
    activateWindow();
}

// Rebuilds the list from m_apps and drops the selection. Each entry shows its small icon, else its
// large one, else the style's file icon, so no row is left without a picture.
void CAppListDlg::RefreshAppList() {
    m_pList->clear();
    const QIcon fallback = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    for (std::size_t i = 0; i < m_dlg.m_apps.size(); ++i) {
        CAppEntry& entry = *m_dlg.m_apps[i];
        m_dlg.RefreshAppIcons(entry);
        QIcon icon = IconOf(entry.smallIcon);
        if (icon.isNull()) icon = IconOf(entry.largeIcon);
        if (icon.isNull()) icon = fallback;
        // Constructing the item with the list as parent both inserts it and hands over its
        // ownership.
        auto* item = new QTreeWidgetItem(m_pList, QStringList{QString::fromStdU16String(entry.name)});
        item->setIcon(0, icon);
    }
    // An index from before may now mean another entry or none, so nothing is selected and Remove
    // is greyed until the next click. Any input under way also counts as over.
    m_selected = -1;
    m_pRemove->setEnabled(false);
    m_bBusy = false;
}

// Turns the clicked row into an index by looking up its name in m_apps. The first match wins, so
// this relies on the names being distinct. A null item, as for a right click on empty space,
// clears the selection.
void CAppListDlg::OnClick(QTreeWidgetItem* item) {
    if (m_bBusy) return;
    m_selected = -1;
    if (item != nullptr) {
        const std::u16string name = item->text(0).toStdU16String();
        for (std::size_t i = 0; i < m_dlg.m_apps.size(); ++i) {
            if (m_dlg.m_apps[i]->name == name) {
                m_selected = static_cast<int>(i);
                break;
            }
        }
    }
    m_pRemove->setEnabled(m_selected >= 0);
}

void CAppListDlg::OnContextMenu(const QPoint& position) {
    if (m_bBusy) return;
    QTreeWidgetItem* item = m_pList->itemAt(position);
    // A right click should act on the row under the pointer, so that row is made current and then
    // goes through the same lookup as a left click.
    if (item != nullptr) m_pList->setCurrentItem(item);
    OnClick(item);
    if (m_selected < 0) return;
    QMenu menu(this);
    QAction* change = menu.addAction(Text(m_dlg, kChangeName));
    QAction* remove = menu.addAction(Text(m_dlg, kRemoveCaption));
    // The position is relative to the viewport, so it is the viewport that maps it to the screen.
    // exec returns null when the menu is dismissed, and then neither comparison below holds.
    QAction* chosen = menu.exec(m_pList->viewport()->mapToGlobal(position));
    if (chosen == change) OnChangeName();
    if (chosen == remove) RemoveApplication();
}

void CAppListDlg::OnAdd() {
    // OpenFor only shows the dialog and returns at once. The outcome arrives later through
    // AddApplication, or through EndBusy when the user gives up.
    m_pAdd->OpenFor(CAddAppDlg::Mode::Add, {}, {});
    m_bBusy = true;
}

void CAppListDlg::OnChangeName() {
    if (m_selected < 0 || m_selected >= static_cast<int>(m_dlg.m_apps.size())) return;
    m_bBusy = true;
    const CAppEntry& entry = *m_dlg.m_apps[static_cast<std::size_t>(m_selected)];
    // m_selected stays as it is: ChangeApplication uses it later to find the entry these two texts
    // came from.
    m_pAdd->OpenFor(CAddAppDlg::Mode::Change, entry.name, entry.path);
}

void CAppListDlg::RemoveApplication() {
    if (m_selected < 0 || m_selected >= static_cast<int>(m_dlg.m_apps.size())) return;
    const MessageAnswer answer =
        m_dlg.Platform().ui.ShowMessageBox(m_dlg.LanguageString(kRemoveQuestion), m_dlg.LanguageString(kRemoveCaption),
                                           MessageIcon::Question, MessageButtons::YesNo);
    if (answer == MessageAnswer::Yes && m_selected < static_cast<int>(m_dlg.m_apps.size())) {
        const auto position = m_dlg.m_apps.begin() + m_selected;
        // Copied first, because erase destroys the entry and the Keys options still have to be
        // told which name has gone.
        const std::u16string name = (*position)->name;
        m_dlg.m_apps.erase(position);
        m_dlg.WriteSettings();
        // The Keys options must not go on showing an owner that is gone.
        CKeysOptions(m_dlg).ApplicationRemoved(name);
    }
    // Reached after a "No" as well, so the selection is cleared whatever the answer was.
    RefreshAppList();
}

// Called by the input dialog's OK, once the texts have passed CheckAppInput on their own. Here
// they are held against the existing entries; on a clash the user is warned and neither the list
// nor the settings change.
void CAppListDlg::AddApplication() {
    m_bBusy = false;
    const std::u16string name = m_pAdd->Name();
    const std::u16string path = m_pAdd->Path();
    int32_t id = 0;
    const AppRuleProblem problem = CheckNewApp(m_dlg.m_apps, name, path, id);
    if (problem != AppRuleProblem::None) {
        ShowWarning(m_dlg, AppRuleMessageFor(problem, m_dlg.m_languageStrings, name, path));
        return;
    }
    auto entry = std::make_unique<CAppEntry>();
    // The id is the one CheckNewApp left in its last argument, so the check has to come before the
    // entry is built.
    entry->id = id;
    entry->SetName(name);
    entry->SetPath(path);
    SetDefaultKeyTables({entry->keyTexts, entry->keyTexts2, entry->keys, entry->keys2}, m_dlg.m_languageStrings);
    // The name as stored, which is what the Keys options find it by.
    const std::u16string storedName = entry->name;
    // The move leaves entry null, which is why the stored name was copied out before. The settings
    // are written only once the entry, with its default key tables, is in the list.
    m_dlg.m_apps.push_back(std::move(entry));
    m_dlg.WriteSettings();
    RefreshAppList();
    CKeysOptions(m_dlg).ApplicationAdded(storedName);
}

void CAppListDlg::ChangeApplication() {
    // Cleared before any return, so the list accepts clicks again even when the change is refused.
    m_bBusy = false;
    // The selection may have been dropped while the input dialog was open, for instance by the
    // Remove button, which refreshes the list. The change is then given up without a message.
    if (m_selected < 0 || m_selected >= static_cast<int>(m_dlg.m_apps.size())) return;
    const std::u16string name = m_pAdd->Name();
    const std::u16string path = m_pAdd->Path();
    // The entry being changed may keep its own name and path.
    const AppRuleProblem problem = FindDuplicate(m_dlg.m_apps, name, path, m_selected);
    if (problem != AppRuleProblem::None) {
        ShowWarning(m_dlg, AppRuleMessageFor(problem, m_dlg.m_languageStrings, name, path));
        return;
    }
    CAppEntry& entry = *m_dlg.m_apps[static_cast<std::size_t>(m_selected)];
    // Taken before SetName overwrites it. The Keys options know the entry by name and need the old
    // one to find it and the new one to go on with.
    const std::u16string oldName = entry.name;
    entry.SetName(name);
    entry.SetPath(path);
    // Read back from the entry and not from the input field, so that it is the name as stored.
    const std::u16string newName = entry.name;
    // This sets m_selected to -1, so the lines after it work with the copied names and no longer
    // with the index.
    RefreshAppList();
    m_dlg.WriteSettings();
    // The Keys options go on showing, and committing to, the same entry.
    CKeysOptions(m_dlg).ApplicationRenamed(oldName, newName);
}

// ---------------------------------------------------------------------------
// Add application

CAddAppDlg::CAddAppDlg(CTelvantaDlg& dlg, CAppListDlg& owner)
    : QDialog(&owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_dlg(dlg),
      m_owner(owner) {
    // Not modal either, so the list stays reachable behind it; m_bBusy, not the window system, is
    // what holds the selection still.
    setModal(false);
    setFont(owner.font());
    const PixelRect size = DluRect(0, 0, 230, 96);
    setFixedSize(size.width, size.height);
    m_pNameGroup = new QGroupBox(this);
    m_pNameGroup->setGeometry(ToQRect(DluRect(7, 5, 216, 30)));
    m_pName = new QLineEdit(this);
    m_pName->setGeometry(ToQRect(DluRect(14, 16, 202, 13)));
    m_pName->setMaxLength(kNameLimit);
    m_pPathGroup = new QGroupBox(this);
    m_pPathGroup->setGeometry(ToQRect(DluRect(7, 39, 216, 30)));
    m_pPath = new QLineEdit(this);
    m_pPath->setGeometry(ToQRect(DluRect(14, 50, 180, 13)));
    m_pPath->setMaxLength(kPathLimit);
    m_pBrowse = new QPushButton(QStringLiteral("..."), this);
    m_pBrowse->setGeometry(ToQRect(DluRect(197, 50, 19, 13)));
    m_pBrowse->setAutoDefault(false);
    connect(m_pBrowse, &QPushButton::clicked, this, &CAddAppDlg::OnBrowse);
    m_pOk = new QPushButton(this);
    // Enter in either field therefore presses OK; the other two buttons give up auto-default so as
    // not to take that over.
    m_pOk->setDefault(true);
    m_pOk->setGeometry(ToQRect(DluRect(113, 76, 52, 14)));
    connect(m_pOk, &QPushButton::clicked, this, &CAddAppDlg::OnOk);
    m_pCancel = new QPushButton(this);
    m_pCancel->setAutoDefault(false);
    m_pCancel->setGeometry(ToQRect(DluRect(171, 76, 52, 14)));
    connect(m_pCancel, &QPushButton::clicked, this, &CAddAppDlg::reject);

    // Only stored here and run by OnBrowse, so it reads the path field as it is at that moment. An
    // empty result means that nothing was chosen.
    m_pickFile = [this] {
        QFileDialog picker(this);
        picker.setObjectName(QStringLiteral("browseDialog"));
        // Qt's own dialog: only it lets the list be narrowed to programs.
        picker.setOption(QFileDialog::DontUseNativeDialog, true);
        picker.setFileMode(QFileDialog::ExistingFile);
        // Every folder and file; which files show, the filter decides. (Asking
        // for executable entries would hide the folders as well.)
        picker.setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
        picker.setNameFilter(QStringLiteral("Programs (*)"));
        // The picker is the filter's parent and frees it when this call ends.
        picker.setProxyModel(new CProgramsAndFolders(&picker));
        // Where the path typed so far leads, else where programs live.
        const QFileInfo typed(m_pPath->text());
        // With "/opt/tool/run" typed, the picker opens in /opt/tool and preselects run if that
        // file exists; "/opt/tool" opens the folder itself. A relative "run" or an empty field
        // leads to /usr/bin.
        const bool bTyped = !m_pPath->text().isEmpty() && typed.isAbsolute();
        if (bTyped && typed.isDir()) {
            picker.setDirectory(typed.absoluteFilePath());
        } else if (bTyped && typed.absoluteDir().exists()) {
            picker.setDirectory(typed.absolutePath());
            if (typed.isFile()) picker.selectFile(typed.fileName());
        } else {
            picker.setDirectory(QStringLiteral("/usr/bin"));
        }
        return picker.exec() == QDialog::Accepted && !picker.selectedFiles().isEmpty() ? picker.selectedFiles().front()
                                                                                      : QString();
    };
    ApplyTexts();
}

void CAddAppDlg::ApplyTexts() {
    // Only the caption and the OK button differ between the modes, so m_mode must be set before
    // this is called, as OpenFor does.
    const bool add = m_mode == Mode::Add;
    setWindowTitle(Text(m_dlg, add ? kAddCaption : kChangeCaption));
    m_pNameGroup->setTitle(Text(m_dlg, kNameGroup));
    m_pPathGroup->setTitle(Text(m_dlg, kPathGroup));
    m_pOk->setText(Text(m_dlg, add ? kAddOk : kChangeOk));
    m_pCancel->setText(Text(m_dlg, kCancel));
}

// Starts a new input: both fields are overwritten, so nothing typed in an earlier round is left.
// It does not wait for the user; the result comes through OnOk or reject.
void CAddAppDlg::OpenFor(Mode mode, const std::u16string& name, const std::u16string& path) {
    m_mode = mode;
    m_pName->setText(QString::fromStdU16String(name));
    m_pPath->setText(QString::fromStdU16String(path));
    ApplyTexts();
    show();
    raise();
    activateWindow();
    m_pName->setFocus();
}

std::u16string CAddAppDlg::Name() const { return m_pName->text().toStdU16String(); }
std::u16string CAddAppDlg::Path() const { return m_pPath->text().toStdU16String(); }

void CAddAppDlg::OnBrowse() {
    const QString chosen = m_pickFile();
    // Cancelling the browser leaves both fields untouched.
    if (chosen.isEmpty()) return;
    const std::u16string path = QFileInfo(chosen).absoluteFilePath().toStdU16String();
    // A file name typed into the browser may still name no program: OK's
    // rule says so at once, and the edits stay as they were.
    if (!IsExistingExecutable(path)) {
        ShowWarning(m_dlg, AppRuleMessageFor(AppRuleProblem::PathNotExecutable, m_dlg.m_languageStrings, Name(), path));
        return;
    }
    m_pPath->setText(QString::fromStdU16String(path));
    // A name is suggested only for an empty field, so one the user has typed is not replaced by
    // browsing.
    if (m_pName->text().isEmpty()) m_pName->setText(QString::fromStdU16String(DefaultAppName(path)));
}

void CAddAppDlg::OnOk() {
    // The path is kept as typed: Linux file names are case-sensitive.
    const AppRuleProblem problem = CheckAppInput(Name(), Path());
    // On a problem the dialog stays open with its text, so the user can correct it. Clashes with
    // other entries are left to the owner, which knows the list.
    if (problem != AppRuleProblem::None) {
        ShowWarning(m_dlg, AppRuleMessageFor(problem, m_dlg.m_languageStrings, Name(), Path()));
        return;
    }
    // Hiding keeps the text in the fields, and the owner's method reads it from there through Name
    // and Path.
    hide();
    if (m_mode == Mode::Add) {
        m_owner.AddApplication();
    } else {
        m_owner.ChangeApplication();
    }
}

// Cancel, Esc and the window's close button all end here. The owner has to hear of it, or the list
// would go on ignoring clicks after an abandoned input.
void CAddAppDlg::reject() {
    m_owner.EndBusy();
    hide();
}
