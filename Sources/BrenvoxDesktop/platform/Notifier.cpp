#include "platform/Notifier.h"

#include "AppConfig.h"
#include "SettingsKeys.h"
#include "StoredSettings.h"
#include "platform/AlertSound.h"

#include <QCoro/QCoroSignal>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QVariantMap>
#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {

// Off unless QT_LOGGING_RULES turns it on: what became of each notification, by identifier.
Q_LOGGING_CATEGORY(lcNotifier, "brenvox.notifier", QtFatalMsg)

constexpr auto kPath = "/org/freedesktop/Notifications";
constexpr auto kInterface = "org.freedesktop.Notifications";
constexpr auto kDefaultService = "org.freedesktop.Notifications";
constexpr auto kDefaultAction = "default";
constexpr auto kOpenLabel = "開啟";
constexpr auto kOwnPrefix = "app-";

// The answer of a call, awaited on the event loop. A call that is already answered has its
// signal queued already, so only an unanswered one is waited for. The watcher is released later:
// the coroutine resumes inside the watcher's own signal, where deleting it would be a
// use-after-free.
QCoro::Task<QDBusMessage> answerOf(QDBusPendingCall call)
{
    auto *watcher = new QDBusPendingCallWatcher(call);
    if (!watcher->isFinished())
        co_await qCoro(watcher, &QDBusPendingCallWatcher::finished);
    watcher->deleteLater();
    co_return watcher->reply();
}

} // namespace

Notifier::Notifier(QObject *parent)
    : Notifier(QDBusConnection::sessionBus(), QString::fromLatin1(kDefaultService), parent)
{
}

Notifier::Notifier(const QDBusConnection &bus, const QString &service, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_service(service)
{
    QSettings settings;
    m_enabled = storedBool(settings.value(SettingsKeys::notificationBanners)).value_or(true);
    m_ringUntilSeen = storedBool(settings.value(SettingsKeys::ringUntilSeen)).value_or(false);
    bool isNumber = false;
    const int volume = settings.value(SettingsKeys::alertVolume).toInt(&isNumber);
    m_volume = isNumber ? std::clamp(volume, 0, 100) : 100;
    connect(&m_ring, &QTimer::timeout, this, &Notifier::ring);
    if (!hasCenter())
        return;

    const QString path = QString::fromLatin1(kPath);
    const QString interface = QString::fromLatin1(kInterface);
    // QtDBus binds service signals to slots by signature only; the match names the service, so
    // the bus delivers them only from whoever owns that name.
    m_bus.connect(m_service, path, interface, u"ActionInvoked"_s, this, SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(m_service, path, interface, u"NotificationClosed"_s, this, SLOT(onNotificationClosed(uint, uint)));
    m_bus.connect(m_service, path, interface, u"ActivationToken"_s, this, SLOT(onActivationToken(uint, QString)));

    auto *watcher = new QDBusServiceWatcher(m_service, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) { serviceOwnerChanged(newOwner); });

    // Not awaited: creation goes on while the service answers.
    refreshAuthorization();
}

Notifier::~Notifier() = default;

bool Notifier::enabled() const
{
    return m_enabled;
}

void Notifier::setEnabled(bool enabled)
{
    const bool changed = m_enabled != enabled;
    m_enabled = enabled;
    // Every write is stored, also one that changes nothing.
    QSettings().setValue(SettingsKeys::notificationBanners, enabled);
    if (!enabled) {
        // Our own banners go with the page's.
        const auto identifiers = m_posted.keys();
        for (const auto &identifier : identifiers)
            removeDelivered(identifier);
    }
    if (changed)
        Q_EMIT enabledChanged(enabled);
}

void Notifier::setRingsUntilSeen(bool on)
{
    const bool changed = m_ringUntilSeen != on;
    m_ringUntilSeen = on;
    QSettings().setValue(SettingsKeys::ringUntilSeen, on);
    if (!on)
        stopRinging();
    if (changed)
        Q_EMIT ringsUntilSeenChanged(on);
}

void Notifier::setAlertVolume(int percent)
{
    percent = std::clamp(percent, 0, 100);
    const bool changed = m_volume != percent;
    m_volume = percent;
    QSettings().setValue(SettingsKeys::alertVolume, percent);
    if (m_sound)
        m_sound->setVolume(percent / 100.0);
    if (changed)
        Q_EMIT alertVolumeChanged(percent);
}

AlertSound *Notifier::sound()
{
    if (!m_sound)
        setSound(std::make_unique<AlertSound>());
    return m_sound.get();
}

void Notifier::setSound(std::unique_ptr<AlertSound> sound)
{
    m_sound = std::move(sound);
    if (m_sound)
        m_sound->setVolume(m_volume / 100.0);
}

void Notifier::testSound(AlertSoundKind kind)
{
    sound()->play(kind);
}

NotificationAuthorization Notifier::authorization() const
{
    return m_authorization;
}

void Notifier::setAuthorization(NotificationAuthorization authorization)
{
    if (m_authorization == authorization)
        return;
    m_authorization = authorization;
    Q_EMIT authorizationChanged();
}

bool Notifier::hasCenter() const
{
    return m_bus.isConnected();
}

QCoro::Task<> Notifier::refreshAuthorization()
{
    if (!hasCenter())
        co_return;
    const QPointer<Notifier> self(this);
    const quint64 generation = ++m_refreshGeneration;
    const QString path = QString::fromLatin1(kPath);
    const QString interface = QString::fromLatin1(kInterface);
    const auto info
        = m_bus.asyncCall(QDBusMessage::createMethodCall(m_service, path, interface, u"GetServerInformation"_s));
    const auto capabilities
        = m_bus.asyncCall(QDBusMessage::createMethodCall(m_service, path, interface, u"GetCapabilities"_s));
    const QDBusMessage infoAnswer = co_await answerOf(info);
    const QDBusMessage capabilitiesAnswer = co_await answerOf(capabilities);
    // A newer refresh, or the notifier gone, while we waited.
    if (!self || generation != m_refreshGeneration)
        co_return;
    const bool answered = infoAnswer.type() == QDBusMessage::ReplyMessage;
    if (capabilitiesAnswer.type() == QDBusMessage::ReplyMessage && !capabilitiesAnswer.arguments().isEmpty())
        m_bodyMarkup = capabilitiesAnswer.arguments().constFirst().toStringList().contains(u"body-markup"_s);
    else
        m_bodyMarkup.reset();
    setAuthorization(answered ? NotificationAuthorization::granted : NotificationAuthorization::notDetermined);
}

void Notifier::serviceOwnerChanged(const QString &newOwner)
{
    // The numbers we hold were given by the previous owner; a new one may give them out again.
    forgetAll();
    m_bodyMarkup.reset();
    if (newOwner.isEmpty()) {
        ++m_refreshGeneration;
        setAuthorization(NotificationAuthorization::notDetermined);
        return;
    }
    refreshAuthorization();
}

void Notifier::show(const DesktopNotification &notification)
{
    const QString identifier = notificationIdentifier(notification.id);
    if (m_seen.isRepeat(identifier, notification)) {
        qCDebug(lcNotifier) << "already seen:" << notification.id;
        m_muteSound = QDeadlineTimer(m_timing.repeatSound);
        return;
    }
    m_muteSound.reset();
    m_seen.remember(identifier, notification);
    m_lastShown = identifier;
    if (isWorkspaceVisible()) {
        qCDebug(lcNotifier) << "not shown:" << notification.id << "workspace in view";
        return;
    }
    Q_EMIT alerted();
    if (!hasCenter() || !m_enabled) {
        qCDebug(lcNotifier) << "not shown:" << notification.id << (!hasCenter() ? "no bus" : "turned off");
        return;
    }
    Posted posted;
    posted.post.notification = notification;
    enqueue(identifier, std::move(posted));
}

void Notifier::forgetSeen()
{
    m_seen.clear();
    m_muteSound.reset();
    m_lastShown.clear();
}

QString Notifier::ownIdentifier(const QString &name)
{
    return QLatin1StringView(kOwnPrefix) + name;
}

bool Notifier::showOwn(const QString &name, const OwnNotification &notification)
{
    if (!hasCenter() || !m_enabled)
        return false;
    Posted posted;
    posted.post.notification.title = notification.title;
    posted.post.notification.body = notification.body;
    posted.own = notification.onOpen ? notification.onOpen : [] {
    };
    posted.persistent = notification.persistent;
    enqueue(ownIdentifier(name), std::move(posted));
    return true;
}

void Notifier::removeOwn(const QString &name)
{
    removeDelivered(ownIdentifier(name));
}

void Notifier::enqueue(const QString &identifier, Posted posted)
{
    const DesktopNotification shown = posted.post.notification;
    if (const auto found = m_posted.find(identifier); found != m_posted.end()) {
        found->own = posted.own;
        found->persistent = posted.persistent;
        advance(identifier, PostEvent::show, { shown });
        return;
    }
    // The page's and ours each have their bound: ours must never be pushed out by the page's.
    if (!posted.own && trackedCount() >= maxTracked) {
        const QString oldestIdentifier = m_bySerial.begin()->second; // forget() erases its own copy
        forget(oldestIdentifier);
    }
    if (posted.own && ownCount() >= maxOwn) {
        // The oldest that may go; what must not be missed stays.
        for (const auto &[serial, ownIdentifier] : m_ownBySerial) {
            const auto own = m_posted.constFind(ownIdentifier);
            if (own != m_posted.cend() && !own->persistent && own->post.stage != PostStage::removing) {
                const QString oldest = ownIdentifier; // removeDelivered() may erase the map's copy
                removeDelivered(oldest);
                break;
            }
        }
    }
    posted.serial = ++m_nextSerial;
    posted.post = {};
    if (!posted.own)
        m_bySerial.emplace(posted.serial, identifier);
    else
        m_ownBySerial.emplace(posted.serial, identifier);
    m_posted.insert(identifier, std::move(posted));
    advance(identifier, PostEvent::show, { shown });
}

PostAction Notifier::advance(const QString &identifier, PostEvent event, const PostInput &input)
{
    const auto found = m_posted.find(identifier);
    if (found == m_posted.end())
        return PostAction::none;
    const PostStep step = nextPost(found->post, event, input);
    qCDebug(lcNotifier) << identifier << postEventName(event) << postStageName(found->post.stage) << "->"
                        << postStageName(step.posted.stage) << postActionName(step.action) << step.posted.serverId;
    const uint before = found->post.serverId;
    found->post = step.posted;
    if (before != step.posted.serverId) {
        if (before != 0)
            m_byServerId.remove(before);
        if (step.posted.serverId != 0)
            m_byServerId.insert(step.posted.serverId, identifier);
    }
    switch (step.action) {
    case PostAction::none:
        break;
    case PostAction::post:
    case PostAction::postRetry:
        postNotify(identifier, step.action == PostAction::postRetry);
        break;
    case PostAction::retryLater: {
        // A busy or restarting service refuses now and then: once more, a little later.
        const quint64 serial = found->serial;
        QTimer::singleShot(m_timing.retryDelay, this, [this, identifier, serial] { retryNotify(identifier, serial); });
        break;
    }
    case PostAction::close:
        closeOnService(step.posted.serverId);
        break;
    case PostAction::closeAndForget:
        closeOnService(step.posted.serverId);
        forget(identifier);
        break;
    case PostAction::forget:
        forget(identifier);
        break;
    }
    return step.action;
}

int Notifier::ownCount() const
{
    // Those taken back wait only for the service's number to be closed.
    return int(std::count_if(m_ownBySerial.cbegin(), m_ownBySerial.cend(),
                             [this](const auto &entry) { return isListed(entry.second); }));
}

int Notifier::trackedCount() const
{
    // Only the page's notifications are ordered by age: ours are never pushed out.
    return int(m_bySerial.size());
}

void Notifier::postNotify(const QString &identifier, bool retry)
{
    const Posted &posted = m_posted[identifier];
    const DesktopNotification &n = posted.post.notification;
    // Until the service said otherwise, assume it renders markup: a page's text must never become
    // a link or a tag.
    const QString body = notificationBody(n, m_bodyMarkup.value_or(true));
    auto message = QDBusMessage::createMethodCall(m_service, QString::fromLatin1(kPath),
                                                  QString::fromLatin1(kInterface), u"Notify"_s);
    QVariantMap hints;
    hints.insert(u"desktop-entry"_s, AppConfig::desktopId());
    // Our own alert sounds are the only sounds.
    hints.insert(u"suppress-sound"_s, true);
    // Critical: the desktop keeps it on screen until it is clicked or we close it.
    hints.insert(u"urgency"_s, QVariant::fromValue(uchar(posted.persistent ? 2 : 1)));
    message << u"brenvox"_s << posted.post.serverId << AppConfig::desktopId() << n.title << body
            << QStringList { QString::fromLatin1(kDefaultAction), QString::fromUtf8(kOpenLabel) } << hints
            << qint32(posted.persistent ? 0 : -1);
    const quint64 serial = posted.serial;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, identifier, serial, retry](QDBusPendingCallWatcher *w) {
                notifyAnswered(identifier, serial, retry, w);
            });
}

// An answer for a record that was forgotten, or replaced by a newer one, meanwhile is dropped.
void Notifier::notifyAnswered(const QString &identifier, quint64 serial, bool retry, QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    const QDBusMessage answer = watcher->reply();
    const auto found = m_posted.constFind(identifier);
    if (found == m_posted.cend() || found->serial != serial)
        return;
    const bool ok = answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()
        && answer.arguments().constFirst().toUInt() != 0;
    if (!ok) {
        qCDebug(lcNotifier) << identifier << "Notify failed:" << answer.errorName() << (retry ? "again" : "");
        advance(identifier, retry ? PostEvent::refusedAgain : PostEvent::refused);
        return;
    }
    advance(identifier, PostEvent::answered, { {}, answer.arguments().constFirst().toUInt() });
}

void Notifier::retryNotify(const QString &identifier, quint64 serial)
{
    const auto found = m_posted.constFind(identifier);
    if (found != m_posted.cend() && found->serial == serial)
        advance(identifier, PostEvent::retryDue);
}

bool Notifier::isListed(const QString &identifier) const
{
    const auto found = m_posted.constFind(identifier);
    return found != m_posted.cend() && found->post.stage != PostStage::removing;
}

bool Notifier::isShowing(const QString &identifier) const
{
    const auto found = m_posted.constFind(identifier);
    return found != m_posted.cend() && found->post.serverId != 0 && found->post.stage != PostStage::removing;
}

void Notifier::removeDelivered(const QString &identifier)
{
    // Taken back by the page: read there.
    lookedAt(identifier);
    advance(identifier, PostEvent::remove);
}

void Notifier::removeAllDelivered()
{
    // A workspace reset: whoever signs in next is alerted afresh.
    forgetSeen();
    stopRinging();
    // The page's only: a sign-out that resets the workspace must not take our own away.
    QStringList identifiers;
    for (auto it = m_posted.cbegin(); it != m_posted.cend(); ++it)
        if (!it->own)
            identifiers.append(it.key());
    for (const auto &identifier : identifiers)
        removeDelivered(identifier);
}

void Notifier::closeOnService(uint serverId)
{
    m_bus.call(QDBusMessage::createMethodCall(m_service, QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                              u"CloseNotification"_s)
                   << serverId,
               QDBus::NoBlock);
}

void Notifier::forget(const QString &identifier)
{
    const auto found = m_posted.constFind(identifier);
    if (found == m_posted.cend())
        return;
    m_bySerial.erase(found->serial);
    m_ownBySerial.erase(found->serial);
    const auto posted = m_posted.take(identifier);
    if (posted.post.serverId != 0)
        m_byServerId.remove(posted.post.serverId);
}

void Notifier::forgetAll()
{
    m_posted.clear();
    m_byServerId.clear();
    m_bySerial.clear();
    m_ownBySerial.clear();
    m_pendingToken.reset();
}

void Notifier::onNotificationClosed(uint serverId, uint reason)
{
    if (m_pendingToken && m_pendingToken->first == serverId)
        m_pendingToken.reset();
    const QString identifier = m_byServerId.take(serverId);
    // With a replacement on its way the record stays: the answer says its new number.
    const PostAction action = advance(identifier, PostEvent::closed);
    // Dismissed by the user; one that merely expired was not necessarily seen.
    constexpr uint dismissed = 2;
    if (action == PostAction::forget && reason == dismissed)
        lookedAt(identifier);
}

void Notifier::onActivationToken(uint serverId, const QString &token)
{
    m_pendingToken = std::pair { serverId, token };
}

void Notifier::onActionInvoked(uint serverId, const QString &actionKey)
{
    QString token;
    if (m_pendingToken && m_pendingToken->first == serverId)
        token = m_pendingToken->second;
    m_pendingToken.reset();
    if (actionKey != QLatin1StringView(kDefaultAction))
        return;
    const auto identifier = m_byServerId.value(serverId);
    const auto found = m_posted.constFind(identifier);
    if (identifier.isEmpty() || found == m_posted.cend() || found->post.stage == PostStage::removing)
        return;
    lookedAt(identifier);
    std::function<void()> action = found->own;
    if (!action) {
        action = [this, n = found->post.notification] {
            onOpen(n.storeId, n.path, n.id);
        };
    }
    // Called from the event loop rather than inside QtDBus's delivery of the signal: what
    // onOpen starts (store switches, page scripts) must not run re-entered in it.
    QMetaObject::invokeMethod(
        this, [this, action, token] { open(action, token); }, Qt::QueuedConnection);
}

void Notifier::open(const std::function<void()> &action, const QString &token)
{
    m_activationToken = token;
    // QtWayland's window activation takes the token from here (and clears it).
    if (!token.isEmpty() && QGuiApplication::platformName().startsWith(u"wayland"))
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    action();
    m_activationToken.clear();
}

void Notifier::openSystemSettings()
{
    const auto desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
    QList<QStringList> candidates;
    if (desktops.contains(u"GNOME"_s, Qt::CaseInsensitive) || desktops.contains(u"Unity"_s, Qt::CaseInsensitive))
        candidates << QStringList { u"gnome-control-center"_s, u"notifications"_s };
    if (desktops.contains(u"KDE"_s, Qt::CaseInsensitive))
        candidates << QStringList { u"kcmshell6"_s, u"kcm_notifications"_s }
                   << QStringList { u"kcmshell5"_s, u"kcm_notifications"_s }
                   << QStringList { u"systemsettings"_s, u"kcm_notifications"_s };
    for (const auto &command : candidates) {
        const auto program = QStandardPaths::findExecutable(command.constFirst());
        if (program.isEmpty())
            continue;
        QProcess::startDetached(program, command.mid(1));
        return;
    }
}

void Notifier::playSound(AlertSoundKind kind)
{
    // The sound of a notification that was shown already goes with it.
    const auto mute = std::exchange(m_muteSound, std::nullopt);
    if (mute && !mute->hasExpired())
        return;
    sound()->play(kind);
    if (kind == AlertSoundKind::order && m_ringUntilSeen && !isWorkspaceVisible())
        startRing();
}

// Ring: off ─an order's sound while not in view─▶ ringing ─window shown, the notification
// clicked or dismissed, the page taking it back, the setting off, or ringLimit since the last
// order─▶ off. Another order while ringing joins the same ring.
void Notifier::startRing()
{
    if (!m_lastShown.isEmpty())
        m_ringFor.insert(m_lastShown);
    m_ringAge.start();
    if (m_ring.isActive())
        return;
    m_ring.start(m_timing.ringInterval);
    Q_EMIT ringingChanged(true);
}

void Notifier::ring()
{
    if (isWorkspaceVisible() || std::chrono::milliseconds(m_ringAge.elapsed()) >= m_timing.ringLimit) {
        stopRinging();
        return;
    }
    sound()->play(AlertSoundKind::order);
}

void Notifier::lookedAt(const QString &identifier)
{
    if (m_ringFor.contains(identifier))
        stopRinging();
}

void Notifier::stopRinging()
{
    m_ringFor.clear();
    if (!m_ring.isActive())
        return;
    m_ring.stop();
    Q_EMIT ringingChanged(false);
}

} // namespace brenvox
