#pragma once
// The pictures of one skin folder: the background "skin.bmp" and the 21
// button images, seven buttons by "_on", "_off" and "_mouse".

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <array>

#include "shell/desktop/SkinRegion.h"

// In the order of the skin's files and of the window's pictures.
enum class SkinButton { Telvanta, Options, Help, Start, Stop, Hide, Exit };
inline constexpr int kSkinButtonCount = 7;
enum class SkinLook { On, Off, Mouse };
inline constexpr int kSkinLookCount = 3;

class CSkinSet {
public:
    // Reads everything from `folder` (ending with "/"). False when a file
    // the window shows (the background, an "_on" or "_off" picture) is
    // missing or not a readable bitmap; Problems() then names them. What
    // did load stays loaded.
    bool Load(const QString& folder);
    void Clear();

    bool IsLoaded() const { return !m_background.isNull(); }
    const QImage& Background() const { return m_background; }
    const QPixmap& Image(SkinButton button, SkinLook look) const {
        return m_images[static_cast<int>(button)][static_cast<int>(look)];
    }
    const QStringList& Problems() const { return m_problems; }

    // The background's pixels for the window shape (empty without one).
    SkinPixels Pixels() const;

    static QString FileName(SkinButton button, SkinLook look);

private:
    QImage m_background;
    std::array<std::array<QPixmap, kSkinLookCount>, kSkinButtonCount> m_images;
    QStringList m_problems;
};
