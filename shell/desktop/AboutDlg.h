#pragma once
// The About box: the program's name in a fixed-width font, its version, its
// icon and logo, and OK.

#include <QDialog>

class QLabel;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    // `caption` is the language's text for the box, set each time it opens.
    CAboutDlg(const QString& caption, QWidget* parent);

    QLabel* NameLine() const { return m_pName; }

private:
    QLabel* m_pName;
};
