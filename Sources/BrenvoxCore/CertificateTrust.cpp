/*
 * Decides whether a TLS certificate error may be overridden by checking the peer's chain again
 * with OpenSSL, against a store built only from the given trusted certificates. Qt certificates
 * reach OpenSSL through their DER form. The first chain entry is the leaf, and the rest are
 * offered as untrusted intermediates. The deleter structs let each unique_ptr release its OpenSSL
 * object on every early return.
 */
#include "CertificateTrust.h"

#include <QHostAddress>
#include <memory>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace brenvox {

namespace {

struct X509Free
{
    void operator()(X509 *x) const { X509_free(x); }
};
struct StoreFree
{
    void operator()(X509_STORE *s) const { X509_STORE_free(s); }
};
struct ContextFree
{
    void operator()(X509_STORE_CTX *c) const { X509_STORE_CTX_free(c); }
};
struct StackFree
{
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

std::unique_ptr<X509, X509Free> toX509(const QSslCertificate &certificate)
{
    const auto der = certificate.toDer();
    const auto *data = reinterpret_cast<const unsigned char *>(der.constData());
    // d2i_X509 gives null for DER it cannot parse. Callers skip such a trusted certificate or
    // intermediate, but a leaf that fails to parse rejects the error.
    return std::unique_ptr<X509, X509Free>(d2i_X509(nullptr, &data, der.size()));
}

} // namespace

bool acceptsCertificateError(bool isUnknownAuthority, const QList<QSslCertificate> &chain, const QString &host,
                             const QList<QSslCertificate> &trusted, const QDateTime &now)
{
    if (!isUnknownAuthority || chain.isEmpty() || trusted.isEmpty() || host.isEmpty())
        return false;

    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store)
        return false;
    for (const auto &certificate : trusted) {
        auto x = toX509(certificate);
        // The store takes its own reference, so the unique_ptr still frees this copy at the end of
        // the iteration.
        if (x)
            X509_STORE_add_cert(store.get(), x.get());
    }

    auto leaf = toX509(chain.first());
    std::unique_ptr<STACK_OF(X509), StackFree> intermediates(sk_X509_new_null());
    if (!leaf || !intermediates)
        return false;
    for (qsizetype i = 1; i < chain.size(); ++i) {
        auto x = toX509(chain.at(i));
        // After a successful push the stack owns the certificate and sk_X509_pop_free frees it, so
        // the unique_ptr lets go. After a failed push the unique_ptr keeps it and frees it.
        if (x && sk_X509_push(intermediates.get(), x.get()) > 0)
            x.release();
    }

    // Declared last so it is destroyed first, while the store, leaf and intermediates it points to
    // are still alive.
    std::unique_ptr<X509_STORE_CTX, ContextFree> context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), intermediates.get()) != 1)
        return false;
    auto *param = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(now.toSecsSinceEpoch()));
    // Any certificate of the file may anchor the chain, also an intermediate one.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    const auto hostBytes = host.toUtf8();
    // A string that QHostAddress cannot parse is checked as a DNS name, where a partial wildcard
    // label such as "w*" never matches. An address is checked against the certificate's IP entries
    // instead.
    if (QHostAddress(host).isNull()) {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (X509_VERIFY_PARAM_set1_host(param, hostBytes.constData(), static_cast<size_t>(hostBytes.size())) != 1)
            return false;
    } else if (X509_VERIFY_PARAM_set1_ip_asc(param, hostBytes.constData()) != 1) {
        return false;
    }
    return X509_verify_cert(context.get()) == 1;
}

} // namespace brenvox
