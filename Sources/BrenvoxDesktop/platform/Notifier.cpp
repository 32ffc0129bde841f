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

// Only what markup would take as tags or entities.
QString escapeMarkup(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            out += u"&amp;"_s;
        else if (c == u'<')
            out += u"&lt;"_s;
        else if (c == u'>')
            out += u"&gt;"_s;
        else
            out += c;
    }
    return out;
}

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

QString Notifier::bodyText(const DesktopNotification &n) const
{
    QStringList lines;
    if (!n.storeName.isEmpty())
        lines << n.storeName;
    if (!n.body.isEmpty())
        lines << n.body;
    QString body = lines.join(u'\n');
    // Until the service said otherwise, assume it renders markup: a page's text must never
    // become a link or a tag.
    if (m_bodyMarkup.value_or(true))
        body = escapeMarkup(body);
    return body;
}

void Notifier::show(const DesktopNotification &notification)
{
    const QString identifier = notificationIdentifier(notification.id);
    if (isRepeat(identifier, notification)) {
        qCDebug(lcNotifier) << "already seen:" << notification.id;
        m_muteSound = QDeadlineTimer(m_timing.repeatSound);
        return;
    }
    m_muteSound.reset();
    rememberSeen(identifier, notification);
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
    posted.notification = notification;
    enqueue(identifier, std::move(posted));
}

bool Notifier::isRepeat(const QString &identifier, const DesktopNotification &n) const
{
    const auto found = m_seen.constFind(identifier);
    return found != m_seen.cend() && *found == n;
}

void Notifier::rememberSeen(const QString &identifier, const DesktopNotification &n)
{
    if (const auto serial = m_seenSerial.constFind(identifier); serial != m_seenSerial.cend())
        m_seenBySerial.erase(*serial);
    else if (m_seen.size() >= maxSeen) {
        const QString oldest = m_seenBySerial.begin()->second;
        m_seenBySerial.erase(m_seenBySerial.begin());
        m_seen.remove(oldest);
        m_seenSerial.remove(oldest);
    }
    const quint64 serial = ++m_nextSeen;
    m_seen.insert(identifier, n);
    m_seenSerial.insert(identifier, serial);
    m_seenBySerial.emplace(serial, identifier);
}

void Notifier::forgetSeen()
{
    m_seen.clear();
    m_seenSerial.clear();
    m_seenBySerial.clear();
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
    posted.notification.title = notification.title;
    posted.notification.body = notification.body;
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
    auto found = m_posted.find(identifier);
    if (found != m_posted.end()) {
        qCDebug(lcNotifier) << identifier << (found->serverId == 0 ? "waits for its first answer" : "replaces")
                            << found->serverId;
        found->removed = false;
        found->own = posted.own;
        found->persistent = posted.persistent;
        if (found->serverId == 0 && found->inFlight > 0) {
            found->waiting = posted.notification;
            return;
        }
        // Shown under a number: replaced; refused earlier and kept: shown now.
        found->notification = posted.notification;
        postNotify(identifier, found->notification, found->serverId);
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
            if (own != m_posted.cend() && !own->persistent && !own->removed) {
                const QString oldest = ownIdentifier; // removeDelivered() may erase the map's copy
                removeDelivered(oldest);
                break;
            }
        }
    }
    posted.serial = ++m_nextSerial;
    qCDebug(lcNotifier) << identifier << "new";
    const DesktopNotification shown = posted.notification;
    if (!posted.own)
        m_bySerial.emplace(posted.serial, identifier);
    else
        m_ownBySerial.emplace(posted.serial, identifier);
    m_posted.insert(identifier, std::move(posted));
    postNotify(identifier, shown, 0);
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

void Notifier::postNotify(const QString &identifier, const DesktopNotification &n, uint replacesId, bool retry)
{
    auto message = QDBusMessage::createMethodCall(m_service, QString::fromLatin1(kPath),
                                                  QString::fromLatin1(kInterface), u"Notify"_s);
    auto &posted = m_posted[identifier];
    QVariantMap hints;
    hints.insert(u"desktop-entry"_s, AppConfig::desktopId());
    // Our own alert sounds are the only sounds.
    hints.insert(u"suppress-sound"_s, true);
    // Critical: the desktop keeps it on screen until it is clicked or we close it.
    hints.insert(u"urgency"_s, QVariant::fromValue(uchar(posted.persistent ? 2 : 1)));
    message << u"brenvox"_s << replacesId << AppConfig::desktopId() << n.title << bodyText(n)
            << QStringList { QString::fromLatin1(kDefaultAction), QString::fromUtf8(kOpenLabel) } << hints
            << qint32(posted.persistent ? 0 : -1);
    ++posted.inFlight;
    const quint64 serial = posted.serial;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, identifier, serial, retry](QDBusPendingCallWatcher *w) {
                notifyAnswered(identifier, serial, retry, w);
            });
}

// Transitions of a record as answers come in:
//   answered with a number → remembered under it; then a removal made meanwhile closes it, or
//     a show made meanwhile replaces it;
//   answered with an error → tried once more after a while (counted as on its way meanwhile);
//     a second error keeps the record, so that the order stays listed and the next show of it
//     posts again; a removal made meanwhile forgets it;
//   the record forgotten or replaced by a newer one meanwhile → the answer is dropped.
void Notifier::notifyAnswered(const QString &identifier, quint64 serial, bool retry, QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    const QDBusMessage answer = watcher->reply();
    auto found = m_posted.find(identifier);
    if (found == m_posted.end() || found->serial != serial)
        return;
    --found->inFlight;
    const bool ok = answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()
        && answer.arguments().constFirst().toUInt() != 0;
    if (!ok) {
        qCDebug(lcNotifier) << identifier << "Notify failed:" << answer.errorName() << (retry ? "again" : "");
        if (!retry && !found->removed) {
            // A busy or restarting service refuses now and then: once more, a little later.
            ++found->inFlight;
            QTimer::singleShot(m_timing.retryDelay, this,
                               [this, identifier, serial] { retryNotify(identifier, serial); });
            return;
        }
        if (found->inFlight > 0)
            return;
        if (found->removed) {
            forget(identifier);
            return;
        }
        if (found->waiting) {
            found->notification = *found->waiting;
            found->waiting.reset();
            postNotify(identifier, found->notification, found->serverId);
        }
        return;
    }
    const uint serverId = answer.arguments().constFirst().toUInt();
    if (found->serverId != serverId) {
        if (found->serverId != 0)
            m_byServerId.remove(found->serverId);
        found->serverId = serverId;
        m_byServerId.insert(serverId, identifier);
    }
    if (found->removed) {
        if (found->inFlight == 0) {
            closeOnService(serverId);
            forget(identifier);
        }
        return;
    }
    if (found->waiting) {
        found->notification = *found->waiting;
        found->waiting.reset();
        postNotify(identifier, found->notification, serverId);
    }
}

void Notifier::retryNotify(const QString &identifier, quint64 serial)
{
    auto found = m_posted.find(identifier);
    if (found == m_posted.end() || found->serial != serial)
        return;
    --found->inFlight;
    if (found->removed) {
        if (found->inFlight == 0)
            forget(identifier);
        return;
    }
    if (found->waiting) {
        found->notification = *found->waiting;
        found->waiting.reset();
    }
    postNotify(identifier, found->notification, found->serverId, true);
}

bool Notifier::isListed(const QString &identifier) const
{
    const auto found = m_posted.constFind(identifier);
    return found != m_posted.cend() && !found->removed;
}

bool Notifier::isShowing(const QString &identifier) const
{
    const auto found = m_posted.constFind(identifier);
    return found != m_posted.cend() && found->serverId != 0 && !found->removed;
}

void Notifier::removeDelivered(const QString &identifier)
{
    // Taken back by the page: read there.
    lookedAt(identifier);
    auto found = m_posted.find(identifier);
    if (found == m_posted.end())
        return;
    found->waiting.reset();
    if (found->serverId != 0)
        closeOnService(found->serverId);
    if (found->inFlight > 0) {
        // The answer still has to tell us what to close.
        found->removed = true;
        return;
    }
    forget(identifier);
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
    if (posted.serverId != 0)
        m_byServerId.remove(posted.serverId);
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
    auto found = m_posted.find(identifier);
    if (found == m_posted.end())
        return;
    if (found->inFlight > 0) {
        // A replacement is on its way: its answer says under which number it now shows.
        found->serverId = 0;
        return;
    }
    // Dismissed by the user; one that merely expired was not necessarily seen.
    constexpr uint dismissed = 2;
    if (reason == dismissed)
        lookedAt(identifier);
    m_bySerial.erase(found->serial);
    m_ownBySerial.erase(found->serial);
    m_posted.erase(found);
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
    if (identifier.isEmpty() || found == m_posted.cend() || found->removed)
        return;
    lookedAt(identifier);
    std::function<void()> action = found->own;
    if (!action) {
        action = [this, n = found->notification] {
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
