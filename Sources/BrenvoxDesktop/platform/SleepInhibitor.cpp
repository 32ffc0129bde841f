/*
 * Holds a logind inhibitor lock against sleep and idle on the system bus while the keep-awake
 * setting is on and somebody is signed in. setEnabled and setSignedIn only record their input and
 * call update. update either drops the held descriptor or sends an asynchronous Inhibit call.
 * answered keeps the descriptor from the reply, or turns a failure into a problem text for the
 * settings screen. A generation counter shared by update and answered makes a reply that arrives
 * after a release be ignored.
 */
#include "platform/SleepInhibitor.h"

#include "SettingsKeys.h"
#include "StoredSettings.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QSettings>

using namespace Qt::StringLiterals;

namespace brenvox {

SleepInhibitor::SleepInhibitor(QObject *parent)
    : SleepInhibitor(QDBusConnection::systemBus(), parent)
{
}

SleepInhibitor::SleepInhibitor(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    // Read once at construction; an absent or unreadable value counts as on.
    m_enabled = storedBool(QSettings().value(SettingsKeys::keepAwake)).value_or(true);
}

SleepInhibitor::~SleepInhibitor() = default;

void SleepInhibitor::setEnabled(bool enabled)
{
    // Stored before the comparison, so the choice is written even when it equals the current
    // value.
    QSettings().setValue(SettingsKeys::keepAwake, enabled);
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    Q_EMIT enabledChanged(enabled);
    update();
}

void SleepInhibitor::setSignedIn(bool signedIn)
{
    if (m_signedIn == signedIn)
        return;
    m_signedIn = signedIn;
    update();
}

void SleepInhibitor::update()
{
    const bool wanted = m_enabled && m_signedIn;
    if (!wanted) {
        // Advancing the generation here makes an Inhibit call still in flight be dropped when its
        // answer comes.
        ++m_generation;
        // Closing our copy of the descriptor is what tells logind.
        m_lock = QDBusUnixFileDescriptor();
        // Unavailable is left as it is, so the settings screen keeps its problem text after a
        // sign-out.
        if (m_state != State::unavailable)
            setState(State::off, QString());
        return;
    }
    // One request at a time: while asking, the pending answer decides; while held, the lock is
    // already open.
    if (m_state == State::asking || m_state == State::held)
        return;
    if (!m_bus.isConnected()) {
        setState(State::unavailable, u"這部電腦沒有系統匯流排（logind），無法阻止睡眠。"_s);
        return;
    }
    auto call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface),
                                               u"Inhibit"_s);
    call << u"sleep:idle"_s << u"brenvox"_s << u"接收新訂單與客服通知"_s << u"block"_s;
    const quint64 generation = ++m_generation;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation](QDBusPendingCallWatcher *w) { answered(generation, w); });
    // The earlier problem text stays while asking, so a failure stays visible until this answer
    // replaces it.
    setState(State::asking, m_problem);
}

void SleepInhibitor::answered(quint64 generation, QDBusPendingCallWatcher *watcher)
{
    // Freed on every path, including the stale answer returned below.
    watcher->deleteLater();
    // A release came first: the descriptor of this answer closes with the message.
    if (generation != m_generation)
        return;
    const QDBusMessage answer = watcher->reply();
    // An error reply, or a reply without arguments, gives an invalid descriptor and falls through
    // to the failure texts.
    const auto lock = answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()
        ? answer.arguments().constFirst().value<QDBusUnixFileDescriptor>()
        : QDBusUnixFileDescriptor();
    if (lock.isValid()) {
        m_lock = lock;
        setState(State::held, QString());
        return;
    }
    const QString error = answer.errorName();
    // A bus without logind (unknown service, object or method, or no reply) gets the "no logind"
    // text; any other error, such as a denial, gets the "refused" one.
    const bool absent = error == QDBusError::errorString(QDBusError::ServiceUnknown)
        || error == QDBusError::errorString(QDBusError::NoReply)
        || error == QDBusError::errorString(QDBusError::UnknownObject)
        || error == QDBusError::errorString(QDBusError::UnknownMethod);
    setState(State::unavailable,
             absent ? u"這部電腦沒有 logind，無法阻止睡眠。"_s : u"系統拒絕阻止睡眠，電腦仍可能在閒置時睡眠。"_s);
}

void SleepInhibitor::setState(State state, const QString &problem)
{
    // Emits nothing when neither the state nor the text changed.
    if (m_state == state && m_problem == problem)
        return;
    m_state = state;
    m_problem = problem;
    Q_EMIT stateChanged();
}

} // namespace brenvox
