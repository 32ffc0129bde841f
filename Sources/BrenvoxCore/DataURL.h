#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace brenvox {

struct DataURL
{
    QByteArray data;
    QString mimeType; // as written, without parameters; "application/octet-stream" when none

    bool operator==(const DataURL &) const = default;
};

// A Base64 "data:" address; percent-encoded payloads and any non-alphabet character (white
// space included) are refused.
std::optional<DataURL> decodeDataURL(const QString &url);

} // namespace brenvox
