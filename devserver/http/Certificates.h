#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace brenvox::devserver {

// The devserver's own certificate authority and its server certificate for 127.0.0.1 and
// localhost, kept in a data folder:
//   ca.pem       the CA certificate (what clients trust through BRENVOX_CA_FILE)
//   ca.key       the CA's private key (0600)
//   server.pem   the server certificate, signed by the CA
//   server.key   its private key (0600)
//   ca-file.txt  the absolute path of ca.pem, for scripts that look it up
// Created with the openssl command on first use, and again when the server certificate is
// missing, unreadable or about to expire.
struct Certificates
{
    QString caFile;
    QList<QSslCertificate> caCertificates;
    QSslCertificate serverCertificate;
    QSslKey serverKey;
    QString error;

    bool ok() const { return error.isEmpty(); }

    static Certificates ensure(const QString &dataDir);
};

} // namespace brenvox::devserver
