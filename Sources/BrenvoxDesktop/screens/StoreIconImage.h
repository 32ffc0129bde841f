#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace brenvox {

// Shows a store's icon, scaled to fit and clipped to a rounded square, or the placeholder while
// there is none (no icon, still loading, or failed).
class StoreIconImage : public QWidget
{
    Q_OBJECT

public:
    using Placeholder = std::function<void(QPainter &painter, const QRectF &rect)>;

    StoreIconImage(Placeholder placeholder, int size, qreal radius, QWidget *parent = nullptr);

    void setIcon(const std::optional<QString> &icon);
    std::optional<QString> icon() const { return m_icon; }
    bool hasImage() const { return !m_image.isNull(); }

    QSize sizeHint() const override;

Q_SIGNALS:
    // A load for the current icon has ended, with or without a picture.
    void loaded();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<> loadIcon(std::optional<QString> icon);

    Placeholder m_placeholder;
    int m_size;
    qreal m_radius;
    std::optional<QString> m_icon;
    QImage m_image;
};

} // namespace brenvox
