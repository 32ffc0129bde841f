#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QPushButton>
#include <QSize>
#include <QString>
#include <QWidget>

class QLabel;

namespace brenvox {

// Colours, type and sizes of the screens, in one place. Sizes are device-independent pixels;
// fonts are relative to the desktop's own font so that the user's choice carries through.
namespace theme {

// The brand colour (sRGB 0.04, 0.42, 0.67).
QColor brand();
// LINE green (sRGB 6, 199, 85).
QColor lineGreen();
QColor orange();
QColor red();
// Secondary text on the current palette.
QColor secondary(const QWidget *widget);

// The tray's bell: outline and fill stay the same on light and dark panels, so the bell reads
// on both; the badge and the alert disc are a signal red that white text stands out on.
struct TrayColors
{
    QColor bellOutline;
    QColor bellFill;
    QColor badge;
};
TrayColors trayColors();

enum class TextStyle { title2, title3, headline, body, callout, caption };
QFont font(TextStyle style, bool bold = false);

inline constexpr int fieldWidth = 300;
inline constexpr int fieldHeight = 28;
inline constexpr int buttonLabelWidth = 280;
inline constexpr int appIconSize = 72;
inline constexpr int storeIconSize = 32;
inline constexpr int storeIconRadius = 6;
inline constexpr int storeRowHeight = 52;
inline constexpr int storeListPadding = 16;
inline constexpr int storeListMaxHeight = 420;
inline constexpr int pickerListWidth = 380;
inline constexpr int switcherListMinHeight = 200;
inline constexpr int switcherWidth = 420;
inline constexpr int settingsWidth = 440;
inline constexpr int overlayMessageWidth = 420;
inline constexpr int overlaySymbolSize = 40;
// The main window when nothing was saved, its least size, and a viewer window.
inline constexpr QSize mainWindowSize { 1280, 820 };
inline constexpr QSize minimumWindowSize { 900, 600 };
inline constexpr QSize viewerWindowSize { 1000, 760 };

// Height of a list of `count` stores: 52 per store plus 16, at most 420.
int storeListHeight(int count);

// A label in one of the text styles, optionally coloured; wraps its lines.
QLabel *label(const QString &text, TextStyle style, QWidget *parent, bool bold = false);
void setTextColor(QLabel *label, const QColor &color);

// One of our SVG icons (":/icons/<name>.svg") drawn at `size` in `color` (the icon's own colours
// when invalid), sharp at the widget's scale. A null pixmap when the icon is missing.
QPixmap icon(const QString &name, int size, const QColor &color, qreal devicePixelRatio);

// The filled, tinted push button style of the main actions; `large` for the login screen.
void makeProminent(QPushButton *button, const QColor &tint, bool large);

} // namespace theme

} // namespace brenvox
