#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace brenvox {

// A deep link: open `path` (a safe path, possibly with a query) in store `storeId` (at least 1).
// Both absent: just bring the application to the front.
struct AppLink
{
    std::optional<QString> path;
    std::optional<qint64> storeId;

    bool operator==(const AppLink &) const = default;
};

// "brenvox:", "brenvox://" or "brenvox:///" alone, or "brenvox://open?path=…&store=…"; anything
// else is no app link.
std::optional<AppLink> parseAppLink(const QUrl &url);

// "brenvox://open?path=…[&store=…]", the values percent-encoded with upper-case hex digits.
QString appLinkURL(const QString &path, std::optional<qint64> storeId);

// The workspace path of a page: what follows its "app" segment, with the query when non-empty;
// absent when the page is not part of the single-page application.
std::optional<QString> spaPath(const QString &pagePath, const std::optional<QString> &query);

} // namespace brenvox
