#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace brenvox {

// Longer texts are no store icon: an embedded picture of that size would be no icon either.
inline constexpr qsizetype maxStoreIconSvgLength = 4 * 1024 * 1024;

// The bytes of the single raster picture (PNG, JPEG, WebP or GIF as a Base64 data address) that
// an SVG store icon wraps; absent when the SVG is anything else or longer than
// maxStoreIconSvgLength characters.
std::optional<QByteArray> embeddedRaster(const QString &svg);

// True when the address names an SVG file: ".svg" (any letter case) at its end or right before
// its query or fragment.
bool isSvgURL(const QString &url);

namespace detail {

// The texts captured by `group` (0: the whole match), one per match, in order; letter case
// ignored. A pattern that does not compile gives nothing.
QStringList matches(const QString &pattern, const QString &text, int group);

// The image elements, as the pattern <image\b[^>]*> (letter case ignored) finds them, but in one
// pass: that pattern retries its scan for ">" from every "<image", quadratic on unclosed tags.
QList<QStringView> imageElements(QStringView svg);

} // namespace detail

} // namespace brenvox
