#pragma once

#include <QByteArray>

namespace brenvox::devserver {

// A valid PNG of width × height grey pixels, all black, a few dozen kilobytes long: what a
// decompression bomb sent as a store icon looks like. Made on each call (about a second for
// 5000 × 5000). Qt itself refuses to unpack more than 128 MB; this one stays below.
QByteArray decompressionBombPng(int width, int height);

// An SVG that wraps one raster picture as a Base64 data address, as icon exporters write it.
QByteArray svgWrapping(const QByteArray &png, int width, int height);

} // namespace brenvox::devserver
