#include "shell/dialogs/keys/DescriptionEdit.h"

#include <QLineEdit>
#include <QMouseEvent>

#include "settings/KeyTable.h"

CDescriptionEdit::CDescriptionEdit(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_pEdit(new QLineEdit(this)) {
    m_pEdit->setMaxLength(static_cast<int>(kMaxKeyDescriptionLength));
    m_pEdit->setObjectName(QStringLiteral("edit1351"));
    // Enter in the edit box is OK, Esc Cancel: the dialog's own keys.
    connect(m_pEdit, &QLineEdit::returnPressed, this, &QDialog::accept);
}

bool CDescriptionEdit::Run(const QRect& screenRect, const QString& text, QString& result) {
    m_pEdit->setText(text);
    m_pEdit->selectAll();
    setGeometry(screenRect);
    m_pEdit->setGeometry(0, 0, screenRect.width(), screenRect.height());
    if (exec() != QDialog::Accepted) return false;
    result = m_pEdit->text();
    return true;
}

void CDescriptionEdit::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    m_pEdit->setFocus();
    // Holding the mouse makes a click anywhere on the screen reach us, so
    // clicking away from the cell keeps what was typed.
    grabMouse();
}

void CDescriptionEdit::mousePressEvent(QMouseEvent* event) {
    // With the mouse held, every click arrives here, on the cell or not.
    if (event->button() == Qt::LeftButton) {
        accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void CDescriptionEdit::done(int result) {
    releaseMouse();
    QDialog::done(result);
}
