#pragma once

#include <QDateTime>
#include <QList>
#include <QSslCertificate>
#include <QString>

namespace brenvox {

// Whether a connection (a web view's or one of our own requests) may go past a certificate error.
// Only an unknown-authority error is ever accepted, and only when the chain verifies (signatures,
// validity at now, server purpose, the host name or IP address) up to one of the trusted
// certificates (the extra CA file). Every other error, an empty trust list or an empty chain is
// rejected.
bool acceptsCertificateError(bool isUnknownAuthority, const QList<QSslCertificate> &chain, const QString &host,
                             const QList<QSslCertificate> &trusted, const QDateTime &now);

} // namespace brenvox
