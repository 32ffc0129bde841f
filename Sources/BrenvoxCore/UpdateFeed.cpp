/*
 * Parses the update feed's JSON into an entry and decides what it means for the running build.
 * parse accepts only the expected shape. It checks the version's format through compareVersions
 * and the download address through isHttpsAddress. updateReport orders the entry's version against
 * the running one and falls back to build numbers on a tie. Only an order above zero yields an
 * available report carrying the download address.
 */
#include "UpdateFeed.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {

bool isDigits(const QString &text)
{
    // Only ASCII 0–9 count, and an empty string fails, so "1..2" splits into an empty part and is
    // rejected.
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

bool isHttpsAddress(const QUrl &url)
{
    // A valid https address without a host, such as "https:", still fails.
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty();
}

std::optional<int> compareVersions(const QString &a, const QString &b)
{
    const QStringList left = a.split(u'.');
    const QStringList right = b.split(u'.');
    for (const QStringList *parts : { &left, &right }) {
        // Both sides must be all-digit parts; "v1.4" or an empty string (one empty part) gives no
        // ordering at all.
        if (!std::all_of(parts->cbegin(), parts->cend(), isDigits))
            return std::nullopt;
    }
    // The shorter list is padded with "0", so "1.4" against "1.4.0" ends with "0" against "0" and
    // compares equal.
    const qsizetype n = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < n; ++i) {
        // Compared as digit strings, so no part is too long to compare.
        QString l = i < left.size() ? left[i] : u"0"_s;
        QString r = i < right.size() ? right[i] : u"0"_s;
        // Leading zeros are stripped but one digit stays: "007" becomes "7" and "000" becomes "0".
        while (l.size() > 1 && l.startsWith(u'0'))
            l.remove(0, 1);
        while (r.size() > 1 && r.startsWith(u'0'))
            r.remove(0, 1);
        // Without leading zeros the longer digit string is the bigger number: "10" against "9"
        // gives 1.
        if (l.size() != r.size())
            return l.size() < r.size() ? -1 : 1;
        // At equal length, character order matches numeric order for digits; the result is
        // narrowed to -1 or 1.
        if (const int c = l.compare(r); c != 0)
            return c < 0 ? -1 : 1;
    }
    return 0;
}

std::optional<UpdateFeedEntry> UpdateFeedEntry::parse(const QByteArray &json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    UpdateFeedEntry entry;
    const QJsonValue version = object.value(u"version"_s);
    // The comparison with "0" serves only as a format check: optional's truth is presence, so "0"
    // itself (result 0) passes while "1.x" fails.
    if (!version.isString() || !compareVersions(version.toString(), u"0"_s))
        return std::nullopt;
    entry.version = version.toString();

    const QJsonValue build = object.value(u"build"_s);
    // A digit string is kept as is. A JSON number must be whole and non-negative: 52 becomes "52",
    // while 52.5 and -1 are rejected. Absent or null leaves build empty, and any other type
    // rejects the entry.
    if (build.isString() && isDigits(build.toString()))
        entry.build = build.toString();
    else if (build.isDouble() && build.toDouble() >= 0 && build.toDouble() == double(build.toInteger()))
        entry.build = QString::number(build.toInteger());
    else if (!build.isUndefined() && !build.isNull())
        return std::nullopt;

    const QJsonValue url = object.value(u"url"_s);
    if (!url.isString())
        return std::nullopt;
    // In strict mode a malformed address is invalid and is then refused by isHttpsAddress.
    entry.url = QUrl(url.toString(), QUrl::StrictMode);
    if (!isHttpsAddress(entry.url))
        return std::nullopt;

    // Notes may be a string, absent or null; any other type rejects the whole entry.
    const QJsonValue notes = object.value(u"notes"_s);
    if (notes.isString())
        entry.notes = notes.toString();
    else if (!notes.isUndefined() && !notes.isNull())
        return std::nullopt;
    return entry;
}

UpdateReport updateReport(const UpdateFeedEntry &entry, const QString &version, const QString &build)
{
    UpdateReport report;
    report.kind = UpdateReport::Kind::upToDate;
    report.version = entry.version;
    report.build = entry.build;
    report.notes = entry.notes;
    // An unparseable running version counts as equal. For example, entry 1.4.0 build 53 against
    // running 1.4 build 52 gives 0, then the build comparison gives 1, so the report is available.
    int order = compareVersions(entry.version, version).value_or(0);
    // The same version built again counts as newer only by its build number.
    if (order == 0 && !entry.build.isEmpty() && isDigits(build))
        order = compareVersions(entry.build, build).value_or(0);
    // Version, build and notes are filled either way; only a newer entry gets the download
    // address.
    if (order > 0) {
        report.kind = UpdateReport::Kind::available;
        report.downloadUrl = entry.url;
    }
    return report;
}

} // namespace brenvox
