/*
 * Implements the shared look of the screens: fixed colours, a secondary text colour taken from a
 * palette, fonts scaled from the application font, a capped list height, plain-text labels, tinted
 * SVG icons and a style sheet for filled buttons. Nothing is cached: each call builds a fresh
 * value. Callers whose result depends on the palette or the screen scale must call again when
 * those change.
 */
#include "screens/ScreenTheme.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>

using namespace Qt::StringLiterals;

namespace brenvox::theme {

QColor brand()
{
    return QColor::fromRgbF(0.04f, 0.42f, 0.67f, 1.0f);
}

QColor lineGreen()
{
    return QColor(6, 199, 85);
}

// Darker than a signal orange or red so that small text stays legible on a light window.
QColor orange()
{
    return QColor(0xB5, 0x5A, 0x00);
}

QColor red()
{
    return QColor(0xC4, 0x1E, 0x1E);
}

TrayColors trayColors()
{
    return { QColor(0x20, 0x21, 0x24), QColor(0xfa, 0xfa, 0xfa), QColor(0xe5, 0x39, 0x35) };
}

QColor secondary(const QWidget *widget)
{
    // Without a widget, the application palette is used. The window text colour at 62% opacity
    // serves as the secondary colour.
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.62f);
    return color;
}

QFont font(TextStyle style, bool bold)
{
    // The desktop's body size and the usual steps above and below it.
    QFont f = QApplication::font();
    // The application font reports no point size when it is sized in pixels, so 10 pt is used as
    // the base instead. With a 10 pt base, title2 comes out at 13 pt and caption at 8.2 pt.
    const qreal base = f.pointSizeF() > 0 ? f.pointSizeF() : 10.0;
    qreal scale = 1.0;
    switch (style) {
    case TextStyle::title2:
        scale = 1.3;
        break;
    case TextStyle::title3:
        scale = 1.15;
        break;
    case TextStyle::headline:
        scale = 1.0;
        // Headline is always bold, whatever the caller passes.
        bold = true;
        break;
    case TextStyle::body:
        break;
    case TextStyle::callout:
        scale = 0.93;
        break;
    case TextStyle::caption:
        scale = 0.82;
        break;
    }
    f.setPointSizeF(base * scale);
    f.setBold(bold);
    return f;
}

int storeListHeight(int count)
{
    // For example, 3 stores give 52 × 3 + 16 = 172. Ten stores would give 536, which is capped at
    // 420. A negative count counts as zero and gives 16.
    return std::min(storeRowHeight * std::max(count, 0) + storeListPadding, storeListMaxHeight);
}

QLabel *label(const QString &text, TextStyle style, QWidget *parent, bool bold)
{
    auto *l = new QLabel(text, parent);
    l->setFont(font(style, bold));
    l->setWordWrap(true);
    // Plain text, so markup in the passed text shows as characters.
    l->setTextFormat(Qt::PlainText);
    // Inside a button a label would otherwise take the button's text role.
    l->setForegroundRole(QPalette::WindowText);
    return l;
}

void setTextColor(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    // Also sets the role, so the colour applies to labels not made by label().
    label->setForegroundRole(QPalette::WindowText);
    label->setPalette(palette);
}

QPixmap icon(const QString &name, int size, const QColor &color, qreal devicePixelRatio)
{
    const QString path = u":/icons/"_s + name + u".svg"_s;
    // A missing resource or an unreadable SVG gives a null pixmap.
    if (!QFile::exists(path))
        return {};
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return {};
    // The image is made in device pixels: for example, size 40 at ratio 1.5 gives a 60-pixel
    // square. The ratio set on the pixmap makes it lay out at 40 again.
    const int pixels = qRound(size * devicePixelRatio);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The SVG keeps its aspect ratio and is centred in the square.
        QSizeF drawn = renderer.defaultSize().scaled(pixels, pixels, Qt::KeepAspectRatio);
        renderer.render(&painter, QRectF(QPointF((pixels - drawn.width()) / 2, (pixels - drawn.height()) / 2), drawn));
        if (color.isValid()) {
            // SourceIn keeps the drawn shape's alpha and replaces its colours with the tint. An
            // invalid colour skips this and keeps the icon's own colours.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), color);
        }
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

void makeProminent(QPushButton *button, const QColor &tint, bool large)
{
    const int padding = large ? 8 : 4;
    // The pressed state is 20% darker. The disabled state is the tint at 40% alpha, written as
    // #AARRGGBB so the style sheet keeps the alpha.
    const QColor pressed = tint.darker(120);
    QColor disabled = tint;
    disabled.setAlphaF(0.4f);
    button->setStyleSheet(
        u"QPushButton { background-color: %1; color: white; border: none; border-radius: 6px; padding: %2px 14px; }"
        "QPushButton:pressed { background-color: %3; }"
        "QPushButton:disabled { background-color: %4; color: rgba(255,255,255,0.85); }"
        "QPushButton:focus { outline: none; border: 2px solid palette(highlight); }"_s.arg(
            tint.name(), QString::number(padding), pressed.name(), disabled.name(QColor::HexArgb)));
    button->setCursor(Qt::PointingHandCursor);
}

} // namespace brenvox::theme
