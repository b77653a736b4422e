#include "shell/dialogs/web/WebPhoneDlg.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/TelvantaDlg.h"
#include "core/TextCodec.h"
#include "core/WebPairing.h"
#include "platform/linux/web/QrCode.h"

namespace {

constexpr int kQrModulePixels = 5;
constexpr int kQuietModules = 4;

QPixmap QrPicture(const std::string& text) {
    const QrModules modules = EncodeQr(text);
    if (modules.size == 0) return {};
    const int side = (modules.size + 2 * kQuietModules) * kQrModulePixels;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < modules.size; ++y) {
        for (int x = 0; x < modules.size; ++x) {
            if (!modules.At(x, y)) continue;
            painter.fillRect((x + kQuietModules) * kQrModulePixels, (y + kQuietModules) * kQrModulePixels,
                             kQrModulePixels, kQrModulePixels, Qt::black);
        }
    }
    painter.end();
    return QPixmap::fromImage(image);
}

QString LastUse(int64_t seconds) {
    if (seconds <= 0) return QStringLiteral("never");
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd hh:mm"));
}

}  // namespace

CWebPhoneDlg::CWebPhoneDlg(CTelvantaDlg& dlg, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), m_dlg(dlg) {
    setModal(false);
    setWindowTitle(QStringLiteral("Phone on the network"));
    auto* layout = new QVBoxLayout(this);
    m_pState = new QLabel(this);
    m_pState->setWordWrap(true);
    layout->addWidget(m_pState);
    m_pQr = new QLabel(this);
    m_pQr->setAlignment(Qt::AlignCenter);
    m_pQr->setAccessibleName(QStringLiteral("QR code of the pairing address"));
    layout->addWidget(m_pQr);
    m_pAddress = new QLabel(this);
    m_pAddress->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pAddress->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_pAddress);
    m_pCode = new QLabel(this);
    m_pCode->setAlignment(Qt::AlignCenter);
    QFont big = m_pCode->font();
    big.setPointSize(big.pointSize() * 2);
    big.setBold(true);
    m_pCode->setFont(big);
    layout->addWidget(m_pCode);
    m_pFingerprint = new QLabel(this);
    m_pFingerprint->setWordWrap(true);
    m_pFingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_pFingerprint);
    auto* devicesLabel = new QLabel(QStringLiteral("&Paired phones:"), this);
    layout->addWidget(devicesLabel);
    m_pDevices = new QListWidget(this);
    m_pDevices->setMinimumHeight(70);
    devicesLabel->setBuddy(m_pDevices);
    layout->addWidget(m_pDevices);
    auto* buttons = new QHBoxLayout;
    m_pNewCode = new QPushButton(QStringLiteral("&New code"), this);
    m_pRevoke = new QPushButton(QStringLiteral("&Forget phone"), this);
    m_pOnOff = new QPushButton(this);
    m_pClose = new QPushButton(QStringLiteral("&Close"), this);
    for (QPushButton* button : {m_pNewCode, m_pRevoke, m_pOnOff, m_pClose}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    m_pTimer = new QTimer(this);
    m_pTimer->setInterval(1000);
    connect(m_pTimer, &QTimer::timeout, this, &CWebPhoneDlg::ShowCountdown);
    connect(m_pNewCode, &QPushButton::clicked, this, &CWebPhoneDlg::NewCode);
    connect(m_pRevoke, &QPushButton::clicked, this, &CWebPhoneDlg::RevokeSelected);
    connect(m_pOnOff, &QPushButton::clicked, this, &CWebPhoneDlg::ToggleWebPhone);
    connect(m_pClose, &QPushButton::clicked, this, &QDialog::hide);
    connect(m_pDevices, &QListWidget::currentRowChanged, this,
            [this](int row) { m_pRevoke->setEnabled(row >= 0); });
    setMinimumWidth(420);
}

void CWebPhoneDlg::Open() {
    Refresh();
    NewCode();
    show();
    raise();
    activateWindow();
}

void CWebPhoneDlg::Refresh() {
    IWebLink* web = m_dlg.WebLink();
    const bool running = web != nullptr && web->IsRunning();
    m_pOnOff->setText(running ? QStringLiteral("Turn &off") : QStringLiteral("Turn &on"));
    m_pNewCode->setEnabled(running);
    if (!running) {
        m_pState->setText(QStringLiteral("The web phone is off. Turn it on to let a phone's browser on this "
                                         "network be the phone."));
        m_pQr->clear();
        m_pAddress->clear();
        m_pCode->clear();
        m_pFingerprint->clear();
        m_pTimer->stop();
    } else {
        QString state = QStringLiteral("Open this address on the phone, or scan the code, and enter the pairing code.");
        if (m_dlg.IsWebPhoneConnected()) {
            state += QStringLiteral("\nConnected: ") + QString::fromStdString(m_dlg.WebPhoneName());
        }
        m_pState->setText(state);
        const WebLinkAddress address = web->Address();
        m_pFingerprint->setText(address.plain ? QStringLiteral("Not encrypted (plain HTTP).")
                                              : QStringLiteral("Certificate fingerprint (SHA-256), to compare with "
                                                               "the browser's:\n") +
                                                    QString::fromStdString(address.fingerprint));
    }
    m_pDevices->clear();
    if (web != nullptr) {
        for (const WebPairedDevice& device : web->PairedDevices()) {
            auto* item = new QListWidgetItem(QString::fromStdString(device.name) + QStringLiteral("  (last used ") +
                                             LastUse(device.lastUse) + QStringLiteral(")"));
            item->setData(Qt::UserRole, QString::fromStdString(device.name));
            m_pDevices->addItem(item);
        }
    }
    m_pRevoke->setEnabled(m_pDevices->currentRow() >= 0);
}

void CWebPhoneDlg::NewCode() {
    IWebLink* web = m_dlg.WebLink();
    if (web == nullptr || !web->IsRunning()) return;
    int seconds = 0;
    const std::string code = web->NewPairingCode(seconds);
    const std::string url = WebPairingUrl(web->Address(), code);
    m_pQr->setPixmap(QrPicture(url));
    m_pAddress->setText(QString::fromStdString(url));
    m_pCode->setText(QString::fromStdString(code));
    m_codeExpiresMs = QDateTime::currentMSecsSinceEpoch() + seconds * 1000LL;
    ShowCountdown();
    m_pTimer->start();
}

void CWebPhoneDlg::ShowCountdown() {
    const qint64 left = (m_codeExpiresMs - QDateTime::currentMSecsSinceEpoch() + 999) / 1000;
    if (left <= 0) {
        m_pCode->setText(QStringLiteral("(code expired)"));
        m_pCode->setToolTip(QString());
        m_pTimer->stop();
        return;
    }
    m_pCode->setToolTip(QStringLiteral("good for %1 more seconds").arg(left));
    setWindowTitle(QStringLiteral("Phone on the network - code good for %1:%2")
                       .arg(left / 60)
                       .arg(left % 60, 2, 10, QLatin1Char('0')));
}

void CWebPhoneDlg::RevokeSelected() {
    IWebLink* web = m_dlg.WebLink();
    QListWidgetItem* item = m_pDevices->currentItem();
    if (web == nullptr || item == nullptr) return;
    web->Revoke(item->data(Qt::UserRole).toString().toStdString());
    Refresh();
}

void CWebPhoneDlg::ToggleWebPhone() {
    IWebLink* web = m_dlg.WebLink();
    if (web == nullptr) return;
    std::string error;
    const bool on = !web->IsRunning();
    web->SetEnabled(on, error);
    if (on) {
        if (!m_dlg.StartWebLink(error)) {
            m_dlg.ShowWarning(u"The web phone could not start: " + Utf8ToUtf16(error));
        }
    } else {
        m_dlg.StopWebLink();
    }
    Refresh();
    if (on) NewCode();
}
