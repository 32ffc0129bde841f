#pragma once

// Test helpers around brenvox-devserver, for tests that cannot or would rather not run the
// server in their own process (the app end to end, say). In-process tests can use DevServer
// (DevServer.h) directly: start(), port(), caFile(), injectFault(), requestCount() and so on.
//
//     brenvox::devserver::DevServerProcess server;            // the executable, as a child
//     QVERIFY2(server.start(), qPrintable(server.errorString()));
//     env.insert(u"BRENVOX_API_HOST"_s, server.apiHost());
//     env.insert(u"BRENVOX_CA_FILE"_s, server.caFile());
//     auto control = server.control();
//     control.injectFault({{u"path"_s, u"/me"_s}, {u"status"_s, 503}});
//     QCOMPARE(control.requestCount(u"POST"_s, u"/auth/refresh"_s), 1);
//
// The control calls wait on a local event loop: fine in a test, never in application code.

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <memory>

namespace brenvox::devserver {

class DevServer;

// Calls the control endpoint "/devserver/control/<path>" of a running server over HTTPS,
// trusting only that server's CA. Each call answers the JSON body; `status` gets the HTTP
// status, 0 when no answer came within 10 seconds.
class DevServerControl
{
public:
    DevServerControl(const QString &origin, const QString &token, const QList<QSslCertificate> &ca);
    static DevServerControl forServer(const DevServer &server);

    QJsonObject call(const QByteArray &method, const QString &path, const QJsonObject &body = {},
                     int *status = nullptr) const;

    // {"path", "method"?, "kind": status|delay|hang|drop|truncate|nonjson, "count"?, "status"?,
    //  "delayMs"?, "body"?}; see Fault in DevServer.h.
    bool injectFault(const QJsonObject &fault) const;
    bool clearFaults() const;
    // what: "signin" (the whole sign-in ends) or "access" (access tokens expire). Returns the
    // number of sign-ins affected, -1 on failure.
    int expire(const QString &what = QStringLiteral("signin"), const QString &account = {}) const;
    // Returns the new notification's id, 0 on failure.
    qint64 emitOrder(const QString &store = {}, const QString &kind = QStringLiteral("order")) const;
    QJsonObject counters() const;
    // The count of "METHOD path"; an API path such as "/auth/refresh" gets the API base prefix.
    int requestCount(const QString &method, const QString &path) const;
    bool resetCounters() const;
    bool setConfig(const QJsonObject &config) const;

private:
    QString m_origin;
    QString m_token;
    QList<QSslCertificate> m_ca;
};

// brenvox-devserver run as a child process. start() waits for its start-up lines; the
// destructor stops it. The executable prints, on standard output, one "key=value" per line in
// this order and then the line "ready" (nothing else is written there):
//     port=41234                                        the HTTPS port on 127.0.0.1
//     second-port=40111                                 the second listener (another origin)
//     api-base=https://127.0.0.1:41234/restaurant/app-api
//     ca-file=/abs/path/ca.pem                          the value for BRENVOX_CA_FILE
//     control-token=…                                   for the header X-Devserver-Token
//     ready
class DevServerProcess
{
public:
    // Extra command-line arguments, e.g. {"--access-token-lifetime", "5", "--order-interval", "0"}.
    // --port 0 is added unless a port is given.
    explicit DevServerProcess(const QStringList &arguments = {});
    ~DevServerProcess();

    // program: the executable; empty means $BRENVOX_DEVSERVER, else the one built with this tree.
    bool start(const QString &program = {}, int timeoutMs = 30000);
    void stop();
    QString errorString() const { return m_error; }

    quint16 port() const { return m_port; }
    quint16 secondPort() const { return m_secondPort; }
    QString apiHost() const;
    QString origin() const;
    QString apiBase() const { return m_apiBase; }
    QString caFile() const { return m_caFile; }
    QString controlToken() const { return m_token; }
    QList<QSslCertificate> caCertificates() const;
    DevServerControl control() const;

private:
    QStringList m_arguments;
    std::unique_ptr<QProcess> m_process;
    QString m_error;
    quint16 m_port = 0;
    quint16 m_secondPort = 0;
    QString m_apiBase;
    QString m_caFile;
    QString m_token;
};

} // namespace brenvox::devserver
