/*
 * Loads extra trusted CA certificates from a PEM file and applies them to TLS in two ways.
 * loadCaFile checks existence, kind and size before reading and parsing, and sets error at the
 * first failure; loadCaFileFromEnvironment takes the path from the variable.
 * withAdditionalCaCertificates merges the system roots and the extra certificates into a
 * configuration. SslTrust keeps a shared State holding either an exact configuration or the extra
 * certificates: configuration returns the exact one or Qt's default, and watch hooks a reply's
 * sslErrors so a chain is accepted only when every error is an unknown-authority error and
 * acceptsCertificateError agrees.
 */
#include "CaFile.h"

#include "CertificateTrust.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {
// A CA bundle is small; anything larger is not what the variable is meant for.
constexpr qint64 maxCaFileSize = 4 * 1024 * 1024;
} // namespace

CaFileResult loadCaFile(const QString &path)
{
    CaFileResult result;
    const QFileInfo info(path);
    // An empty path is reported as a missing file.
    if (path.isEmpty() || !info.exists()) {
        result.error = u"憑證檔 %1 不存在。"_s.arg(path);
        return result;
    }
    // A directory or other non-regular entry is rejected before any attempt to open it.
    if (!info.isFile()) {
        result.error = u"憑證檔 %1 不是一般檔案。"_s.arg(path);
        return result;
    }
    // The size is checked from the file's metadata before anything is read.
    if (info.size() > maxCaFileSize) {
        result.error = u"憑證檔 %1 過大，不是憑證檔。"_s.arg(path);
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = u"無法讀取憑證檔 %1：%2"_s.arg(path, file.errorString());
        return result;
    }
    const QByteArray pem = file.readAll();
    // The read can fail partway, so the error is checked after readAll rather than relying on the
    // data returned.
    if (file.error() != QFileDevice::NoError) {
        result.error = u"無法讀取憑證檔 %1：%2"_s.arg(path, file.errorString());
        return result;
    }
    const QList<QSslCertificate> parsed = QSslCertificate::fromData(pem, QSsl::Pem);
    // Null certificates are dropped, so a file with no usable PEM block ends with an empty list
    // and the error below.
    for (const QSslCertificate &certificate : parsed) {
        if (!certificate.isNull())
            result.certificates.append(certificate);
    }
    if (result.certificates.isEmpty())
        result.error = u"憑證檔 %1 中沒有任何 PEM 憑證。"_s.arg(path);
    return result;
}

std::optional<CaFileResult> loadCaFileFromEnvironment()
{
    const QString path = qEnvironmentVariable(caFileVariable);
    // A variable that is set but empty counts as unset.
    if (path.isEmpty())
        return std::nullopt;
    return loadCaFile(path);
}

namespace {

// Read once per process: every later configuration reuses the list.
const QList<QSslCertificate> &systemCaCertificates()
{
    static const QList<QSslCertificate> certificates = QSslConfiguration::systemCaCertificates();
    return certificates;
}

// The errors of a chain that ends at an authority the system does not know.
bool isUnknownAuthority(QSslError::SslError error)
{
    switch (error) {
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::CertificateUntrusted:
        return true;
    default:
        return false;
    }
}

} // namespace

QSslConfiguration withAdditionalCaCertificates(QSslConfiguration base, const QList<QSslCertificate> &certificates)
{
    // An explicit list turns off Qt's on-demand loading of the system roots, so they are listed
    // explicitly next to ours.
    QList<QSslCertificate> trusted = base.caCertificates();
    for (const QSslCertificate &certificate : systemCaCertificates()) {
        // The contains checks keep each certificate once; the order is base's certificates first,
        // then the system roots, then ours.
        if (!trusted.contains(certificate))
            trusted.append(certificate);
    }
    for (const QSslCertificate &certificate : certificates) {
        if (!trusted.contains(certificate))
            trusted.append(certificate);
    }
    base.setCaCertificates(trusted);
    return base;
}

struct SslTrust::State
{
    QList<QSslCertificate> additional;
    std::optional<QSslConfiguration> exact;
};

SslTrust::SslTrust(const QSslConfiguration &configuration)
    : m_state(std::make_shared<State>(State { {}, configuration }))
{
}

SslTrust SslTrust::withAdditionalCaCertificates(QList<QSslCertificate> certificates)
{
    SslTrust trust;
    // Even an empty list gives a non-null state, so the trust tests true, but watch then connects
    // nothing.
    trust.m_state = std::make_shared<State>(State { std::move(certificates), std::nullopt });
    return trust;
}

QSslConfiguration SslTrust::configuration() const
{
    // A default-constructed or reset trust has no state and gets Qt's default configuration.
    if (m_state && m_state->exact)
        return *m_state->exact;
    return QSslConfiguration::defaultConfiguration();
}

void SslTrust::watch(QNetworkReply *reply) const
{
    // With no extra certificates nothing is connected, and TLS errors get Qt's normal handling.
    if (!reply || !m_state || m_state->additional.isEmpty())
        return;
    // The reply is the connection's context, so the handler is removed along with the reply. The
    // certificate list is captured by value, so the handler does not depend on this SslTrust
    // staying alive.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     [reply, trusted = m_state->additional](const QList<QSslError> &errors) {
                         // An empty error list, or any other kind of error such as an expired
                         // certificate or a host name mismatch, makes this false.
                         const bool unknownAuthority = !errors.isEmpty()
                             && std::all_of(errors.cbegin(), errors.cend(),
                                            [](const QSslError &e) { return isUnknownAuthority(e.error()); });
                         // The chain is the one the server sent in this handshake.
                         const QList<QSslCertificate> chain = reply->sslConfiguration().peerCertificateChain();
                         // Only the errors of this handshake are ignored.
                         if (acceptsCertificateError(unknownAuthority, chain, reply->url().host(), trusted,
                                                     QDateTime::currentDateTimeUtc()))
                             reply->ignoreSslErrors(errors);
                     });
}

} // namespace brenvox
