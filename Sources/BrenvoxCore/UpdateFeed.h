#pragma once

#include <QMetaType>
#include <QString>
#include <QUrl>
#include <optional>

namespace brenvox {

// What one check found.
struct UpdateReport
{
    enum class Kind {
        upToDate, // the feed's version is not newer than ours
        available, // a newer version: its version, build, notes and https download page
        failed, // no usable answer; `message` says why in one sentence
    };
    Kind kind = Kind::failed;
    QString version;
    QString build;
    QString notes;
    QUrl downloadUrl;
    QString message;
};

// The feed's answer, parsed: {"version": "1.4.0", "build": "52", "url": "https://…", "notes": "…"}.
// "build" may also be a whole number and may be absent; "notes" may be absent.
struct UpdateFeedEntry
{
    QString version;
    QString build;
    QUrl url;
    QString notes;

    // Absent for anything else: not JSON, a missing or malformed version, a download address
    // that is not https (an update is never fetched over a channel anyone may rewrite).
    static std::optional<UpdateFeedEntry> parse(const QByteArray &json);
};

// Part-wise numeric comparison of dotted versions ("1.10" > "1.9", "1.4" == "1.4.0"): negative,
// zero or positive. Absent when either is not digits separated by dots.
std::optional<int> compareVersions(const QString &a, const QString &b);

// What the feed's entry means for the build `version` (`build`): available when its version is
// newer, or the same version with a newer build number; up to date otherwise.
UpdateReport updateReport(const UpdateFeedEntry &entry, const QString &version, const QString &build);

// An address the update check may fetch or open: https with a host.
bool isHttpsAddress(const QUrl &url);

} // namespace brenvox

Q_DECLARE_METATYPE(brenvox::UpdateReport)
