#pragma once

#include <QColor>
#include <QImage>

namespace mivo {

// The status icon: the product mark, 18 points high. Idle, a template image (the status area
// tints it); during a session, the mark in the label colour with a green dot at its lower right,
// 5 points wider. Drawn at twice the point size for sharp screens.
struct StatusIconImage {
    QImage image;
    bool isTemplate = true;
};
StatusIconImage statusIcon(bool active, const QColor& labelColor);

inline constexpr int kStatusIconHeight = 18;
inline constexpr int kStatusIconDotSize = 5;

} // namespace mivo
