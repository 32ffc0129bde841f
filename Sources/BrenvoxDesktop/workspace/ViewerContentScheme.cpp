/*
 * Serves registered byte buffers over the private scheme. A registration stores its bytes and type
 * in a process-wide map under a fresh random id, makes sure the profile has a handler, and exposes
 * the address whose host is that id. The handler answers a GET for a host found in the map, at an
 * empty or "/" path, with those bytes; anything else fails. Destroying the registration removes
 * the entry, so the address stops answering.
 */
#include "workspace/ViewerContentScheme.h"

#include <QBuffer>
#include <QHash>
#include <QUuid>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {

struct Content
{
    QByteArray bytes;
    QByteArray mimeType;
};

// Main thread only: the engine calls scheme handlers there.
QHash<QString, Content> &contents()
{
    static QHash<QString, Content> map;
    return map;
}

const QByteArray kScheme(kViewerContentScheme);

class ContentSchemeHandler : public QWebEngineUrlSchemeHandler
{
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        const auto url = job->requestUrl();
        // The host is the registration's id; a missing entry means the viewer is gone.
        const auto it = contents().constFind(url.host());
        // Only the content's own address, only read, only while its viewer is open.
        if (it == contents().cend() || job->requestMethod() != "GET" || (url.path() != u"/" && !url.path().isEmpty())) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // Parented to the job, so the buffer is freed along with it.
        auto *buffer = new QBuffer(job);
        buffer->setData(it->bytes);
        buffer->open(QIODevice::ReadOnly);
        job->reply(it->mimeType, buffer);
    }
};

} // namespace

void registerViewerContentScheme()
{
    // An unregistered name comes back as a scheme with a different name, so a second call does
    // nothing.
    if (QWebEngineUrlScheme::schemeByName(kScheme).name() == kScheme)
        return;
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure, so that the content may use what https pages may; no CORS and no local access.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

bool isViewerContentUrl(const QUrl &url)
{
    return url.scheme() == QLatin1String(kViewerContentScheme);
}

ViewerContentRegistration::ViewerContentRegistration(QWebEngineProfile *profile, QByteArray bytes, QString mimeType)
    : m_id(QUuid::createUuid().toString(QUuid::Id128))
{
    // One handler per profile, owned by the profile; later registrations reuse it.
    if (profile && !profile->urlSchemeHandler(kScheme))
        profile->installUrlSchemeHandler(kScheme, new ContentSchemeHandler(profile));
    contents().insert(m_id, Content { std::move(bytes), mimeType.toUtf8() });
    m_url.setScheme(QString::fromLatin1(kScheme));
    m_url.setHost(m_id);
    // The "/" path is one that requestStarted accepts.
    m_url.setPath(u"/"_s);
}

ViewerContentRegistration::~ViewerContentRegistration()
{
    contents().remove(m_id);
}

} // namespace brenvox
