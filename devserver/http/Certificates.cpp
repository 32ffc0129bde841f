#include "Certificates.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace brenvox::devserver {

using namespace Qt::StringLiterals;

namespace {

// Browsers refuse leaf certificates that live much longer than a year.
constexpr int serverDays = 397;
// The CA lasts 3650 days, far longer than the 397-day server certificate.
constexpr int caDays = 3650;
// 30 days in seconds (2,592,000). A certificate expiring within this window is remade.
constexpr qint64 renewBeforeSecs = 30LL * 24 * 3600;

// Returns an empty string on success. Otherwise it returns a message naming the first argument,
// such as "req" or "x509", followed by the command's merged output. A run that is still going
// after 60 seconds counts as a failure.
QString runOpenssl(const QStringList &arguments, const QString &workDir)
{
    const QString program = QStandardPaths::findExecutable(u"openssl"_s);
    if (program.isEmpty())
        return u"the openssl command was not found"_s;
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return u"openssl "_s + arguments.value(0) + u" failed: "_s
            + QString::fromLocal8Bit(process.readAll()).trimmed();
    return {};
}

// QSaveFile replaces the path only on commit, so a failed write leaves any old file as it was.
// Secret files are made readable and writable by the owner only.
bool writeFile(const QString &path, const QByteArray &bytes, bool secret)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (secret)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(bytes);
    return file.commit();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// "incomplete" when the CA, the server certificate or the EC key cannot be read. "expiring" when
// the server certificate or the first CA certificate expires within the renewal window. ensure
// remakes the set when the result is not ok.
Certificates load(const QString &dir)
{
    Certificates c;
    c.caFile = QDir(dir).absoluteFilePath(u"ca.pem"_s);
    c.caCertificates = QSslCertificate::fromData(readFile(c.caFile), QSsl::Pem);
    const QList<QSslCertificate> server = QSslCertificate::fromData(readFile(dir + u"/server.pem"_s), QSsl::Pem);
    c.serverKey = QSslKey(readFile(dir + u"/server.key"_s), QSsl::Ec, QSsl::Pem);
    if (c.caCertificates.isEmpty() || server.isEmpty() || c.serverKey.isNull()) {
        c.error = u"incomplete"_s;
        return c;
    }
    c.serverCertificate = server.first();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (c.serverCertificate.expiryDate() < now.addSecs(renewBeforeSecs)
        || c.caCertificates.first().expiryDate() < now.addSecs(renewBeforeSecs))
        c.error = u"expiring"_s;
    return c;
}

QString create(const QString &dir)
{
    // The temporary folder lies inside the data folder and is removed with `work` on every return.
    // The keys reach the data folder only through the copy loop below.
    QTemporaryDir work(dir + u"/.work-XXXXXX"_s);
    if (!work.isValid())
        return u"cannot create a working folder in "_s + dir;
    const QString w = work.path();
    const QByteArray serverExt = "basicConstraints=critical,CA:FALSE\n"
                                 "keyUsage=critical,digitalSignature\n"
                                 "extendedKeyUsage=serverAuth\n"
                                 "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    if (!writeFile(w + u"/server.ext"_s, serverExt, false))
        return u"cannot write in "_s + w;
    const QString stamp = QString::number(QDateTime::currentSecsSinceEpoch());
    // Three steps, each run only if the previous one succeeded: a self-signed P-256 CA, then a
    // server key with its signing request, then that request signed by the CA with server.ext's
    // extensions. The time stamp gives each new CA a distinct subject.
    QString error = runOpenssl(
        { u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:P-256"_s, u"-nodes"_s,
          u"-keyout"_s, u"ca.key"_s, u"-out"_s, u"ca.pem"_s, u"-days"_s, QString::number(caDays), u"-subj"_s,
          u"/O=brenvox devserver/CN=brenvox devserver CA "_s + stamp, u"-addext"_s,
          u"basicConstraints=critical,CA:TRUE"_s, u"-addext"_s, u"keyUsage=critical,keyCertSign,cRLSign"_s },
        w);
    if (error.isEmpty())
        error = runOpenssl({ u"req"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:P-256"_s, u"-nodes"_s,
                             u"-keyout"_s, u"server.key"_s, u"-out"_s, u"server.csr"_s, u"-subj"_s,
                             u"/O=brenvox devserver/CN=127.0.0.1"_s },
                           w);
    if (error.isEmpty())
        error = runOpenssl({ u"x509"_s, u"-req"_s, u"-in"_s, u"server.csr"_s, u"-CA"_s, u"ca.pem"_s, u"-CAkey"_s,
                             u"ca.key"_s, u"-CAcreateserial"_s, u"-out"_s, u"server.pem"_s, u"-days"_s,
                             QString::number(serverDays), u"-sha256"_s, u"-extfile"_s, u"server.ext"_s },
                           w);
    if (!error.isEmpty())
        return error;
    // openssl 3 writes PKCS#8 keys; Qt reads those as well.
    for (const auto &name : { u"ca.key"_s, u"server.key"_s, u"ca.pem"_s, u"server.pem"_s }) {
        const bool secret = name.endsWith(u".key"_s);
        if (!writeFile(dir + u'/' + name, readFile(w + u'/' + name), secret))
            return u"cannot write "_s + dir + u'/' + name;
    }
    return {};
}

} // namespace

Certificates Certificates::ensure(const QString &dataDir)
{
    Certificates result;
    if (!QDir().mkpath(dataDir)) {
        result.error = u"cannot create the data folder "_s + dataDir;
        return result;
    }
    const QString dir = QDir(dataDir).absolutePath();
    // The data folder is limited to its owner: read, write and enter.
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Two servers starting at once on the same folder must not both create a CA.
    QLockFile lock(dir + u"/.lock"_s);
    // A lock older than 120 seconds counts as stale; another server waits up to 60 seconds for it.
    lock.setStaleLockTime(120000);
    if (!lock.tryLock(60000)) {
        result.error = u"the data folder "_s + dir + u" is locked by another devserver"_s;
        return result;
    }
    result = load(dir);
    if (!result.ok()) {
        const QString error = create(dir);
        if (!error.isEmpty()) {
            result = Certificates();
            result.error = error;
            return result;
        }
        result = load(dir);
        if (!result.ok()) {
            result.error = u"the new certificates in "_s + dir + u" cannot be read"_s;
            return result;
        }
    }
    // ca-file.txt holds the CA's absolute path and a newline. Its write result is not checked.
    writeFile(dir + u"/ca-file.txt"_s, result.caFile.toUtf8() + '\n', false);
    return result;
}

} // namespace brenvox::devserver
