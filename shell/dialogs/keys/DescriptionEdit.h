#pragma once
// The small in-place editor of a description cell: it opens exactly over the
// cell, takes at most 63 characters, and ends with OK on Enter or on a click
// anywhere (the dialog holds the mouse while it is open), with Cancel on Esc.

#include <QDialog>
#include <QRect>
#include <QString>

class QLineEdit;

class CDescriptionEdit : public QDialog {
    Q_OBJECT
public:
    explicit CDescriptionEdit(QWidget* parent = nullptr);

    // Runs the editor over `screenRect` (the cell in global coordinates) with
    // `text`; true and the edited text on OK.
    bool Run(const QRect& screenRect, const QString& text, QString& result);

    QLineEdit* Edit() const { return m_pEdit; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    QLineEdit* m_pEdit;
};
