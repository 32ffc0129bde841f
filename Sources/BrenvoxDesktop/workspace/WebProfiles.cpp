#include "workspace/WebProfiles.h"

#include "LoadPolicy.h"
#include "workspace/DownloadHandler.h"
#include "workspace/ViewerContentScheme.h"
#include "workspace/WorkspacePage.h"
#include "workspace/WorkspaceScripts.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>
#include <QUuid>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

using namespace Qt::StringLiterals;

// Off unless turned on (QT_LOGGING_RULES="brenvox.*=true"): the app writes nothing by itself.
Q_LOGGING_CATEGORY(lcProfiles, "brenvox.profiles", QtFatalMsg)

namespace brenvox {
namespace detail {

// Our scheme's addresses are decided in acceptNavigationRequest and never loaded; a sub-resource
// that asks for one gets nothing.
class RefusingSchemeHandler : public QWebEngineUrlSchemeHandler
{
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override { job->fail(QWebEngineUrlRequestJob::RequestDenied); }
};

} // namespace detail

namespace {

const auto kScheme = urlScheme.toLatin1();
const auto kMarkerName = u"current-generation"_s;

bool isGenerationId(const QString &name)
{
    static const QRegularExpression re(u"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"_s);
    return re.match(name).hasMatch();
}

void removeGenerationsExcept(const QString &root, const QString &keep)
{
    const QDir dir(root);
    const auto entries = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const auto &name : entries) {
        // Only our own generation folders: a mistaken root must not lose anything else.
        if (name != keep && isGenerationId(name))
            QDir(dir.filePath(name)).removeRecursively();
    }
}

} // namespace

void registerWebUrlSchemes()
{
    if (QWebEngineUrlScheme::schemeByName(kScheme).name() == kScheme)
        return;
    // No LocalScheme flag and the default syntax: redirects, location changes and loads of
    // brenvox:// then all reach acceptNavigationRequest with the address unchanged.
    QWebEngineUrlScheme scheme(kScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
    registerViewerContentScheme();
}

WebProfiles::WebProfiles(WebProfileOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_schemeHandler(new detail::RefusingSchemeHandler(this))
{
    QDir().mkpath(m_options.dataRoot);
    QDir().mkpath(m_options.cacheRoot);

    QFile marker(QDir(m_options.dataRoot).filePath(kMarkerName));
    if (marker.open(QIODevice::ReadOnly)) {
        const auto id = QString::fromLatin1(marker.read(64)).trimmed();
        if (isGenerationId(id))
            m_id = id;
    }
    if (m_id.isEmpty())
        m_id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    removeStaleGenerations();
    // The profile itself comes on first use: creating it starts the web engine.
    writeMarker();
}

QWebEngineProfile *WebProfiles::profile() const
{
    if (!m_profile)
        m_profile = const_cast<WebProfiles *>(this)->createProfile();
    return m_profile;
}

void WebProfiles::startFresh()
{
    if (m_profile) {
        renew({});
        return;
    }
    // Nothing runs on the current folders yet: they can go at once.
    QDir(storagePath()).removeRecursively();
    QDir(cachePath()).removeRecursively();
    m_id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    writeMarker();
}

WebProfiles::~WebProfiles()
{
    // Pages before their profile; leftover folders go at the next start.
    for (auto &r : m_retiring) {
        for (const auto &page : std::as_const(r.pages))
            delete page.data();
        delete r.profile.data();
    }
}

QString WebProfiles::storagePath() const
{
    return QDir(m_options.dataRoot).filePath(m_id);
}

QString WebProfiles::cachePath() const
{
    return QDir(m_options.cacheRoot).filePath(m_id);
}

QWebEngineProfile *WebProfiles::createProfile()
{
    auto *profile = new QWebEngineProfile(u"brenvox-"_s + m_id, this);
    // Both set explicitly: the defaults would put part of the data outside our folders.
    profile->setPersistentStoragePath(storagePath());
    profile->setCachePath(cachePath());
    profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    profile->setHttpUserAgent(userAgentWithSuffix(profile->httpUserAgent(), m_options.userAgentSuffix));
    profile->installUrlSchemeHandler(kScheme, m_schemeHandler);

    auto *settings = profile->settings();
    // mailto:, tel: and the like must reach acceptNavigationRequest to be decided there.
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);

    connect(profile, &QWebEngineProfile::downloadRequested, this, &WebProfiles::onDownloadRequested);
    return profile;
}

void WebProfiles::removeStaleGenerations()
{
    removeGenerationsExcept(m_options.dataRoot, m_id);
    removeGenerationsExcept(m_options.cacheRoot, m_id);
}

void WebProfiles::writeMarker() const
{
    QSaveFile marker(QDir(m_options.dataRoot).filePath(kMarkerName));
    if (!marker.open(QIODevice::WriteOnly))
        return;
    marker.write(m_id.toLatin1());
    if (!marker.commit())
        qCWarning(lcProfiles) << "cannot record the current web profile";
}

QWebEngineProfile *WebProfiles::renew(const QList<QWebEnginePage *> &oldPages)
{
    Retired retired;
    retired.profile = m_profile;
    for (auto *page : oldPages)
        retired.pages.append(page);
    retired.dataDir = storagePath();
    retired.cacheDir = cachePath();
    m_retiring.push_back(std::move(retired));

    m_id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_profile = createProfile();
    writeMarker();
    Q_EMIT profileChanged(m_profile);
    retireNext();
    return m_profile;
}

QCoro::Task<> WebProfiles::waitForCleanup()
{
    if (!isCleaning())
        co_return;
    co_await qCoro(this, &WebProfiles::cleanupFinished);
}

void WebProfiles::retireNext()
{
    if (m_retiringBusy || m_retiring.empty())
        return;
    m_retiringBusy = true;
    // A later turn of the loop: the caller may be inside a signal of one of these pages.
    QTimer::singleShot(0, this, [this] {
        auto &r = m_retiring.front();
        // A page inside a dialog's event loop goes (with its viewer) once the dialog returns.
        for (const auto &page : std::as_const(r.pages)) {
            auto *workspacePage = qobject_cast<WorkspacePage *>(page.data());
            if (workspacePage && workspacePage->inDialog()) {
                m_retiringBusy = false;
                connect(workspacePage, &WorkspacePage::dialogReturned, this, &WebProfiles::retireNext,
                        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
                return;
            }
        }
        for (const auto &page : std::as_const(r.pages))
            delete page.data();
        r.pages.clear();
        delete r.profile.data();
        removeRetiredFolders();
    });
}

void WebProfiles::removeRetiredFolders()
{
    auto &r = m_retiring.front();
    QDir(r.dataDir).removeRecursively();
    QDir(r.cacheDir).removeRecursively();
    ++r.attempts;
    const bool gone = !QFileInfo::exists(r.dataDir) && !QFileInfo::exists(r.cacheDir);
    // One more look after a pause even when the first pass succeeded: the engine may still
    // write into the folder it has just let go of.
    if (!(gone && r.attempts >= 2) && r.attempts < kRemovalAttempts) {
        QTimer::singleShot(100, this, &WebProfiles::removeRetiredFolders);
        return;
    }
    if (!gone)
        qCWarning(lcProfiles) << "a retired web profile folder could not be removed yet";
    m_retiring.pop_front();
    m_retiringBusy = false;
    if (m_retiring.empty())
        Q_EMIT cleanupFinished();
    else
        retireNext();
}

void WebProfiles::onDownloadRequested(QWebEngineDownloadRequest *request)
{
    if (m_downloads)
        m_downloads->downloadRequested(request);
    else
        request->cancel();
}

} // namespace brenvox
