#pragma once

#include "DevServer.h"
#include "HttpConnection.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <optional>

namespace brenvox::devserver::detail {

// What the server was asked, and the faults it answers with: per-path counters, the last request
// of each path, a bounded log of request times, and the injected faults. No accounts and no pages.
class RequestLog
{
public:
    // Counts and logs a request that arrived at `ms` (wall clock, milliseconds since the epoch).
    void record(const HttpRequest &request, qint64 ms);
    // The fault that applies to this request, used up by one.
    std::optional<Fault> takeFault(const HttpRequest &request);

    // Whether a hang is injected for GET requests of this path; an open push channel then falls
    // silent too, as a hung server's would.
    bool hangs(const QString &path) const;

    void injectFault(const Fault &fault) { m_faults.append({ fault, fault.count }); }
    void clearFaults() { m_faults.clear(); }
    qsizetype faultCount() const { return m_faults.size(); }

    int requestCount(const QString &path, const QByteArray &method) const;
    QJsonObject counters() const;
    void reset();
    QJsonObject lastRequest(const QString &path) const;
    // {"t", "method", "path"} of the logged requests at or after `sinceMs`, oldest first;
    // with a path, only those that match it. A request whose JSON body had a "listed" array (a
    // page telling what it shows) has it as "listed" too.
    QJsonArray requestsSince(qint64 sinceMs, const QString &path) const;

    // A full path, an API path ("/me" also matches under the API base), or "*" for every path.
    static bool pathMatches(const QString &pattern, const QString &path);

private:
    struct FaultState
    {
        Fault fault;
        int remaining = 0;
    };
    struct Entry
    {
        qint64 ms = 0;
        QString method;
        QString path;
        QJsonArray listed;
    };
    QList<FaultState> m_faults;
    QMap<QString, int> m_counters;
    QHash<QString, QJsonObject> m_lastRequests;
    QList<Entry> m_entries; // oldest first, bounded
};

} // namespace brenvox::devserver::detail
