#include "shell/StoreIconCache.h"

#include "CaFile.h"
#include "StoreIcon.h"

#include <QBuffer>
#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>
#include <QTimer>

namespace brenvox {

namespace {
// SVGs without a wrapped raster are drawn this large, so they stay sharp at 200 %; larger raster
// pictures are scaled down to it once, and kept so.
constexpr int kSvgPixels = 128;
// A few kilobytes of PNG can unpack into gigabytes: the picture's size is read from its header
// and checked before anything is decoded.
constexpr qint64 kMaxDecodedPixels = qint64(4096) * 4096;
// A store icon is a small drawing. Larger or busier SVGs, a DTD (its entities expand) and
// references outside the file (the SVG renderer reads local files for an image) are refused.
constexpr qsizetype kMaxSvgBytes = 512 * 1024;
constexpr qsizetype kMaxSvgElements = 4000;
constexpr qsizetype kMaxSvgUses = 16;

bool isDrawableSvg(const QByteArray &svg)
{
    if (svg.size() > kMaxSvgBytes || svg.count('<') > kMaxSvgElements)
        return false;
    const QByteArray lower = svg.toLower();
    if (lower.contains("<!doctype") || lower.contains("<!entity") || lower.contains("<image")
        || lower.count("<use") > kMaxSvgUses)
        return false;
    // Every reference stays inside the file ("#id").
    for (qsizetype at = lower.indexOf("href"); at >= 0; at = lower.indexOf("href", at + 4)) {
        qsizetype i = at + 4;
        while (i < lower.size() && (lower[i] == ' ' || lower[i] == '=' || lower[i] == '\n' || lower[i] == '\t'))
            ++i;
        if (i < lower.size() && (lower[i] == '"' || lower[i] == '\''))
            ++i;
        if (i >= lower.size() || lower[i] != '#')
            return false;
    }
    return true;
}

QImage decodeRaster(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > kMaxDecodedPixels)
        return {};
    if (size.width() > kSvgPixels || size.height() > kSvgPixels)
        reader.setScaledSize(size.scaled(kSvgPixels, kSvgPixels, Qt::KeepAspectRatio));
    return reader.read();
}
} // namespace

StoreIconCache &StoreIconCache::instance()
{
    static StoreIconCache cache;
    return cache;
}

void StoreIconCache::setTrustedCertificates(const QList<QSslCertificate> &certificates)
{
    m_tls = SslTrust::withAdditionalCaCertificates(certificates);
}

std::optional<QImage> StoreIconCache::cached(const std::optional<QString> &icon) const
{
    if (!icon)
        return std::nullopt;
    const auto found = m_images.constFind(*icon);
    if (found == m_images.constEnd())
        return std::nullopt;
    return *found;
}

QNetworkAccessManager *StoreIconCache::network()
{
    // Never destroyed: it lives as long as the process, like the cache.
    if (!m_network)
        m_network = new QNetworkAccessManager();
    return m_network;
}

QCoro::Task<std::optional<QImage>> StoreIconCache::load(std::optional<QString> icon)
{
    if (!icon)
        co_return std::nullopt;
    const QUrl url(*icon, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        co_return std::nullopt;
    if (const auto found = m_images.constFind(*icon); found != m_images.constEnd())
        co_return *found;

    if (const QPointer<detail::StoreIconFetch> running = m_fetching.value(*icon)) {
        co_await qCoro(running.data(), &detail::StoreIconFetch::finished);
        const std::optional<QImage> shared = running ? running->picture : std::nullopt;
        co_return shared;
    }
    const std::optional<QImage> picture = co_await fetchPicture(*icon, url);
    co_return picture;
}

QCoro::Task<std::optional<QImage>> StoreIconCache::fetchPicture(QString icon, QUrl url)
{
    auto *running = new detail::StoreIconFetch;
    m_fetching.insert(icon, running);
    const std::optional<QByteArray> bytes = co_await fetch(url);
    const QImage picture = bytes ? storeIconPicture(icon, *bytes) : QImage();
    if (!picture.isNull()) {
        m_images.insert(icon, picture);
        running->picture = picture;
    }
    m_fetching.remove(icon);
    // The waiters read the answer while the signal runs; the object goes afterwards.
    Q_EMIT running->finished();
    running->deleteLater();
    co_return running->picture;
}

QCoro::Task<std::optional<QByteArray>> StoreIconCache::fetch(QUrl url)
{
    QNetworkRequest request(url);
    request.setSslConfiguration(m_tls.configuration());
    request.setTransferTimeout(transferTimeoutMs);
    // A redirect to another host or scheme is no icon of this address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkReply *reply = network()->get(request);
    m_tls.watch(reply);
    // A host that trickles a byte now and then never trips the idle timeout: the whole fetch has
    // a deadline of its own.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline->start(m_fetchDeadline);
    const qint64 cap = m_maxBytes;
    auto tooLarge = [reply, cap] {
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (announced > cap || reply->bytesAvailable() > cap)
            reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, tooLarge);
    QObject::connect(reply, &QIODevice::readyRead, reply, tooLarge);

    co_await reply;
    // The reply is released later: in QCoro 0.8 this runs inside its finished() signal.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError)
        co_return std::nullopt;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 0 && (status < 200 || status > 299))
        co_return std::nullopt;
    const QByteArray bytes = reply->read(cap + 1);
    if (bytes.size() > cap)
        co_return std::nullopt;
    co_return bytes;
}

QImage storeIconPicture(const QString &icon, const QByteArray &bytes)
{
    QByteArray picture = bytes;
    if (isSvgURL(icon)) {
        if (const auto raster = embeddedRaster(QString::fromUtf8(bytes)))
            picture = *raster;
    }
    // A plain SVG decodes at its own small size in the image reader; draw it larger instead.
    if (picture.trimmed().startsWith('<')) {
        if (!isDrawableSvg(picture))
            return {};
        QSvgRenderer svg(picture);
        if (!svg.isValid())
            return {};
        QImage drawn(kSvgPixels, kSvgPixels, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        const QSizeF size = svg.defaultSize().isEmpty()
            ? QSizeF(kSvgPixels, kSvgPixels)
            : QSizeF(svg.defaultSize()).scaled(kSvgPixels, kSvgPixels, Qt::KeepAspectRatio);
        svg.render(&painter, QRectF(QPointF((kSvgPixels - size.width()) / 2, (kSvgPixels - size.height()) / 2), size));
        return drawn;
    }
    return decodeRaster(picture);
}

} // namespace brenvox
