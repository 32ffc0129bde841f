/*
 * Records every request the server receives and holds the injected faults. record() updates three
 * stores: a counter per "METHOD path", the last request seen for each path, and a time-ordered
 * entry log. Path-count bounds keep the first two from growing without limit, and the log is
 * trimmed by entry count. takeFault() consumes faults per request, while hangs() only inspects
 * them. The counter, fault and log queries share pathMatches(), so "/me", "/restaurant/app-api/me"
 * and "*" behave the same everywhere.
 */
#include "RequestLog.h"

#include "DevServerImpl.h"

#include <QJsonDocument>
#include <algorithm>

namespace brenvox::devserver::detail {

using namespace Qt::StringLiterals;

namespace {

// Enough for a long soak run: a request a second for hours.
constexpr qsizetype maxLogEntries = 50000;

// Only top-level keys of a JSON object are replaced; arrays and nested objects pass through
// unchanged.
QJsonValue redacted(const QJsonValue &value)
{
    static const QStringList secrets
        = { u"password"_s, u"refresh_token"_s, u"access_token"_s, u"code"_s, u"verifier"_s, u"selection_token"_s };
    if (!value.isObject())
        return value;
    QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (secrets.contains(it.key()))
            it.value() = u"<redacted>"_s;
    }
    return object;
}

} // namespace

bool RequestLog::pathMatches(const QString &pattern, const QString &path)
{
    // Pattern "/me" matches both "/me" and "/restaurant/app-api/me". "*" matches anything,
    // including the overflow counter key.
    return pattern == u"*" || path == pattern || (pattern.startsWith(u'/') && path == apiPrefix + pattern);
}

void RequestLog::record(const HttpRequest &request, qint64 ms)
{
    const QString method = QString::fromLatin1(request.method);
    // Paths are the client's choice: past a bound, new ones share one counter.
    QString key = method + u' ' + request.path;
    // Once 1000 distinct keys exist, a new path is counted under "METHOD *" while known keys keep
    // counting.
    if (m_counters.size() >= maxRecordedPaths && !m_counters.contains(key))
        key = method + u" *"_s;
    m_counters[key] += 1;
    QJsonObject info { { u"method"_s, method },
                       { u"path"_s, request.path },
                       { u"query"_s, request.query.toString(QUrl::FullyDecoded) },
                       { u"authorization"_s, request.hasHeader("authorization") },
                       { u"accept"_s, QString::fromLatin1(request.header("accept")) },
                       { u"content-type"_s, QString::fromLatin1(request.header("content-type")) },
                       { u"t"_s, ms } };
    const QJsonDocument body = QJsonDocument::fromJson(request.body);
    // A body that is empty or not JSON is left out of the info; only JSON bodies are stored, after
    // redaction.
    if (!request.body.isEmpty() && !body.isNull())
        info.insert(u"body"_s, redacted(body.isObject() ? QJsonValue(body.object()) : QJsonValue(body.array())));
    // The same bound for the table of last requests.
    if (m_lastRequests.size() >= maxRecordedPaths && !m_lastRequests.contains(request.path))
        m_lastRequests.clear();
    m_lastRequests.insert(request.path, info);
    // Dropping the oldest half at 50000 keeps the log between 25000 and 50000 entries. Only the
    // "listed" array from a JSON object body is kept per entry.
    if (m_entries.size() >= maxLogEntries)
        m_entries.remove(0, maxLogEntries / 2);
    m_entries.append({ ms, method, request.path, body.object().value(u"listed"_s).toArray() });
}

std::optional<Fault> RequestLog::takeFault(const HttpRequest &request)
{
    // Faults are checked in insertion order, and the first one that matches path and method wins.
    for (qsizetype i = 0; i < m_faults.size(); ++i) {
        FaultState &state = m_faults[i];
        if (!pathMatches(state.fault.path, request.path))
            continue;
        if (!state.fault.method.isEmpty() && state.fault.method != request.method)
            continue;
        // Copied before a possible removeAt, which would invalidate the reference. With count 2,
        // the first match leaves 1 and the second removes it. A count of -1 or less is never
        // decremented, so it stays until cleared.
        const Fault fault = state.fault;
        if (state.remaining > 0 && --state.remaining == 0)
            m_faults.removeAt(i);
        return fault;
    }
    return std::nullopt;
}

bool RequestLog::hangs(const QString &path) const
{
    // Unlike takeFault this consumes nothing. It only considers hang faults with no method or with
    // GET.
    return std::any_of(m_faults.cbegin(), m_faults.cend(), [&path](const FaultState &state) {
        return state.fault.kind == Fault::Kind::hang && pathMatches(state.fault.path, path)
            && (state.fault.method.isEmpty() || state.fault.method == "GET");
    });
}

int RequestLog::requestCount(const QString &path, const QByteArray &method) const
{
    int total = 0;
    for (auto it = m_counters.cbegin(); it != m_counters.cend(); ++it) {
        // Keys split at the first space into method and path, so an overflow key "POST *" yields
        // the path "*", which only the pattern "*" matches.
        const qsizetype space = it.key().indexOf(u' ');
        if (!method.isEmpty() && it.key().left(space) != QLatin1StringView(method))
            continue;
        if (pathMatches(path, it.key().mid(space + 1)))
            total += it.value();
    }
    return total;
}

QJsonObject RequestLog::counters() const
{
    QJsonObject o;
    for (auto it = m_counters.cbegin(); it != m_counters.cend(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

void RequestLog::reset()
{
    // Only the counters are reset; the last-request table and the time log keep their entries.
    m_counters.clear();
}

QJsonObject RequestLog::lastRequest(const QString &path) const
{
    const QJsonObject found = m_lastRequests.value(path);
    // A path given without the API prefix falls back to its prefixed form when nothing was
    // recorded under it directly.
    if (!found.isEmpty() || !path.startsWith(u'/'))
        return found;
    return m_lastRequests.value(apiPrefix + path);
}

QJsonArray RequestLog::requestsSince(qint64 sinceMs, const QString &path) const
{
    QJsonArray out;
    for (const Entry &e : m_entries) {
        if (e.ms < sinceMs || (!path.isEmpty() && !pathMatches(path, e.path)))
            continue;
        QJsonObject entry { { u"t"_s, e.ms }, { u"method"_s, e.method }, { u"path"_s, e.path } };
        if (!e.listed.isEmpty())
            entry.insert(u"listed"_s, e.listed);
        out.append(entry);
    }
    return out;
}

} // namespace brenvox::devserver::detail
