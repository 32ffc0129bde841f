#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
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

// `base` with the certificates trusted in addition to the system's roots (for the API client's
// requests). Verification settings are left as they are.
QSslConfiguration withAdditionalCaCertificates(QSslConfiguration base, const QList<QSslCertificate> &certificates);

} // namespace brenvox
