#pragma once
// The keyboard event picker: a drawn PC keyboard and a mouse surrounded by
// pictures of its events. A click on a picture returns its key-table name
// and closes the dialog; "Delete event" returns an empty name; Cancel, Esc
// and the close box return nothing. Enter does nothing, so a key pressed by
// habit cannot pick a key.

#include <QDialog>
#include <QString>
#include <QTimer>

#include <map>
#include <string>
#include <vector>

#include "settings/KeyboardPicker.h"

class CAnimatedPicture;
class QGroupBox;
class QLabel;
class QPushButton;

class CKeyboardDlg : public QDialog {
    Q_OBJECT
public:
    explicit CKeyboardDlg(QWidget* parent = nullptr);
    ~CKeyboardDlg() override;

    // Runs the picker modally with the language's strings of this moment;
    // true and the picked name unless it was cancelled.
    bool Run(const std::vector<std::u16string>& languageStrings, const QString& currentName,
             QString& pickedName);

    // For tests and the screenshot: the picture of a control, and whether
    // the hand is shown now.
    QWidget* Picture(int control) const;
    bool IsHovering() const { return m_bHover; }
    // Sets up the pictures and texts as an opening does, without running.
    void Prepare(const std::vector<std::u16string>& languageStrings);
    void Finish();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Pick(const QString& name);
    void OnHoverTimer();

    QGroupBox* m_pKeysGroup;
    QGroupBox* m_pMouseGroup;
    QPushButton* m_pDelete;
    QPushButton* m_pCancel;
    std::map<QObject*, const PickerKey*> m_keyPictures;
    std::map<QObject*, const PickerMouseEvent*> m_mousePictures;
    std::map<int, QWidget*> m_byControl;
    std::vector<CAnimatedPicture*> m_animations;
    const std::vector<std::u16string>* m_pStrings = nullptr;
    QString m_pickedName;
    bool m_bHover = false;
    QTimer m_hoverTimer;
};
