#pragma once

#include <QString>
#include <QStringView>

class QObject;

namespace brenvox {

// Makes the installed brenvox the desktop's handler of brenvox:// and brenvox-desktop:// links.
// Returns at once: the xdg-mime calls run in the background and their results are ignored. Does
// nothing from the build tree, when already the handler, or when xdg-mime is not installed.
void claimUrlSchemesIfInstalled();

namespace detail {

// The desktop entry that the install rules put into share/applications.
inline constexpr QStringView desktopEntryName = u"app.brenvox.Brenvox.desktop";

// True when the executable sits in a prefix's bin/ next to that prefix's installed desktop entry.
// A build tree has neither, so a developer's build never takes the schemes from an installed copy.
bool runsInstalled(const QString &executablePath);

// Whether to make our entry the scheme's default, given where we run and the desktop entry that
// the desktop opens the scheme with now (empty when there is none or xdg-mime could not tell).
bool shouldClaim(bool installed, QStringView currentHandler);

// The work of claimUrlSchemesIfInstalled() with its inputs given; the processes live under owner.
// Answers whether it started asking (false: nothing will happen).
bool claimUrlSchemes(const QString &executablePath, const QString &xdgMime, QObject *owner);

} // namespace detail

} // namespace brenvox
