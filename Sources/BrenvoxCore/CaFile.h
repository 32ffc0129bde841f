#pragma once

#include <QList>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <memory>
#include <optional>

namespace brenvox {

// The certificates of an extra trusted CA file (PEM), or why the file cannot be used.
struct CaFileResult
{
    QList<QSslCertificate> certificates;
    // Empty when the file was usable; otherwise one sentence naming the file and the problem.
    QString error;

    bool ok() const { return error.isEmpty(); }
};

// Name of the environment variable that points at an extra trusted CA file.
inline constexpr char caFileVariable[] = "BRENVOX_CA_FILE";

// Reads every PEM certificate of the file. A missing or unreadable file, or one without a single
// valid certificate, is an error: a half-read trust list must never be used silently.
CaFileResult loadCaFile(const QString &path);

// The file named by BRENVOX_CA_FILE, loaded; absent when the variable is unset or empty.
std::optional<CaFileResult> loadCaFileFromEnvironment();

// `base` with the certificates trusted in addition to the system's roots (for the API client's
// requests). Verification settings are left as they are.
QSslConfiguration withAdditionalCaCertificates(QSslConfiguration base, const QList<QSslCertificate> &certificates);

// The TLS trust of our own requests. With extra certificates (the extra CA file) a request keeps
// Qt's default configuration, whose system roots load on demand, and goes past an unknown
// authority only when the server's chain verifies up to one of the extra certificates
// (acceptsCertificateError). Listing every system root next to ours instead would parse every file
// of the store, a few hundred milliseconds of a start. Unset (the default) means Qt's default
// configuration; a given configuration is used exactly as it is.
class SslTrust
{
public:
    SslTrust() = default;
    // Exactly this configuration.
    // Implicit on purpose: a ready configuration goes wherever a trust is asked for.
    SslTrust(const QSslConfiguration &configuration);
    // The system's roots and `certificates`; the system's roots alone when `certificates` is empty.
    static SslTrust withAdditionalCaCertificates(QList<QSslCertificate> certificates);

    explicit operator bool() const { return m_state != nullptr; }
    void reset() { m_state.reset(); }
    // The configuration for a request.
    QSslConfiguration configuration() const;
    // Lets `reply` accept a chain that verifies up to the extra certificates. Call it right after the
    // request is made, before the event loop runs.
    void watch(QNetworkReply *reply) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace brenvox
