#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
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

// Adds the certificates to the process-wide default TLS configuration, next to the system's own
// roots. Every QNetworkRequest made afterwards trusts them; verification stays on.
void trustAdditionalCertificates(const QList<QSslCertificate> &certificates);

} // namespace brenvox
