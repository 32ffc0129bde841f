// brenvox-test-notifications: a stand-in org.freedesktop.Notifications service for tests, run as
// its own process on the test's (private) session bus. It records every call, shows nothing, and
// lets the test act as the user would.
//
//   brenvox-test-notifications [--name NAME] [--no-markup] [--fail-server-info]
//
//   --name NAME          the bus name to own (default org.freedesktop.Notifications); tests that
//                        run side by side on one bus each pick their own
//   --no-markup          GetCapabilities leaves out "body-markup"
//   --fail-server-info   GetServerInformation answers an error
//
// It prints "ready" on its own line once it owns the name; it exits with status 2 when the name
// is taken, and on SIGTERM or Quit(). Numbers it gives out start at 1 and only grow.
//
// org.freedesktop.Notifications at /org/freedesktop/Notifications: Notify, CloseNotification,
// GetCapabilities, GetServerInformation ("brenvox-test", "brenvox", "1.0", "1.2"); signals
// NotificationClosed, ActionInvoked, ActivationToken. CloseNotification of an open notification
// sends NotificationClosed(id, 3). Notify with the number of an open notification replaces it
// (same number); with any other number it adds one.
//
// Control, interface app.brenvox.TestNotifications at /app/brenvox/TestNotifications:
//   Calls() -> s            every call so far as a JSON array, oldest first:
//                           {"method", "t" (wall clock, ms), "sender", ...arguments}. Notify adds
//                           "app_name", "replaces_id", "app_icon", "summary", "body", "actions",
//                           "hints" (JSON values), "hintTypes" (D-Bus signature of each hint),
//                           "expire_timeout" and "id" (the answer); CloseNotification adds "id"
//   Open() -> s             the open notifications, a JSON array of {"id", "summary", "body"}
//   Reset()                 forgets the calls (open notifications stay)
//   InvokeAction(u id, s key, s token)
//                           as a click: ActivationToken(id, token) when token is not empty, then
//                           ActionInvoked(id, key); then, for "default", closes it with reason 2.
//                           Works for any number, open or not
//   Close(u id, u reason)   as the user dismissing it or it expiring: NotificationClosed(id, reason)
//   FailNotify(u count)     the next `count` Notify calls answer an error (recorded with "failed")
//   Quit()
//
// From the command line, for a look by hand:
//   dbus-send --session --print-reply --dest=NAME /app/brenvox/TestNotifications
//       app.brenvox.TestNotifications.Calls    (on one line)
// Tests use TestNotificationService.h.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSocketNotifier>
#include <QVariantMap>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString kPath = u"/org/freedesktop/Notifications"_s;
const QString kInterface = u"org.freedesktop.Notifications"_s;

double nowMs()
{
    using namespace std::chrono;
    return double(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

struct Shown
{
    QString summary;
    QString body;
};

class State
{
public:
    bool markup = true;
    bool failServerInfo = false;
    uint failNotify = 0;
    QJsonArray calls;
    QMap<uint, Shown> open;
    uint lastId = 0;

    void emitSignal(const QString &name, const QVariantList &arguments)
    {
        auto signal = QDBusMessage::createSignal(kPath, kInterface, name);
        signal.setArguments(arguments);
        QDBusConnection::sessionBus().send(signal);
    }

    void close(uint id, uint reason)
    {
        open.remove(id);
        emitSignal(u"NotificationClosed"_s, { id, reason });
    }
};

QJsonObject callRecord(const QString &method, const QDBusContext &context)
{
    return QJsonObject { { u"method"_s, method }, { u"t"_s, nowMs() }, { u"sender"_s, context.message().service() } };
}

class NotificationsObject : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit NotificationsObject(State *state)
        : m_state(state)
    {
    }

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        auto record = callRecord(u"Notify"_s, *this);
        QJsonObject hintValues;
        QJsonObject hintTypes;
        for (auto it = hints.begin(); it != hints.end(); ++it) {
            // JSON has no byte: "urgency" comes as a D-Bus byte.
            const bool isByte = it.value().typeId() == QMetaType::UChar;
            hintValues.insert(
                it.key(), isByte ? QJsonValue(int(it.value().value<uchar>())) : QJsonValue::fromVariant(it.value()));
            hintTypes.insert(it.key(), QString::fromLatin1(QDBusMetaType::typeToSignature(it.value().metaType())));
        }
        if (m_state->failNotify > 0) {
            --m_state->failNotify;
            record.insert(u"summary"_s, summary);
            record.insert(u"failed"_s, true);
            m_state->calls.append(record);
            sendErrorReply(QDBusError::Failed, u"refused for the test"_s);
            return 0;
        }
        const uint id = m_state->open.contains(replacesId) ? replacesId : ++m_state->lastId;
        m_state->open.insert(id, { summary, body });
        record.insert(u"app_name"_s, appName);
        record.insert(u"replaces_id"_s, qint64(replacesId));
        record.insert(u"app_icon"_s, appIcon);
        record.insert(u"summary"_s, summary);
        record.insert(u"body"_s, body);
        record.insert(u"actions"_s, QJsonArray::fromStringList(actions));
        record.insert(u"hints"_s, hintValues);
        record.insert(u"hintTypes"_s, hintTypes);
        record.insert(u"expire_timeout"_s, expireTimeout);
        record.insert(u"id"_s, qint64(id));
        m_state->calls.append(record);
        return id;
    }

    void CloseNotification(uint id)
    {
        auto record = callRecord(u"CloseNotification"_s, *this);
        record.insert(u"id"_s, qint64(id));
        m_state->calls.append(record);
        if (m_state->open.contains(id))
            m_state->close(id, 3);
    }

    QStringList GetCapabilities()
    {
        m_state->calls.append(callRecord(u"GetCapabilities"_s, *this));
        QStringList capabilities { u"actions"_s, u"body"_s, u"persistence"_s };
        if (m_state->markup)
            capabilities << u"body-markup"_s;
        return capabilities;
    }

    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        m_state->calls.append(callRecord(u"GetServerInformation"_s, *this));
        if (m_state->failServerInfo) {
            sendErrorReply(QDBusError::Failed, u"refused for the test"_s);
            return {};
        }
        vendor = u"brenvox"_s;
        version = u"1.0"_s;
        specVersion = u"1.2"_s;
        return u"brenvox-test"_s;
    }

private:
    State *m_state;
};

class ControlObject : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.brenvox.TestNotifications")

public:
    explicit ControlObject(State *state)
        : m_state(state)
    {
    }

public Q_SLOTS:
    QString Calls() { return QString::fromUtf8(QJsonDocument(m_state->calls).toJson(QJsonDocument::Compact)); }

    QString Open()
    {
        QJsonArray out;
        for (auto it = m_state->open.begin(); it != m_state->open.end(); ++it)
            out.append(
                QJsonObject { { u"id"_s, qint64(it.key()) }, { u"summary"_s, it->summary }, { u"body"_s, it->body } });
        return QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact));
    }

    void Reset() { m_state->calls = {}; }

    void InvokeAction(uint id, const QString &key, const QString &token)
    {
        if (!token.isEmpty())
            m_state->emitSignal(u"ActivationToken"_s, { id, token });
        m_state->emitSignal(u"ActionInvoked"_s, { id, key });
        if (key == u"default" && m_state->open.contains(id))
            m_state->close(id, 2);
    }

    void Close(uint id, uint reason) { m_state->close(id, reason); }

    void FailNotify(uint count) { m_state->failNotify = count; }

    void Quit() { QCoreApplication::quit(); }

private:
    State *m_state;
};

int s_signalPipe[2];

void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(s_signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char *argv[])
{
    // A test that crashes takes its service with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({ u"name"_s, u"Bus name to own."_s, u"name"_s, u"org.freedesktop.Notifications"_s });
    parser.addOption({ u"no-markup"_s, u"Do not announce body-markup."_s });
    parser.addOption({ u"fail-server-info"_s, u"GetServerInformation answers an error."_s });
    parser.process(app);

    State state;
    state.markup = !parser.isSet(u"no-markup"_s);
    state.failServerInfo = parser.isSet(u"fail-server-info"_s);

    // SIGTERM ends the loop normally, so the bus sees the name go at once.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, s_signalPipe) == 0) {
        auto *notifier = new QSocketNotifier(s_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        std::signal(SIGTERM, onTerminate);
        std::signal(SIGINT, onTerminate);
    }

    auto bus = QDBusConnection::sessionBus();
    NotificationsObject notifications(&state);
    ControlObject control(&state);
    if (!bus.isConnected() || !bus.registerObject(kPath, &notifications, QDBusConnection::ExportAllSlots)
        || !bus.registerObject(u"/app/brenvox/TestNotifications"_s, &control, QDBusConnection::ExportAllSlots)) {
        std::fprintf(stderr, "brenvox-test-notifications: no session bus\n");
        return 2;
    }
    if (!bus.registerService(parser.value(u"name"_s))) {
        std::fprintf(stderr, "brenvox-test-notifications: the name is taken\n");
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "brenvox-test-notifications.moc"
