#include "shell/desktop/AboutDlg.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>

#include "shell/dialogs/DialogLayout.h"
#include "shell/desktop/ShellIcons.h"

namespace {

}  // namespace

CAboutDlg::CAboutDlg(const QString& caption, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_pName(new QLabel(QStringLiteral("Telvanta"), this)) {
    setWindowTitle(caption);
    const PixelRect size = DluRect(0, 0, 114, 146);
    setFixedSize(size.width, size.height);

    // The name in a fixed-width face of the same 12-pixel height.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPixelSize(12);
    fixed.setWeight(QFont::Normal);
    m_pName->setFont(fixed);
    m_pName->setAlignment(Qt::AlignCenter);
    m_pName->setGeometry(ToQRect(DluRect(7, 7, 100, 14)));
    auto* second = new QLabel(this);
    second->setFont(fixed);
    second->setAlignment(Qt::AlignCenter);
    second->setGeometry(ToQRect(DluRect(7, 20, 100, 14)));

    auto* version = new QLabel(QStringLiteral("v. 1.02"), this);
    const PixelRect versionPlace = DluRect(12, 48, 60, 8);
    version->setGeometry(ToQRect(versionPlace));
    version->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    auto* icon = new QLabel(this);
    icon->setPixmap(ProgramIcon().pixmap(32, 32));
    // Only the corner is converted, hence the zero width and height; the size stays 32 by 32
    // pixels to match the pixmap.
    const PixelRect iconPlace = DluRect(81, 41, 0, 0);
    icon->setGeometry(iconPlace.x, iconPlace.y, 32, 32);

    auto* logo = new QLabel(this);
    const PixelRect logoPlace = DluRect(17, 71, 80, 46);
    logo->setGeometry(ToQRect(logoPlace));
    logo->setAlignment(Qt::AlignCenter);
    // QLabel does not scale a pixmap by default, so a picture larger than this box would be cut
    // off.
    logo->setPixmap(AboutLogo());

    auto* ok = new QPushButton(QStringLiteral("&OK"), this);
    // Ends at 57 + 50 = 107 across and 125 + 14 = 139 down, which leaves 7 units to the edges of
    // the 114 by 146 dialog.
    ok->setGeometry(ToQRect(DluRect(57, 125, 50, 14)));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
