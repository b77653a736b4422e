#include "shell/dialogs/keys/KeyboardDlg.h"

#include <QCursor>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include "shell/dialogs/DialogUnits.h"
#include "shell/widgets/CAnimatedPicture.h"
#include "shell/dialogs/keys/KeyPictures.h"

namespace {

constexpr int kDeleteEventControl = 1329;
constexpr int kHoverIntervalMs = 50;
// Pixels per key unit of the drawn keyboard; the pictures are made for it.
constexpr int kKeyPitch = 26;

// Where each mouse picture sits in the "Mouse events" box: the clicks on the
// left, the mouse with its movement arrows in the middle, the button states
// on the right.
struct MousePlace {
    int control, x, y;
};
constexpr MousePlace kMousePlaces[] = {
    {1336, 24, 58},  {1337, 72, 58},   {1338, 120, 58},  {1339, 295, 54},  {1340, 307, 18},
    {1341, 307, 154}, {1342, 257, 86}, {1343, 357, 86},  {1344, 432, 58},  {1345, 480, 58},
    {1346, 528, 58}, {1347, 576, 58},
};

QString Qt16(const std::u16string& text) { return QString::fromStdU16String(text); }


const std::u16string& StringAt(const std::vector<std::u16string>* strings, int number) {
    static const std::u16string kEmpty;
    if (strings == nullptr || number < 0 || static_cast<std::size_t>(number) >= strings->size()) return kEmpty;
    return (*strings)[static_cast<std::size_t>(number)];
}

}  // namespace

CKeyboardDlg::CKeyboardDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_pKeysGroup(new QGroupBox(this)),
      m_pMouseGroup(new QGroupBox(this)),
      m_pDelete(new QPushButton(this)),
      m_pCancel(new QPushButton(this)) {
    setObjectName(QStringLiteral("keyboardDialog"));
    const PixelRect size = DluRect(0, 0, 441, 273);
    setFixedSize(size.width, size.height);

    m_pKeysGroup->setObjectName(QStringLiteral("group1348"));
    m_pKeysGroup->setGeometry(8, 6, size.width - 16, 6 * kKeyPitch + kKeyPitch / 2 + 34);
    const int keysLeft = (m_pKeysGroup->width() - 23 * kKeyPitch) / 2;
    for (const PickerKey& key : PickerKeys()) {
        auto* picture = new QLabel(m_pKeysGroup);
        picture->setObjectName(QStringLiteral("key%1").arg(key.control));
        const QPixmap pixmap = KeyboardKeyPicture(key.control);
        picture->setPixmap(pixmap);
        picture->setGeometry(keysLeft + (key.x4 * kKeyPitch + 2) / 4, 22 + (key.y4 * kKeyPitch + 2) / 4,
                             pixmap.width(), pixmap.height());
        picture->installEventFilter(this);
        m_keyPictures[picture] = &key;
        m_byControl[key.control] = picture;
    }

    const int mouseTop = m_pKeysGroup->geometry().bottom() + 6;
    m_pMouseGroup->setObjectName(QStringLiteral("group1349"));
    m_pMouseGroup->setGeometry(8, mouseTop, size.width - 16, 200);
    for (const PickerMouseEvent& event : PickerMouseEvents()) {
        auto* picture = new CAnimatedPicture(m_pMouseGroup);
        picture->setObjectName(QStringLiteral("mouse%1").arg(event.control));
        for (const MousePlace& place : kMousePlaces) {
            if (place.control == event.control) picture->move(place.x, place.y);
        }
        m_animations.push_back(picture);
        m_byControl[event.control] = picture;
        if (event.languageString == 0) continue;  // the body is only to look at
        picture->installEventFilter(this);
        m_mousePictures[picture] = &event;
    }

    const int buttonTop = size.height - 30;
    m_pDelete->setObjectName(QStringLiteral("button%1").arg(kDeleteEventControl));
    m_pDelete->setGeometry(size.width - 224, buttonTop, 104, 24);
    m_pCancel->setObjectName(QStringLiteral("button2"));
    m_pCancel->setGeometry(size.width - 112, buttonTop, 104, 24);
    // No default button: Enter must not click one.
    m_pDelete->setAutoDefault(false);
    m_pCancel->setAutoDefault(false);
    connect(m_pDelete, &QPushButton::clicked, this, [this] { Pick(QString()); });
    connect(m_pCancel, &QPushButton::clicked, this, &QDialog::reject);

    m_hoverTimer.setInterval(kHoverIntervalMs);
    connect(&m_hoverTimer, &QTimer::timeout, this, &CKeyboardDlg::OnHoverTimer);
}

CKeyboardDlg::~CKeyboardDlg() { Finish(); }

QWidget* CKeyboardDlg::Picture(int control) const {
    const auto found = m_byControl.find(control);
    return found == m_byControl.end() ? nullptr : found->second;
}

void CKeyboardDlg::Prepare(const std::vector<std::u16string>& languageStrings) {
    m_pStrings = &languageStrings;
    // A see-through background: the box behind the pictures is drawn by the
    // style in a shade of its own, and the pictures must sit on it seamlessly.
    const QColor buttonFace(Qt::transparent);
    for (const PickerMouseEvent& event : PickerMouseEvents()) {
        auto* picture = static_cast<CAnimatedPicture*>(m_byControl[event.control]);
        picture->Load(event.gifResource, QStringLiteral("GIF"));
        picture->SetBackground(buttonFace);
        picture->Draw();
        picture->setToolTip(Qt16(PickerMouseName(event, languageStrings)));
    }
    for (const auto& [object, key] : m_keyPictures) {
        static_cast<QWidget*>(object)->setToolTip(Qt16(PickerKeyTooltip(*key, languageStrings)));
    }
    m_bHover = false;
    setCursor(Qt::ArrowCursor);
    setWindowTitle(Qt16(StringAt(m_pStrings, kPickerCaption)));
    m_pKeysGroup->setTitle(Qt16(StringAt(m_pStrings, kPickerKeysGroup)));
    m_pMouseGroup->setTitle(Qt16(StringAt(m_pStrings, kPickerMouseGroup)));
    m_pDelete->setText(Qt16(StringAt(m_pStrings, kPickerDeleteEvent)));
    m_pCancel->setText(Qt16(StringAt(m_pStrings, kPickerCancel)));
    m_hoverTimer.start();
}

void CKeyboardDlg::Finish() {
    m_hoverTimer.stop();
    // The animations need not run while nobody sees them.
    for (CAnimatedPicture* picture : m_animations) picture->Stop();
}

bool CKeyboardDlg::Run(const std::vector<std::u16string>& languageStrings, const QString& currentName,
                       QString& pickedName) {
    m_pickedName = currentName;
    Prepare(languageStrings);
    const int result = exec();
    Finish();
    m_pStrings = nullptr;
    if (result != QDialog::Accepted) return false;
    pickedName = m_pickedName;
    return true;
}

void CKeyboardDlg::Pick(const QString& name) {
    m_pickedName = name;
    m_hoverTimer.stop();
    accept();
}

bool CKeyboardDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // The name is taken now, so a language-string name is the language's
        // of this moment.
        if (const auto key = m_keyPictures.find(watched); key != m_keyPictures.end()) {
            Pick(Qt16(PickerKeyName(*key->second, m_pStrings != nullptr ? *m_pStrings : std::vector<std::u16string>())));
            return true;
        }
        if (const auto mouse = m_mousePictures.find(watched); mouse != m_mousePictures.end()) {
            Pick(Qt16(PickerMouseName(*mouse->second, m_pStrings != nullptr ? *m_pStrings : std::vector<std::u16string>())));
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CKeyboardDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
    QDialog::keyPressEvent(event);
}

void CKeyboardDlg::OnHoverTimer() {
    const QPoint cursor = QCursor::pos();
    bool bHover = false;
    for (const auto& [object, event] : m_mousePictures) {
        const auto* picture = static_cast<QWidget*>(object);
        if (picture->isVisible() && QRect(picture->mapToGlobal(QPoint(0, 0)), picture->size()).contains(cursor)) {
            bHover = true;
        }
    }
    if (bHover != m_bHover) {
        m_bHover = bHover;
        setCursor(m_bHover ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
}
