#include "shell/dialogs/plugins/PluginsDlg.h"

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <string>
#include <vector>

#include "core/TelvantaDlg.h"
#include "platform/IUserInterface.h"
#include "plugins/PluginManager.h"
#include "plugins/PluginOrder.h"
#include "settings/LanguageFormat.h"
#include "shell/dialogs/DialogLayout.h"

namespace {

// Language strings.
constexpr int kCaption = 79;
constexpr int kGroup = 80;
constexpr int kRelease = 81;
constexpr int kReleaseAll = 82;
constexpr int kLoad = 83;
constexpr int kReload = 84;
constexpr int kOk = 9;
constexpr int kCancel = 147;
constexpr int kHeading = 76;
constexpr int kReleaseQuestion = 77;
constexpr int kQuestionCaption = 78;
constexpr int kReleaseAllQuestion = 72;
constexpr int kIdFormat = 139;
constexpr int kNameFormat = 140;
constexpr int kRemarkFormat = 141;
constexpr int kDescriptionFormat = 142;

}  // namespace

CPluginsDlg::CPluginsDlg(CTelvantaDlg& dlg, CPluginManager& manager, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_dlg(dlg),
      m_manager(manager) {
    setModal(false);
    UseDialogFont(*this);
    const PixelRect size = DluRect(0, 0, 218, 242);
    setFixedSize(size.width, size.height);

    m_pGroup = new QGroupBox(this);
    m_pGroup->setGeometry(ToQRect(DluRect(7, 5, 204, 160)));
    m_pList = new QListWidget(this);
    m_pList->setGeometry(ToQRect(DluRect(14, 17, 190, 70)));
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(m_pList, &QListWidget::itemSelectionChanged, this, &CPluginsDlg::OnSelectionChanged);
    m_pHeading = new QLabel(this);
    m_pHeading->setGeometry(ToQRect(DluRect(14, 91, 190, 9)));
    QFont bold = font();
    bold.setBold(true);
    m_pHeading->setFont(bold);
    m_pId = new QLabel(this);
    m_pId->setGeometry(ToQRect(DluRect(14, 102, 190, 9)));
    m_pName = new QLabel(this);
    m_pName->setGeometry(ToQRect(DluRect(14, 112, 190, 9)));
    m_pRemark = new QLabel(this);
    m_pRemark->setGeometry(ToQRect(DluRect(14, 122, 190, 9)));
    m_pDescription = new QLabel(this);
    m_pDescription->setGeometry(ToQRect(DluRect(14, 132, 190, 28)));
    m_pDescription->setWordWrap(true);
    m_pDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    for (QLabel* line : {m_pId, m_pName, m_pRemark, m_pDescription}) {
        line->setTextFormat(Qt::PlainText);  // a plug-in's texts are shown as written
    }

    m_pRelease = new QPushButton(this);
    m_pRelease->setGeometry(ToQRect(DluRect(7, 170, 204, 14)));
    connect(m_pRelease, &QPushButton::clicked, this, &CPluginsDlg::OnRelease);
    m_pReleaseAll = new QPushButton(this);
    m_pReleaseAll->setGeometry(ToQRect(DluRect(7, 187, 204, 14)));
    connect(m_pReleaseAll, &QPushButton::clicked, this, &CPluginsDlg::OnReleaseAll);
    m_pLoad = new QPushButton(this);
    m_pLoad->setGeometry(ToQRect(DluRect(7, 204, 204, 14)));
    connect(m_pLoad, &QPushButton::clicked, this, &CPluginsDlg::OnLoad);
    for (QPushButton* button : {m_pRelease, m_pReleaseAll, m_pLoad}) button->setAutoDefault(false);

    // OK is there, hidden, so Enter closes the dialog as its default button.
    m_pOk = new QPushButton(this);
    m_pOk->setDefault(true);
    m_pOk->setGeometry(ToQRect(DluRect(104, 223, 50, 14)));
    m_pOk->hide();
    connect(m_pOk, &QPushButton::clicked, this, &QDialog::hide);
    m_pCancel = new QPushButton(this);
    m_pCancel->setAutoDefault(false);
    m_pCancel->setGeometry(ToQRect(DluRect(161, 223, 50, 14)));
    connect(m_pCancel, &QPushButton::clicked, this, &QDialog::hide);

    ApplyTexts();
}

void CPluginsDlg::ApplyTexts() {
    const auto text = [this](int number) { return QString::fromStdU16String(m_dlg.LanguageString(number)); };
    setWindowTitle(text(kCaption));
    m_pGroup->setTitle(text(kGroup));
    m_pRelease->setText(text(kRelease));
    m_pReleaseAll->setText(text(kReleaseAll));
    m_pLoad->setText(text(m_manager.PluginCount() > 0 ? kReload : kLoad));
    m_pOk->setText(text(kOk));
    m_pCancel->setText(text(kCancel));
}

void CPluginsDlg::Open() {
    ApplyTexts();
    Refresh();
    show();
    raise();
    activateWindow();
}

void CPluginsDlg::Refresh() {
    {
        const QSignalBlocker quiet(m_pList);
        m_pList->clear();
        std::vector<std::u16string> names;
        std::vector<int> indices;
        for (int i = 0; i < m_manager.PluginCount(); ++i) {
            const PluginRecord* record = m_manager.Record(i);
            if (record == nullptr) continue;
            names.push_back(record->info.name);
            indices.push_back(i);
        }
        // In name order as a user reads it, not the list's own case-sensitive
        // order: each line carries its record's index.
        for (const int position : PluginNameOrder(names)) {
            const auto at = static_cast<std::size_t>(position);
            auto* item = new QListWidgetItem(QString::fromStdU16String(names[at]));
            item->setData(Qt::UserRole, indices[at]);
            m_pList->addItem(item);
        }
        m_pList->clearSelection();
        m_pList->setCurrentRow(-1);
    }
    m_selected = -1;
    for (QLabel* line : {m_pHeading, m_pId, m_pName, m_pRemark, m_pDescription}) line->clear();
    m_pRelease->setEnabled(false);
    const bool any = m_pList->count() > 0;
    m_pLoad->setText(QString::fromStdU16String(m_dlg.LanguageString(any ? kReload : kLoad)));
    m_pReleaseAll->setEnabled(any);
}

void CPluginsDlg::OnSelectionChanged() {
    const QList<QListWidgetItem*> selected = m_pList->selectedItems();
    m_selected = selected.isEmpty() ? -1 : selected.front()->data(Qt::UserRole).toInt();
    const PluginRecord* record = m_manager.Record(m_selected);
    if (record == nullptr) {
        m_selected = -1;
        m_pRelease->setEnabled(false);
        return;
    }
    m_pRelease->setEnabled(true);
    const auto line = [this](int format, const std::u16string& value) {
        return QString::fromStdU16String(FormatLanguageText(m_dlg.LanguageString(format), value));
    };
    m_pHeading->setText(QString::fromStdU16String(m_dlg.LanguageString(kHeading)));
    m_pId->setText(QString::fromStdU16String(FormatLanguageText(m_dlg.LanguageString(kIdFormat),
                                                                static_cast<long long>(record->info.id))));
    m_pName->setText(line(kNameFormat, record->info.name));
    m_pRemark->setText(line(kRemarkFormat, record->info.remark));
    m_pDescription->setText(line(kDescriptionFormat, record->info.description));
}

bool CPluginsDlg::Ask(int textString) {
    return m_dlg.Platform().ui.ShowMessageBox(m_dlg.LanguageString(textString), m_dlg.LanguageString(kQuestionCaption),
                                              MessageIcon::Question, MessageButtons::YesNo) == MessageAnswer::Yes;
}

void CPluginsDlg::OnRelease() {
    const PluginRecord* record = m_manager.Record(m_selected);
    if (record == nullptr || !Ask(kReleaseQuestion)) return;
    // The question's own loop may have let things move on: find the plug-in
    // by its ID again, from the last entry back.
    const uint8_t id = record->info.id;
    for (int i = m_manager.PluginCount() - 1; i >= 0; --i) {
        if (m_manager.PluginId(i) == id) {
            m_manager.ReleasePlugin(i);
            break;
        }
    }
    Refresh();
}

void CPluginsDlg::OnReleaseAll() {
    if (!Ask(kReleaseAllQuestion)) return;
    m_manager.ReleasePlugins();
    Refresh();
}

void CPluginsDlg::OnLoad() {
    m_manager.ReleasePlugins();
    m_manager.LoadPlugins();
    Refresh();
}
