#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

namespace brenvox {

// The error value of server access: the HTTP status (0 when no answer was obtained),
// one sentence for the user, and a machine-readable reason when one is known.
class APIError : public std::exception
{
public:
    APIError(qint64 status, QString message, std::optional<QString> code = std::nullopt)
        : status(status), message(std::move(message)), code(std::move(code)), m_utf8(this->message.toUtf8())
    {
    }

    const char *what() const noexcept override { return m_utf8.constData(); }

    qint64 status;
    QString message;
    std::optional<QString> code;

private:
    QByteArray m_utf8;
};

// A received record that could not be decoded; names the missing or mistyped key.
class DecodingError : public std::exception
{
public:
    explicit DecodingError(QString key, QString reason = {})
        : key(std::move(key)), reason(std::move(reason)),
          m_utf8((this->reason.isEmpty() ? this->key : this->key + QStringLiteral(": ") + this->reason).toUtf8())
    {
    }

    const char *what() const noexcept override { return m_utf8.constData(); }

    QString key;
    QString reason;

private:
    QByteArray m_utf8;
};

} // namespace brenvox
