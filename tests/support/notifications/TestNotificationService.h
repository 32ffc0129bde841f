#pragma once

// The test notification service (brenvox-test-notifications) as a child process, and calls to
// its control interface. Link BrenvoxTestNotifications; the service's own comment describes it.
//
//   TestNotificationService service(uniqueServiceName());
//   QVERIFY(service.start());
//   Notifier notifier(QDBusConnection::sessionBus(), service.name());
//   ... QTRY_COMPARE(service.calls(u"Notify"_s).size(), 1);
//   service.invokeAction(service.calls(u"Notify"_s).first()[u"id"_s].toInteger(), u"default"_s);

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

namespace brenvox::test {

class TestNotificationService
{
public:
    // A bus name of its own for each test process, so tests can share one bus side by side.
    static QString uniqueServiceName()
    {
        return QStringLiteral("app.brenvox.TestNotifications.p%1").arg(QCoreApplication::applicationPid());
    }

    explicit TestNotificationService(QString name = QStringLiteral("org.freedesktop.Notifications"))
        : m_name(std::move(name))
    {
    }
    ~TestNotificationService() { stop(); }

    QString name() const { return m_name; }

    // Starts the process and waits until it owns its name.
    bool start(const QStringList &options = {})
    {
        stop();
        m_process.setProgram(QStringLiteral(BRENVOX_TEST_NOTIFICATIONS_EXE));
        m_process.setArguments(QStringList { QStringLiteral("--name"), m_name } + options);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        while (!m_process.canReadLine()) {
            if (m_process.state() != QProcess::Running || !m_process.waitForReadyRead(10000))
                return false;
        }
        return m_process.readLine().trimmed() == "ready";
    }

    // Ends the process; its name leaves the bus.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Every recorded call, or those of one method.
    QList<QJsonObject> calls(const QString &method = {}) const
    {
        QList<QJsonObject> out;
        const auto answer = control(QStringLiteral("Calls"));
        if (answer.arguments().isEmpty())
            return out;
        const auto all = QJsonDocument::fromJson(answer.arguments().constFirst().toString().toUtf8()).array();
        for (const auto &call : all)
            if (method.isEmpty() || call.toObject().value(QStringLiteral("method")).toString() == method)
                out.append(call.toObject());
        return out;
    }

    // The notifications open now: {"id", "summary", "body"}.
    QList<QJsonObject> open() const
    {
        QList<QJsonObject> out;
        const auto answer = control(QStringLiteral("Open"));
        if (answer.arguments().isEmpty())
            return out;
        for (const auto &n : QJsonDocument::fromJson(answer.arguments().constFirst().toString().toUtf8()).array())
            out.append(n.toObject());
        return out;
    }

    void reset() { control(QStringLiteral("Reset")); }

    // A click (key "default") or another action; with a token, ActivationToken comes first.
    void invokeAction(qint64 id, const QString &key, const QString &token = {})
    {
        control(QStringLiteral("InvokeAction"), { uint(id), key, token });
    }

    // The user dismissing it (reason 2) or it expiring (reason 1).
    void close(qint64 id, uint reason = 2) { control(QStringLiteral("Close"), { uint(id), reason }); }

    // The next `count` Notify calls are answered with an error.
    void failNotify(uint count) { control(QStringLiteral("FailNotify"), { count }); }

private:
    QDBusMessage control(const QString &method, const QVariantList &arguments = {}) const
    {
        auto call = QDBusMessage::createMethodCall(m_name, QStringLiteral("/app/brenvox/TestNotifications"),
                                                   QStringLiteral("app.brenvox.TestNotifications"), method);
        call.setArguments(arguments);
        return QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    }

    QString m_name;
    QProcess m_process;
};

} // namespace brenvox::test
