#include "shell/dialogs/port/PortOptionsDlg.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QValidator>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/SerialPort.h"
#include "core/TelvantaDlg.h"
#include "platform/IUserInterface.h"
#include "platform/linux/ComPortMap.h"
#include "settings/OptionModels.h"
#include "shell/dialogs/DialogLayout.h"

namespace {

// Language strings of the dialog's texts.
constexpr int kCaption = 87;
constexpr int kPortGroup = 88;
constexpr int kComLabel = 89;
constexpr int kAdvancedUnfolded = 85;
constexpr int kAdvancedCollapsed = 86;
constexpr int kOk = 9;
constexpr int kCancel = 10;
constexpr int kDefault = 75;
constexpr int kBaudGroup = 90;
constexpr int kByteSizeGroup = 91;
constexpr int kFirstByteSize = 92;
constexpr int kHandshakingGroup = 96;
constexpr int kFirstHandshaking = 97;
constexpr int kParityGroup = 100;
constexpr int kFirstParity = 101;
constexpr int kStopBitsGroup = 106;
constexpr int kFirstStopBits = 107;
constexpr int kStopLinkQuestion = 120;
constexpr int kStopLinkCaption = 121;

constexpr const char* kBaudRates[] = {"110",   "300",   "600",   "1200",   "2400",
                                      "4800",  "9600",  "14400", "19200",  "38400",
                                      "56000", "57600", "115200", "128000", "256000"};
constexpr int kByteSizes = 4;
constexpr int kHandshakings = 3;
constexpr int kParities = 5;
constexpr int kStopBitChoices = 3;

// The dialog is 230 dialog units high; the top 61 units (the port and the
// buttons) are what stays when it is collapsed by kCollapseBy pixels. It is
// wider than the classic 190 units so that the longer translations of the
// handshaking and parity choices fit on one line in this desktop's fonts.
constexpr int kWidthUnits = 214;
constexpr int kHeightUnits = 230;

// Radio buttons one below the other inside `group`, numbered 0, 1, ...
QButtonGroup* AddRadios(QWidget* parent, QGroupBox* group, int count) {
    auto* buttons = new QButtonGroup(parent);
    buttons->setExclusive(true);
    const QRect box = group->geometry();
    for (int i = 0; i < count; ++i) {
        auto* radio = new QRadioButton(parent);
        radio->setGeometry(box.x() + DluToPixelsX(8), box.y() + DluToPixelsY(11 + 12 * i),
                           box.width() - DluToPixelsX(12), DluToPixelsY(10));
        buttons->addButton(radio, i);
    }
    return buttons;
}

// Checks button `id`, or none when the value is no choice (-1) or out of range.
void CheckRadio(QButtonGroup* group, int id) {
    QAbstractButton* button = group->button(id);
    if (button != nullptr) {
        button->setChecked(true);
        return;
    }
    // An exclusive group keeps one checked; lift that for a moment to clear it.
    group->setExclusive(false);
    for (QAbstractButton* each : group->buttons()) each->setChecked(false);
    group->setExclusive(true);
}

void SetRadioTexts(const CTelvantaDlg& dlg, QButtonGroup* group, int firstString) {
    for (QAbstractButton* button : group->buttons()) {
        button->setText(QString::fromStdU16String(dlg.LanguageString(firstString + group->id(button))));
    }
}

std::string ReadSmallFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    std::string text;
    // comports.cfg is a few lines; more than this is not one.
    constexpr std::size_t kLimit = 1 << 20;
    text.resize(kLimit);
    file.read(text.data(), static_cast<std::streamsize>(kLimit));
    text.resize(static_cast<std::size_t>(file.gcount()));
    return text;
}

// Keeps the typed port number one the settings file can hold; any other
// text is left to the number rule (no number is port 0).
class CStorablePortValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        return IsStorablePortText(input.toStdU16String()) ? Acceptable : Invalid;
    }
};

}  // namespace

std::string ComDeviceFor(const std::filesystem::path& programFolder, int comNumber) {
    const ComPortMap map = ComPortMap::Parse(ReadSmallFile(programFolder / "comports.cfg"));
    return map.DeviceFor(comNumber).value_or(std::string());
}

CPortOptionsDlg::CPortOptionsDlg(CTelvantaDlg& dlg, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_dlg(dlg),
      m_fullSize(DluToPixelsX(kWidthUnits), DluToPixelsY(kHeightUnits)) {
    setModal(false);
    UseDialogFont(*this);

    m_pPortGroup = new QGroupBox(this);
    m_pPortGroup->setGeometry(ToQRect(DluRect(7, 4, 136, 36)));
    m_pComLabel = new QLabel(this);
    m_pComLabel->setGeometry(ToQRect(DluRect(15, 17, 24, 8)));
    m_pPort = new QComboBox(this);
    m_pPort->setEditable(true);
    m_pPort->setInsertPolicy(QComboBox::NoInsert);
    m_pPort->setGeometry(ToQRect(DluRect(40, 14, 96, 13)));
    m_pPort->setValidator(new CStorablePortValidator(m_pPort));
    m_pComLabel->setBuddy(m_pPort);
    // Which device the number means, so the user sees what is chosen.
    m_pDevice = new QLabel(this);
    m_pDevice->setGeometry(ToQRect(DluRect(15, 28, 124, 9)));
    m_pDevice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    connect(m_pPort, &QComboBox::editTextChanged, this, [this] { ShowDevice(); });

    m_pAdvanced = new QPushButton(this);
    m_pAdvanced->setCheckable(true);
    m_pAdvanced->setAutoDefault(false);
    m_pAdvanced->setGeometry(ToQRect(DluRect(7, 44, 78, 14)));
    connect(m_pAdvanced, &QPushButton::clicked, this, &CPortOptionsDlg::OnAdvanced);

    m_pOk = new QPushButton(this);
    m_pOk->setDefault(true);
    m_pOk->setGeometry(ToQRect(DluRect(151, 6, 56, 14)));
    connect(m_pOk, &QPushButton::clicked, this, &CPortOptionsDlg::OnOk);
    m_pCancel = new QPushButton(this);
    m_pCancel->setAutoDefault(false);
    m_pCancel->setGeometry(ToQRect(DluRect(151, 24, 56, 14)));
    connect(m_pCancel, &QPushButton::clicked, this, &CPortOptionsDlg::reject);
    m_pDefault = new QPushButton(this);
    m_pDefault->setAutoDefault(false);
    m_pDefault->setGeometry(ToQRect(DluRect(151, 44, 56, 14)));
    connect(m_pDefault, &QPushButton::clicked, this, &CPortOptionsDlg::OnDefault);

    m_pBaudGroup = new QGroupBox(this);
    m_pBaudGroup->setGeometry(ToQRect(DluRect(7, 66, 78, 30)));
    m_pBaud = new QComboBox(this);
    for (const char* rate : kBaudRates) m_pBaud->addItem(QString::fromLatin1(rate));
    m_pBaud->setMaxVisibleItems(15);
    m_pBaud->setGeometry(ToQRect(DluRect(15, 78, 62, 13)));

    m_pByteSizeGroup = new QGroupBox(this);
    m_pByteSizeGroup->setGeometry(ToQRect(DluRect(7, 100, 78, 60)));
    m_pByteSize = AddRadios(this, m_pByteSizeGroup, kByteSizes);

    m_pHandshakingGroup = new QGroupBox(this);
    m_pHandshakingGroup->setGeometry(ToQRect(DluRect(89, 66, 118, 48)));
    m_pHandshaking = AddRadios(this, m_pHandshakingGroup, kHandshakings);

    m_pParityGroup = new QGroupBox(this);
    m_pParityGroup->setGeometry(ToQRect(DluRect(89, 118, 118, 72)));
    m_pParity = AddRadios(this, m_pParityGroup, kParities);

    m_pStopBitsGroup = new QGroupBox(this);
    m_pStopBitsGroup->setGeometry(ToQRect(DluRect(7, 164, 78, 48)));
    m_pStopBits = AddRadios(this, m_pStopBitsGroup, kStopBitChoices);

    setFixedSize(m_fullSize);
    ApplyTexts();
}

bool CPortOptionsDlg::Open() {
    CSerialPort* port = m_dlg.m_pCurrentPort;
    if (port != nullptr && port->IsOpened()) {
        const std::u16string name(port->GetName().begin(), port->GetName().end());
        const MessageAnswer answer = m_dlg.Platform().ui.ShowMessageBox(
            name + u" " + m_dlg.LanguageString(kStopLinkQuestion), m_dlg.LanguageString(kStopLinkCaption),
            MessageIcon::Question, MessageButtons::YesNo);
        if (answer != MessageAnswer::Yes) return false;
        m_dlg.StopLink(false);
    }
    m_dlg.ReadSettings();
    Prepare();
    show();
    raise();
    activateWindow();
    return true;
}

void CPortOptionsDlg::Prepare() {
    m_bUnfolded = false;
    // Whenever hidden the dialog is at its full size, so that is what is
    // measured; it is then cut to its collapsed height.
    const int w = m_fullSize.width();
    const int h = m_fullSize.height();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.x() + area.width() / 2 - w / 2, area.y() + area.height() / 2 - (h - 243) / 2);
    }
    SetHeight(h - kCollapseBy);
    ApplyTexts();
    ToControls();
}

void CPortOptionsDlg::ApplyTexts() {
    const auto text = [this](int number) { return QString::fromStdU16String(m_dlg.LanguageString(number)); };
    setWindowTitle(text(kCaption));
    m_pPortGroup->setTitle(text(kPortGroup));
    m_pComLabel->setText(text(kComLabel));
    m_pOk->setText(text(kOk));
    m_pCancel->setText(text(kCancel));
    m_pDefault->setText(text(kDefault));
    m_pAdvanced->setText(text(m_bUnfolded ? kAdvancedUnfolded : kAdvancedCollapsed));
    m_pBaudGroup->setTitle(text(kBaudGroup));
    m_pByteSizeGroup->setTitle(text(kByteSizeGroup));
    m_pHandshakingGroup->setTitle(text(kHandshakingGroup));
    m_pParityGroup->setTitle(text(kParityGroup));
    m_pStopBitsGroup->setTitle(text(kStopBitsGroup));
    SetRadioTexts(m_dlg, m_pByteSize, kFirstByteSize);
    SetRadioTexts(m_dlg, m_pHandshaking, kFirstHandshaking);
    SetRadioTexts(m_dlg, m_pParity, kFirstParity);
    SetRadioTexts(m_dlg, m_pStopBits, kFirstStopBits);
}

void CPortOptionsDlg::ToControls() {
    const PortOptions& options = m_dlg.m_portOptions;
    // The known ports in numeric order (COM2 before COM10), each once.
    std::vector<int> numbers = options.comList;
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    const QSignalBlocker quiet(m_pPort);
    m_pPort->clear();
    for (const int number : numbers) {
        const QString device = QString::fromStdString(ComDeviceFor(m_dlg.ProgramFolder(), number));
        m_pPort->addItem(QString::number(number));
        m_pPort->setItemData(m_pPort->count() - 1, device, Qt::ToolTipRole);
    }
    m_pPort->setEditText(QString::fromStdU16String(options.portNumberText));
    m_pBaud->setCurrentIndex(options.baudIndex >= 0 && options.baudIndex < m_pBaud->count() ? options.baudIndex
                                                                                            : -1);
    CheckRadio(m_pByteSize, options.byteSizeIndex);
    CheckRadio(m_pParity, options.parityIndex);
    CheckRadio(m_pStopBits, options.stopBitsIndex);
    CheckRadio(m_pHandshaking, options.handshaking);
    m_pAdvanced->setChecked(m_bUnfolded);
    ShowDevice();
}

void CPortOptionsDlg::FromControls() {
    PortOptions& options = m_dlg.m_portOptions;
    options.portNumberText = m_pPort->currentText().toStdU16String();
    options.baudIndex = m_pBaud->currentIndex();
    options.byteSizeIndex = m_pByteSize->checkedId();
    options.parityIndex = m_pParity->checkedId();
    options.stopBitsIndex = m_pStopBits->checkedId();
    options.handshaking = m_pHandshaking->checkedId();
    m_bUnfolded = m_pAdvanced->isChecked();
}

void CPortOptionsDlg::ShowDevice() {
    const std::u16string text = m_pPort->currentText().toStdU16String();
    const int number = PortNumberFromText(text);
    // A number the settings cannot hold names no device the program would open.
    const std::string device =
        number > 0 && IsStorablePortText(text) ? ComDeviceFor(m_dlg.ProgramFolder(), number) : std::string();
    m_pDevice->setText(device.empty() ? QStringLiteral("\u2192 \u2014")
                                      : QStringLiteral("\u2192 ") + QString::fromStdString(device));
}

void CPortOptionsDlg::OnAdvanced() {
    FromControls();
    m_pAdvanced->setText(QString::fromStdU16String(
        m_dlg.LanguageString(m_bUnfolded ? kAdvancedUnfolded : kAdvancedCollapsed)));
    // The top-left corner stays where it is; only the height changes.
    SetHeight(m_bUnfolded ? m_fullSize.height() : m_fullSize.height() - kCollapseBy);
    ToControls();
}

void CPortOptionsDlg::OnDefault() {
    FromControls();
    m_dlg.SetDefaultPortSettings();
    ToControls();
}

void CPortOptionsDlg::OnOk() {
    FromControls();
    const PortOptions& options = m_dlg.m_portOptions;
    // Typing cannot give such a number, but the port search can put one in.
    if (!IsStorablePortText(options.portNumberText)) {
        m_dlg.Platform().ui.ShowMessageBox(
            u"COM" + options.portNumberText + u" cannot be kept in the settings, which hold the ports COM1 to COM" +
                PortNumberText(kMaxStoredPortNumber) + u". Choose one of those.",
            m_dlg.LanguageString(kCaption), MessageIcon::Warning, MessageButtons::Ok);
        return;
    }
    // The port may be running meanwhile: the choices take effect at its next
    // opening.
    if (m_dlg.m_pCurrentPort != nullptr) {
        m_dlg.m_pCurrentPort->Configure(PortNumberFromText(options.portNumberText), options.baudIndex,
                                        options.byteSizeIndex, options.parityIndex, options.stopBitsIndex,
                                        options.handshaking);
    }
    m_dlg.WriteSettings();
    Restore();
    hide();
}

void CPortOptionsDlg::reject() {
    // Nothing is stored: the next opening reloads the stored values.
    Restore();
    hide();
}

void CPortOptionsDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
    reject();
}

void CPortOptionsDlg::Restore() {
    if (!m_bUnfolded) SetHeight(m_fullSize.height());
}

void CPortOptionsDlg::SetHeight(int height) {
    setFixedSize(m_fullSize.width(), height);
}
