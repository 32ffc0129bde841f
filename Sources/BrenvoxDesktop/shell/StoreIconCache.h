#pragma once

#include "CaFile.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace brenvox {

namespace detail {
// One icon fetch under way; whoever asks for the same address meanwhile waits for its answer.
class StoreIconFetch : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void finished();

public:
    std::optional<QImage> picture;
};
} // namespace detail

// The store icons of this process: each icon address is fetched once and kept for the life of
// the process; a failed load keeps nothing, so the next screen tries again. Screens asking for an
// address while its fetch runs share that fetch. Main thread only.
class StoreIconCache
{
public:
    // Larger answers are cut off: a hostile icon host must not stall a screen or fill memory.
    static constexpr qint64 defaultMaxBytes = 4 * 1024 * 1024;
    static constexpr int transferTimeoutMs = 20000;
    static constexpr std::chrono::milliseconds defaultFetchDeadline = std::chrono::seconds(30);

    static StoreIconCache &instance();

    // The extra CA the API client trusts (BRENVOX_CA_FILE), in addition to the system's roots.
    void setTrustedCertificates(const QList<QSslCertificate> &certificates);
    void setMaxBytes(qint64 bytes) { m_maxBytes = bytes; }
    // The longest a fetch may take in all, however steadily its bytes trickle in.
    void setFetchDeadline(std::chrono::milliseconds deadline) { m_fetchDeadline = deadline; }

    // The picture of the icon address, from the cache or fetched; absent when there is no icon,
    // the address is not http(s), the fetch fails or the bytes are no picture. Never throws.
    QCoro::Task<std::optional<QImage>> load(std::optional<QString> icon);
    bool contains(const QString &icon) const { return m_images.contains(icon); }
    // The picture already loaded for the icon, without fetching.
    std::optional<QImage> cached(const std::optional<QString> &icon) const;

private:
    StoreIconCache() = default;
    QNetworkAccessManager *network();
    QCoro::Task<std::optional<QByteArray>> fetch(QUrl url);
    QCoro::Task<std::optional<QImage>> fetchPicture(QString icon, QUrl url);

    QNetworkAccessManager *m_network = nullptr;
    LazySslConfiguration m_tls;
    qint64 m_maxBytes = defaultMaxBytes;
    std::chrono::milliseconds m_fetchDeadline = defaultFetchDeadline;
    QHash<QString, QImage> m_images;
    QHash<QString, QPointer<detail::StoreIconFetch>> m_fetching;
};

// A picture made of icon bytes: the raster an SVG address wraps, else the bytes themselves
// (a raster format or a plain SVG), at most 128 pixels wide and high. Null when they are no
// picture, unpack into more than 4096 × 4096 pixels, or are an SVG with outside references, a
// DTD or more elements than an icon has.
QImage storeIconPicture(const QString &icon, const QByteArray &bytes);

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
