/*
 * StoreIconImage shows a store icon taken from a process-wide StoreIconSource registered with
 * setShared. setIcon first uses a cached picture and, failing that, starts loadIcon, whose result
 * is kept only if the widget still exists and still shows the same icon. paintEvent clips to a
 * rounded square and draws either the fitted, centred picture or the placeholder callback.
 */
#include "screens/StoreIconImage.h"

#include "screens/StoreIconSource.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace brenvox {

namespace {
// This pointer is not owned by the widget and stays null until setShared is called.
StoreIconSource *s_shared = nullptr;
} // namespace

StoreIconSource *StoreIconSource::shared()
{
    return s_shared;
}

void StoreIconSource::setShared(StoreIconSource *source)
{
    s_shared = source;
}

StoreIconImage::StoreIconImage(Placeholder placeholder, int size, qreal radius, QWidget *parent)
    : QWidget(parent)
    , m_placeholder(std::move(placeholder))
    , m_size(size)
    , m_radius(radius)
{
    setFixedSize(size, size);
}

QSize StoreIconImage::sizeHint() const
{
    return { m_size, m_size };
}

void StoreIconImage::setIcon(const std::optional<QString> &icon)
{
    // The same icon with a picture, or no icon again, returns early; the same icon without a
    // picture loads again, so calling setIcon again retries a failed load.
    if (icon == m_icon && (hasImage() || !icon))
        return;
    m_icon = icon;
    // A picture loaded before shows at once.
    StoreIconSource *source = StoreIconSource::shared();
    // The old picture is cleared at once, so a previous store's icon never shows while the new one
    // loads.
    m_image = source ? source->cached(icon).value_or(QImage()) : QImage();
    update();
    if (m_image.isNull())
        loadIcon(icon);
}

QCoro::Task<> StoreIconImage::loadIcon(std::optional<QString> icon)
{
    QPointer<StoreIconImage> self(this);
    std::optional<QImage> image;
    if (StoreIconSource *source = StoreIconSource::shared())
        image = co_await source->load(icon);
    // The row may be gone, or show another store by now.
    if (!self || self->m_icon != icon)
        co_return;
    self->m_image = image.value_or(QImage());
    self->update();
    Q_EMIT self->loaded();
}

void StoreIconImage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF r = rect();
    QPainterPath clip;
    clip.addRoundedRect(r, m_radius, m_radius);
    painter.setClipPath(clip);
    if (m_image.isNull()) {
        if (m_placeholder)
            m_placeholder(painter, r);
        return;
    }
    // Example: a 200×100 picture in a 40×40 widget fits to 40×20, and is drawn 10 pixels down from
    // the top.
    const QSizeF fitted = QSizeF(m_image.size()).scaled(r.size(), Qt::KeepAspectRatio);
    painter.drawImage(QRectF(r.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted), m_image);
}

} // namespace brenvox
