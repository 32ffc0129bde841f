#include "shell/Updater.h"

#include "AppConfig.h"
#include "BuildConfig.h"
#include "CaFile.h"
#include "SettingsKeys.h"
#include "StoredSettings.h"
#include "UpdateFeed.h"
#include "platform/DesktopSystemOpener.h"
#include "screens/PlainText.h"

#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <algorithm>
#include <climits>

namespace brenvox {

using namespace Qt::StringLiterals;

namespace {

// A feed is a few hundred bytes; anything far larger is not a feed.
constexpr qint64 maxFeedBytes = 256 * 1024;
// A timer never waits longer than this, so a suspended machine notices a due check soon after it wakes.
constexpr qint64 maxTimerStepMs = 60 * 60 * 1000;

QString unreachableSentence()
{
    return u"無法連線到更新伺服器，請稍後再試。"_s;
}

QString malformedSentence()
{
    return u"更新伺服器的回應無法辨識，請稍後再試。"_s;
}

} // namespace

void DialogUpdatePresenter::present(const UpdateReport &report, std::function<void()> openDownload)
{
    auto *box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(u"檢查更新"_s);
    switch (report.kind) {
    case UpdateReport::Kind::upToDate:
        box->setIcon(QMessageBox::Information);
        box->setText(u"brenvox 已是最新版本。"_s);
        box->addButton(u"好"_s, QMessageBox::AcceptRole);
        break;
    case UpdateReport::Kind::available: {
        box->setIcon(QMessageBox::Information);
        QString version = report.version;
        if (!report.build.isEmpty())
            version += u"（"_s + report.build + u"）"_s;
        box->setText(u"有新版本 brenvox %1 可以下載。"_s.arg(version));
        box->setInformativeText(report.notes);
        QPushButton *download = box->addButton(u"前往下載"_s, QMessageBox::AcceptRole);
        box->addButton(u"稍後再說"_s, QMessageBox::RejectRole);
        box->setDefaultButton(download);
        QObject::connect(download, &QPushButton::clicked, box, [openDownload] { openDownload(); });
        break;
    }
    case UpdateReport::Kind::failed:
        box->setIcon(QMessageBox::Warning);
        box->setText(u"無法檢查更新。"_s);
        box->setInformativeText(report.message);
        box->addButton(u"好"_s, QMessageBox::AcceptRole);
        break;
    }
    // The feed's notes and errors are the server's texts: never markup.
    showAsPlainText(box);
    box->open();
}

UpdaterOptions UpdaterOptions::application(const QList<QSslCertificate> &trusted)
{
    UpdaterOptions options;
    options.feed = QUrl(QString::fromUtf8(build::updateFeed), QUrl::StrictMode);
    if (!trusted.isEmpty())
        options.sslConfiguration = SslTrust::withAdditionalCaCertificates(trusted);
    return options;
}

Updater::Updater(UpdaterOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    if (m_options.version.isEmpty())
        m_options.version = AppConfig::appVersion();
    if (m_options.build.isEmpty())
        m_options.build = QString::fromUtf8(build::buildNumber);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Updater::timerFired);

    // Without an https feed there is nothing to check, for the whole run.
    if (!isHttpsAddress(m_options.feed))
        return;
    if (!m_options.opener) {
        m_ownOpener = std::make_unique<DesktopSystemOpener>();
        m_options.opener = m_ownOpener.get();
    }
    if (!m_options.presenter) {
        m_ownPresenter = std::make_unique<DialogUpdatePresenter>();
        m_options.presenter = m_ownPresenter.get();
    }
    m_network = new QNetworkAccessManager(this);
    m_automaticallyChecks = storedBool(QSettings().value(SettingsKeys::automaticallyChecksForUpdates)).value_or(true);
    setState(State::idle);
    if (m_automaticallyChecks)
        scheduleFromSettings(true);
}

Updater::~Updater() = default;

void Updater::setAutomaticallyChecks(bool on)
{
    if (m_automaticallyChecks == on)
        return;
    m_automaticallyChecks = on;
    if (hasController()) {
        QSettings().setValue(SettingsKeys::automaticallyChecksForUpdates, on);
        if (on) {
            scheduleFromSettings(false);
        } else {
            m_timer.stop();
            m_nextCheck.reset();
        }
    }
    Q_EMIT automaticallyChecksChanged(on);
}

void Updater::checkForUpdates()
{
    start(true);
}

QString Updater::version() const
{
    const QString version = m_options.version.isEmpty() ? u"?"_s : m_options.version;
    const QString build = m_options.build.isEmpty() ? u"?"_s : m_options.build;
    return version + u"（"_s + build + u"）"_s;
}

bool Updater::openDownload(const QUrl &url)
{
    if (!isHttpsAddress(url) || !m_options.opener)
        return false;
    return m_options.opener->open(url);
}

void Updater::setState(State state)
{
    const bool could = canCheck();
    m_state = state;
    if (canCheck() != could)
        Q_EMIT canCheckChanged(canCheck());
}

void Updater::start(bool userInitiated)
{
    if (m_state != State::idle)
        return;
    setState(State::checking);

    QNetworkRequest request(m_options.feed);
    request.setRawHeader("Accept"_ba, "application/json"_ba);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Redirects may only stay on https.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (m_options.sslConfiguration)
        request.setSslConfiguration(m_options.sslConfiguration.configuration());
    const int timeoutMs = int(std::clamp<qint64>(m_options.timeout.count(), 1, INT_MAX));
    request.setTransferTimeout(timeoutMs);

    QNetworkReply *reply = m_network->get(request);
    m_options.sslConfiguration.watch(reply);
    // Qt's transfer timeout is an idle timeout; this deadline bounds the whole check.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline->start(timeoutMs);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maxFeedBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, userInitiated] { replyFinished(reply, userInitiated); });
}

void Updater::replyFinished(QNetworkReply *reply, bool userInitiated)
{
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    UpdateReport report;
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        report.message = unreachableSentence();
    } else if (const std::optional<UpdateFeedEntry> entry = UpdateFeedEntry::parse(reply->read(maxFeedBytes))) {
        report = updateReport(*entry, m_options.version, m_options.build);
    } else {
        report.message = malformedSentence();
    }
    finish(report, userInitiated);
}

void Updater::finish(const UpdateReport &report, bool userInitiated)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QSettings().setValue(SettingsKeys::lastUpdateCheck, now.toString(Qt::ISODateWithMs));
    if (m_automaticallyChecks)
        schedule(now.addMSecs(m_options.checkInterval.count()));
    setState(State::idle);
    Q_EMIT checkFinished(report, userInitiated);
    // An automatic check speaks only when there is something to install.
    if (userInitiated || report.kind == UpdateReport::Kind::available) {
        const QUrl url = report.downloadUrl;
        m_options.presenter->present(report, [self = QPointer<Updater>(this), url] {
            if (self)
                self->openDownload(url);
        });
    }
}

void Updater::scheduleFromSettings(bool afterStartUp)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QDateTime due = afterStartUp ? now.addMSecs(m_options.firstCheckDelay.count()) : now;
    const QDateTime last
        = QDateTime::fromString(QSettings().value(SettingsKeys::lastUpdateCheck).toString(), Qt::ISODateWithMs);
    // A last check in the future (a clock set back) is not trusted to postpone the next one.
    if (last.isValid() && last <= now)
        due = std::max(due, last.addMSecs(m_options.checkInterval.count()));
    else if (!afterStartUp)
        due = now.addMSecs(m_options.firstCheckDelay.count());
    schedule(due);
}

void Updater::schedule(const QDateTime &due)
{
    m_nextCheck = due;
    const qint64 wait = QDateTime::currentDateTimeUtc().msecsTo(due);
    m_timer.start(int(std::clamp<qint64>(wait, 0, maxTimerStepMs)));
}

void Updater::timerFired()
{
    if (!m_nextCheck || !m_automaticallyChecks)
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (now < *m_nextCheck) {
        schedule(*m_nextCheck);
        return;
    }
    if (m_state == State::checking || (deferAutomaticCheck && deferAutomaticCheck())) {
        schedule(now.addMSecs(m_options.retryDelay.count()));
        return;
    }
    m_nextCheck.reset();
    start(false);
}

} // namespace brenvox
