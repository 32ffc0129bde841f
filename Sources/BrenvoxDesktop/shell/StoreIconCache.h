#pragma once

#include "CaFile.h"
#include "screens/StoreIconSource.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <chrono>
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
class StoreIconCache : public StoreIconSource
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
    QCoro::Task<std::optional<QImage>> load(std::optional<QString> icon) override;
    bool contains(const QString &icon) const { return m_images.contains(icon); }
    // The picture already loaded for the icon, without fetching.
    std::optional<QImage> cached(const std::optional<QString> &icon) const override;

private:
    StoreIconCache() = default;
    QNetworkAccessManager *network();
    QCoro::Task<std::optional<QByteArray>> fetch(QUrl url);
    QCoro::Task<std::optional<QImage>> fetchPicture(QString icon, QUrl url);

    QNetworkAccessManager *m_network = nullptr;
    SslTrust m_tls;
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

} // namespace brenvox
