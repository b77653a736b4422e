#include "shell/dialogs/keys/KeysDlg.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>

#include <array>

#include "core/TelvantaDlg.h"
#include "shell/dialogs/keys/DescriptionEdit.h"
#include "shell/dialogs/keys/KeyPictures.h"
#include "shell/dialogs/keys/KeyboardDlg.h"
#include "shell/dialogs/DialogLayout.h"

namespace {

// The pictures of the rows: the first table's keys, then the second's.
constexpr std::array<int, kKeyListRows> kRowPictures = {
    178, 179, 180, 181, 182, 183, 184, 185, 186, 177, 188, 187, 32,  175, 189, 190, 191, 210,
    194, 195, 196, 197, 198, 199, 200, 201, 202, 193, 204, 203, 205, 206, 207, 208, 209, 211,
};
constexpr std::array<int, kKeyListColumns> kColumnHeaders = {135, 136, 137, 138, 150};
constexpr std::array<int, kKeyListColumns> kColumnWidths = {90, 100, 100, 100, 200};

constexpr int kCaption = 67, kAppGroup = 68, kKeyGroup = 69, kOkText = 9, kCancelText = 10,
              kApplyText = 74, kDefaultText = 75, kHelpText = 124;
constexpr int kImportText = 156, kExportText = 157;
constexpr char kHelpTopic[] = "430_konfiguracja_klawiszy";
constexpr char kKeyFileFilter[] = "Keys files (*.keys)";

QString Qt16(const std::u16string& text) { return QString::fromStdU16String(text); }
QIcon IconOf(const IconImage& icon) {
    if (icon.IsEmpty() || icon.bgra.size() < static_cast<std::size_t>(icon.size * icon.size * 4)) return {};
    // BGRA bytes in memory are what Qt calls ARGB32 on a little-endian machine.
    const QImage image(icon.bgra.data(), icon.size, icon.size, icon.size * 4, QImage::Format_ARGB32);
    return QIcon(QPixmap::fromImage(image.copy()));
}

}  // namespace

CKeysDlg::CKeysDlg(CTelvantaDlg& dlg, std::function<void(const char*)> openHelp, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_dlg(dlg),
      m_options(dlg),
      m_openHelp(std::move(openHelp)),
      m_pAppGroup(new QGroupBox(this)),
      m_pSelection(new QLabel(this)),
      m_pAppList(new QListWidget(this)),
      m_pKeyGroup(new QGroupBox(this)),
      m_pKeyList(new QTableWidget(kKeyListRows, kKeyListColumns, this)),
      m_pDefault(new QPushButton(this)),
      m_pOk(new QPushButton(this)),
      m_pCancel(new QPushButton(this)),
      m_pApply(new QPushButton(this)),
      m_pHelp(new QPushButton(this)),
      m_pEditor(new CDescriptionEdit(this)),
      m_pPicker(new CKeyboardDlg(this)) {
    setObjectName(QStringLiteral("keysDialog"));
    setModal(false);
    const PixelRect size = DluRect(0, 0, 481, 266);
    setFixedSize(size.width, size.height);

    m_pAppGroup->setObjectName(QStringLiteral("group1177"));
    m_pAppGroup->setGeometry(ToQRect(DluRect(7, 5, 112, 232)));
    m_pSelection->setObjectName(QStringLiteral("text1199"));
    m_pSelection->setGeometry(ToQRect(DluRect(12, 16, 102, 12)));
    m_pSelection->setAlignment(Qt::AlignCenter);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPixelSize(12);
    fixed.setBold(true);
    m_pSelection->setFont(fixed);
    m_pAppList->setObjectName(QStringLiteral("list1198"));
    m_pAppList->setGeometry(ToQRect(DluRect(12, 31, 102, 200)));
    m_pAppList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pAppList->setSortingEnabled(true);
    m_pAppList->setIconSize(QSize(16, 16));
    m_pAppList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_pAppList, &QListWidget::itemClicked, this, &CKeysDlg::OnAppClicked);
    connect(m_pAppList, &QListWidget::customContextMenuRequested, this, &CKeysDlg::OnAppContextMenu);

    m_pKeyGroup->setObjectName(QStringLiteral("group1203"));
    m_pKeyGroup->setGeometry(ToQRect(DluRect(125, 5, 349, 232)));
    m_pKeyList->setObjectName(QStringLiteral("list1211"));
    m_pKeyList->setGeometry(ToQRect(DluRect(130, 16, 339, 215)));
    m_pKeyList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pKeyList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pKeyList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pKeyList->setShowGrid(true);
    m_pKeyList->setIconSize(QSize(64, 16));
    m_pKeyList->verticalHeader()->hide();
    m_pKeyList->verticalHeader()->setDefaultSectionSize(20);
    m_pKeyList->horizontalHeader()->setSectionsClickable(false);
    m_pKeyList->horizontalHeader()->setHighlightSections(false);
    m_pKeyList->setWordWrap(false);
    QPalette listColours = m_pKeyList->palette();
    listColours.setColor(QPalette::Base, listColours.color(QPalette::Window).lighter(103));
    m_pKeyList->setPalette(listColours);
    connect(m_pKeyList, &QTableWidget::cellClicked, this, &CKeysDlg::OnKeyCellClicked);

    const int buttonsTop = 243;
    m_pDefault->setObjectName(QStringLiteral("button1021"));
    m_pDefault->setGeometry(ToQRect(DluRect(125, buttonsTop, 56, 14)));
    m_pOk->setObjectName(QStringLiteral("button1"));
    m_pOk->setGeometry(ToQRect(DluRect(238, buttonsTop, 56, 14)));
    m_pOk->setDefault(true);
    m_pCancel->setObjectName(QStringLiteral("button2"));
    m_pCancel->setGeometry(ToQRect(DluRect(298, buttonsTop, 56, 14)));
    m_pApply->setObjectName(QStringLiteral("button1041"));
    m_pApply->setGeometry(ToQRect(DluRect(358, buttonsTop, 56, 14)));
    m_pApply->setEnabled(false);
    m_pHelp->setObjectName(QStringLiteral("button1207"));
    m_pHelp->setGeometry(ToQRect(DluRect(418, buttonsTop, 56, 14)));
    for (QPushButton* button : {m_pDefault, m_pCancel, m_pApply, m_pHelp}) button->setAutoDefault(false);
    connect(m_pDefault, &QPushButton::clicked, this, &CKeysDlg::OnDefault);
    connect(m_pOk, &QPushButton::clicked, this, &CKeysDlg::accept);
    connect(m_pCancel, &QPushButton::clicked, this, &CKeysDlg::reject);
    connect(m_pApply, &QPushButton::clicked, this, &CKeysDlg::OnApply);
    connect(m_pHelp, &QPushButton::clicked, this, [this] {
        if (m_openHelp) m_openHelp(kHelpTopic);
    });

    m_chooseFile = [this](bool bSave, const QString& folder) {
        const QString filter = QString::fromLatin1(kKeyFileFilter);
        QFileDialog chooser(this, QString(), folder, filter);
        chooser.setAcceptMode(bSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        chooser.setFileMode(bSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        chooser.setDefaultSuffix(QStringLiteral("keys"));
        // Saving over a file is what the user asked for: no question.
        chooser.setOption(QFileDialog::DontConfirmOverwrite, true);
        if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return QString();
        return chooser.selectedFiles().front();
    };

    // Whatever else changes the owners (the application dialogs, a settings
    // read, a change of language) tells the model, and the model us.
    m_dlg.m_keysOptions.showChanges = [this] {
        FillAppList();
        ShowRows();
    };

    ApplyLanguageTexts(m_dlg.m_languageStrings);
}

CKeysDlg::~CKeysDlg() { m_dlg.m_keysOptions.showChanges = nullptr; }

void CKeysDlg::ApplyLanguageTexts(const std::vector<std::u16string>& strings) {
    const auto text = [&strings](int number) {
        return number < static_cast<int>(strings.size()) ? Qt16(strings[static_cast<std::size_t>(number)])
                                                         : QString();
    };
    setWindowTitle(text(kCaption));
    m_pAppGroup->setTitle(text(kAppGroup));
    m_pKeyGroup->setTitle(text(kKeyGroup));
    m_pOk->setText(text(kOkText));
    m_pCancel->setText(text(kCancelText));
    m_pApply->setText(text(kApplyText));
    m_pDefault->setText(text(kDefaultText));
    m_pHelp->setText(text(kHelpText));
    // The column headers are set each time the dialog is shown, but an open
    // dialog follows a change of language at once too: the headers, and the
    // rows, whose language-dependent names the change has just rewritten in
    // the owners' tables and in the unsaved edits alike.
    if (isVisible()) {
        for (int column = 0; column < kKeyListColumns; ++column) {
            m_pKeyList->setHorizontalHeaderItem(column, new QTableWidgetItem(text(kColumnHeaders[column])));
        }
        if (m_options.IsModified()) {
            ShowRows();
        } else {
            ShowKeyTables(u"");
        }
    }
}

void CKeysDlg::ShowDialog() {
    m_options.Show();
    RebuildKeyList();
    FillAppList();
    ShowRows();
    show();
    raise();
    activateWindow();
}

void CKeysDlg::RebuildKeyList() {
    m_pKeyList->clear();
    for (int column = 0; column < kKeyListColumns; ++column) {
        m_pKeyList->setHorizontalHeaderItem(
            column, new QTableWidgetItem(Qt16(m_dlg.LanguageString(kColumnHeaders[column]))));
        m_pKeyList->setColumnWidth(column, kColumnWidths[column]);
    }
    for (int row = 0; row < kKeyListRows; ++row) {
        // The picture as it is drawn, never scaled to the row.
        auto* picture = new QTableWidgetItem();
        picture->setData(Qt::DecorationRole, PhoneKeyPicture(kRowPictures[row]));
        m_pKeyList->setItem(row, 0, picture);
        for (int column = 1; column < kKeyListColumns; ++column) {
            m_pKeyList->setItem(row, column, new QTableWidgetItem());
        }
    }
}

void CKeysDlg::FillAppList() {
    m_pAppList->clear();
    auto* system = new QListWidgetItem(style()->standardIcon(QStyle::SP_ComputerIcon),
                                       Qt16(kSystemOwnerName), m_pAppList);
    (void)system;
    for (const auto& app : m_dlg.m_apps) {
        // Entries read afresh from the settings come without their icons.
        if (app->smallIcon.IsEmpty() && app->largeIcon.IsEmpty()) m_dlg.RefreshAppIcons(*app);
        QIcon icon = IconOf(app->smallIcon);
        if (icon.isNull()) icon = IconOf(app->largeIcon);
        if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_FileIcon);
        new QListWidgetItem(icon, Qt16(app->name), m_pAppList);
    }
    SelectItemNamed(m_options.Model().selectionName);
}

void CKeysDlg::SelectItemNamed(const std::u16string& name) {
    m_pAppList->clearSelection();
    for (int i = 0; i < m_pAppList->count(); ++i) {
        if (m_pAppList->item(i)->text() == Qt16(name)) {
            m_pAppList->setCurrentRow(i);
            break;
        }
    }
}

void CKeysDlg::ShowRows() {
    const KeysOptionsModel& model = m_options.Model();
    for (int row = 1; row <= kKeyListRows; ++row) {
        const KeyText& key = KeyListRow(model, row);
        for (int column = 1; column < kKeyListColumns; ++column) {
            const std::u16string& text = column == kDescriptionColumn ? key.Description() : key.KeyName(column);
            QTableWidgetItem* cell = m_pKeyList->item(row - 1, column);
            if (cell == nullptr) {
                cell = new QTableWidgetItem();
                m_pKeyList->setItem(row - 1, column, cell);
            }
            cell->setText(Qt16(text));
        }
    }
    m_pSelection->setText(Qt16(m_options.SelectionLabel()));
    UpdateApply();
}

void CKeysDlg::UpdateApply() { m_pApply->setEnabled(m_options.IsModified()); }

void CKeysDlg::ShowKeyTables(const std::u16string& name) {
    m_options.ShowKeyTables(name);
    ShowRows();
}

void CKeysDlg::OnAppClicked(QListWidgetItem* item) {
    const std::u16string before = m_options.Model().selectionName;
    if (!m_options.SelectOwner(item != nullptr ? item->text().toStdU16String() : std::u16string())) {
        // The edits failed their check: the old owner stays selected.
        SelectItemNamed(before);
    }
    ShowRows();
}

void CKeysDlg::OnAppContextMenu(const QPoint& position) {
    QListWidgetItem* item = m_pAppList->itemAt(position);
    m_rightClickedItem.clear();
    if (item == nullptr) return;
    m_rightClickedItem = item->text().toStdU16String();
    const bool bWasModified = m_options.IsModified();
    m_pAppList->setCurrentItem(item);
    OnAppClicked(item);
    // With unsaved edits the click only selects (after the save question).
    if (bWasModified) return;

    QMenu menu(this);
    menu.setObjectName(QStringLiteral("keysMenu"));
    QAction* import = menu.addAction(style()->standardIcon(QStyle::SP_DialogOpenButton),
                                     Qt16(m_dlg.LanguageString(kImportText)));
    QAction* exportAction = menu.addAction(style()->standardIcon(QStyle::SP_DialogSaveButton),
                                           Qt16(m_dlg.LanguageString(kExportText)));
    QAction* chosen = menu.exec(m_pAppList->viewport()->mapToGlobal(position));
    if (chosen == import) ImportKeys();
    if (chosen == exportAction) ExportKeys();
}

void CKeysDlg::ImportKeys() {
    if (m_rightClickedItem.empty()) return;
    const QString path = m_chooseFile(false, QString::fromStdString(m_options.KeysFolder().string()));
    if (path.isEmpty()) return;
    const std::filesystem::path file(path.toStdU16String());
    m_options.ImportKeys(file);
    ShowRows();
}

void CKeysDlg::ExportKeys() {
    if (m_rightClickedItem.empty()) return;
    const QString path = m_chooseFile(true, QString::fromStdString(m_options.KeysFolder().string()));
    if (path.isEmpty()) return;
    const std::filesystem::path file(path.toStdU16String());
    m_options.ExportKeys(m_rightClickedItem, file);
}

void CKeysDlg::OnKeyCellClicked(int tableRow, int column) {
    if (tableRow < 0 || tableRow >= kKeyListRows || column < 1 || column >= kKeyListColumns) return;
    const int row = tableRow + 1;
    QTableWidgetItem* cell = m_pKeyList->item(tableRow, column);
    const QString current = cell != nullptr ? cell->text() : QString();
    if (column == kDescriptionColumn) {
        // The editor opens exactly over the cell. A click on a cell the list
        // shows only in part scrolls it into view, but only a little later
        // (the list waits to tell a click from a double click); scrolling
        // now puts the cell where it will stay while the editor is open.
        m_pKeyList->scrollToItem(cell);
        const QRect cellRect = m_pKeyList->visualItemRect(cell);
        const QRect screenRect(m_pKeyList->viewport()->mapToGlobal(cellRect.topLeft()), cellRect.size());
        QString text;
        if (!m_pEditor->Run(screenRect, current, text)) return;
        m_options.SetDescription(row, text.toStdU16String());
    } else {
        QString picked;
        if (!m_pPicker->Run(m_dlg.m_languageStrings, current, picked)) return;
        m_options.SetPickedName(row, column, picked.toStdU16String());
    }
    ShowRows();
}

void CKeysDlg::OnDefault() {
    m_options.Default();
    ShowRows();
}

void CKeysDlg::OnApply() {
    m_options.Apply();
    ShowRows();
}

void CKeysDlg::accept() {
    if (!m_options.Ok()) return;
    ShowRows();
    hide();
    setResult(QDialog::Accepted);
}

void CKeysDlg::reject() {
    m_options.Cancel();
    hide();
    setResult(QDialog::Rejected);
}
