#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace brenvox {

// The bytes of the single raster picture (PNG, JPEG, WebP or GIF as a Base64 data address) that
// an SVG store icon wraps; absent when the SVG is anything else.
std::optional<QByteArray> embeddedRaster(const QString &svg);

// True when the address names an SVG file: ".svg" (any letter case) at its end or right before
// its query or fragment.
bool isSvgURL(const QString &url);

namespace detail {

// The texts captured by `group` (0: the whole match), one per match, in order; letter case
// ignored. A pattern that does not compile gives nothing.
QStringList matches(const QString &pattern, const QString &text, int group);

} // namespace detail

} // namespace brenvox
