/*
 * Drives a brenvox-devserver from a test, either as a child process or over its HTTPS control
 * endpoint. DevServerProcess starts the executable, reads the "key=value" lines it prints until
 * "ready", and keeps the port, CA file and control token it reported. control() hands those to a
 * DevServerControl. DevServerControl sends each control call as its own blocking HTTPS request and
 * reads the JSON answer. The typed helpers all funnel through call() and reduce its answer to the
 * "ok" flag or to one field.
 */
#include "DevServerFixture.h"

#include "DevServer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace brenvox::devserver {

using namespace Qt::StringLiterals;

DevServerControl::DevServerControl(const QString &origin, const QString &token, const QList<QSslCertificate> &ca)
    : m_origin(origin)
    , m_token(token)
    , m_ca(ca)
{
}

DevServerControl DevServerControl::forServer(const DevServer &server)
{
    return DevServerControl(server.origin(), server.controlToken(), server.caCertificates());
}

QJsonObject DevServerControl::call(const QByteArray &method, const QString &path, const QJsonObject &body,
                                   int *status) const
{
    // A manager per call keeps the object free of network state, so a copy or a const method can
    // call at any time.
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(m_origin + u"/devserver/control/"_s + path));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // The default configuration with only the server's CA certificates trusted, so the self-signed
    // chain verifies without touching the process-wide default.
    tls.setCaCertificates(m_ca);
    request.setSslConfiguration(tls);
    request.setRawHeader("X-Devserver-Token", m_token.toLatin1());
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json"_ba);
    // An empty object is sent as no body at all rather than as "{}".
    const QByteArray bytes = body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    QNetworkReply *reply = manager.sendCustomRequest(request, method, bytes);
    QEventLoop loop;
    // Whichever comes first, the reply finishing or ten seconds passing, ends the local loop.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // After a timeout the reply has not finished: status is 0 and the answer is parsed from an
    // empty array, giving an empty object.
    const int code = reply->isFinished() ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    if (status)
        *status = code;
    const QJsonObject answer = QJsonDocument::fromJson(reply->isFinished() ? reply->readAll() : QByteArray()).object();
    // Aborting also cancels a request that is still in flight after a timeout, before the reply is
    // deleted.
    reply->abort();
    reply->deleteLater();
    return answer;
}

bool DevServerControl::injectFault(const QJsonObject &fault) const
{
    return call("POST", u"faults"_s, fault).value(u"ok"_s).toBool();
}

bool DevServerControl::clearFaults() const
{
    return call("DELETE", u"faults"_s).value(u"ok"_s).toBool();
}

int DevServerControl::expire(const QString &what, const QString &account) const
{
    QJsonObject body { { u"what"_s, what } };
    if (!account.isEmpty())
        body.insert(u"account"_s, account);
    const QJsonObject answer = call("POST", u"expire"_s, body);
    // The affected count is trusted only when the server said ok; any other answer, a timeout
    // included, yields -1.
    return answer.value(u"ok"_s).toBool() ? answer.value(u"affected"_s).toInt() : -1;
}

qint64 DevServerControl::emitOrder(const QString &store, const QString &kind) const
{
    QJsonObject body { { u"kind"_s, kind } };
    if (!store.isEmpty())
        body.insert(u"store"_s, store);
    // A missing field or an empty answer converts to 0.
    return call("POST", u"order"_s, body).value(u"notificationId"_s).toInteger();
}

QJsonObject DevServerControl::counters() const
{
    return call("GET", u"counters"_s);
}

int DevServerControl::requestCount(const QString &method, const QString &path) const
{
    // An API-relative path gets the API base prefix. A path already under it, or one not starting
    // with '/', is used as it stands.
    const QString full
        = path.startsWith(u"/restaurant/app-api") || !path.startsWith(u'/') ? path : u"/restaurant/app-api"_s + path;
    const QJsonObject all = counters();
    // Both spellings are summed, because counters are keyed by the path the request actually used.
    // For "POST" and "/auth/refresh" this adds "POST /restaurant/app-api/auth/refresh" and "POST
    // /auth/refresh".
    return all.value(method + u' ' + full).toInt() + (full == path ? 0 : all.value(method + u' ' + path).toInt());
}

bool DevServerControl::resetCounters() const
{
    return call("DELETE", u"counters"_s).value(u"ok"_s).toBool();
}

bool DevServerControl::setConfig(const QJsonObject &config) const
{
    return call("POST", u"config"_s, config).value(u"ok"_s).toBool();
}

DevServerProcess::DevServerProcess(const QStringList &arguments)
    : m_arguments(arguments)
{
}

DevServerProcess::~DevServerProcess()
{
    stop();
}

bool DevServerProcess::start(const QString &program, int timeoutMs)
{
    QString executable = program;
    if (executable.isEmpty())
        executable = qEnvironmentVariable("BRENVOX_DEVSERVER");
#ifdef BRENVOX_DEVSERVER_EXECUTABLE
    if (executable.isEmpty())
        executable = QStringLiteral(BRENVOX_DEVSERVER_EXECUTABLE);
#endif
    QStringList arguments = m_arguments;
    // Port 0 lets the server pick a free port, which it then reports on the "port=" line.
    if (!arguments.contains(u"--port"_s))
        arguments << u"--port"_s << u"0"_s;
    m_process = std::make_unique<QProcess>();
    // The child's standard error goes straight to the test's, while standard output stays readable
    // for the start-up lines.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(executable, arguments);
    if (!m_process->waitForStarted(timeoutMs)) {
        m_error = u"cannot start "_s + executable + u": "_s + m_process->errorString();
        return false;
    }
    // The clock starts only after the process has started, so reading the start-up lines gets its
    // own full timeout.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        while (m_process->canReadLine()) {
            const QString line = QString::fromUtf8(m_process->readLine()).trimmed();
            const qsizetype eq = line.indexOf(u'=');
            const QString key = line.left(eq);
            const QString value = line.mid(eq + 1);
            // "ready" ends the wait, but it counts as success only if a nonzero port was reported
            // before it.
            if (line == u"ready")
                return m_port != 0;
            if (key == u"port")
                m_port = value.toUShort();
            else if (key == u"second-port")
                m_secondPort = value.toUShort();
            else if (key == u"api-base")
                m_apiBase = value;
            else if (key == u"ca-file")
                m_caFile = value;
            else if (key == u"control-token")
                m_token = value;
        }
        // A child that exits before "ready" is caught here instead of waiting out the whole
        // timeout.
        if (m_process->state() != QProcess::Running) {
            m_error = u"brenvox-devserver exited with code "_s + QString::number(m_process->exitCode());
            return false;
        }
        // Waiting at most 200 ms for output keeps the exit check above running several times a
        // second.
        m_process->waitForReadyRead(200);
    }
    m_error = u"brenvox-devserver did not report ready in time"_s;
    return false;
}

void DevServerProcess::stop()
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    // A polite termination first; a kill follows only if the process has not finished within five
    // seconds.
    m_process->terminate();
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

QString DevServerProcess::apiHost() const
{
    return u"127.0.0.1:"_s + QString::number(m_port);
}

QString DevServerProcess::origin() const
{
    return u"https://127.0.0.1:"_s + QString::number(m_port);
}

QList<QSslCertificate> DevServerProcess::caCertificates() const
{
    // Reads the PEM file the server reported on each call, so it depends on start() having seen
    // "ca-file=".
    return QSslCertificate::fromPath(m_caFile, QSsl::Pem);
}

DevServerControl DevServerProcess::control() const
{
    return DevServerControl(origin(), m_token, caCertificates());
}

} // namespace brenvox::devserver
