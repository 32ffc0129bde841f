#pragma once

#include <QList>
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

// A TLS configuration for our own requests that is built when a request first needs it. Trusting
// an extra CA means listing the system's roots, and reading them parses every file of the store:
// a cost a start must not pay before its first window, nor again for every part that asks. Unset
// (the default) means Qt's default configuration; copies share what was built. One thread only.
class LazySslConfiguration
{
public:
    LazySslConfiguration() = default;
    // Exactly this configuration.
    // Implicit on purpose: a ready configuration goes wherever a lazy one is asked for.
    LazySslConfiguration(const QSslConfiguration &configuration);
    // The system's roots and `certificates`; the system's roots alone when `certificates` is empty.
    static LazySslConfiguration withAdditionalCaCertificates(QList<QSslCertificate> certificates);

    explicit operator bool() const { return m_state != nullptr; }
    void reset() { m_state.reset(); }
    // Builds the configuration on the first call. Unset: Qt's default configuration.
    QSslConfiguration get() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace brenvox
