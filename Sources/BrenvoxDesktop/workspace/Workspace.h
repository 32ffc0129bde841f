#pragma once

#include "Bridge.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QWidget>
#include <array>
#include <chrono>
#include <optional>

namespace brenvox {

class AlertPresenter;
class DownloadHandler;
class LauncherBadge;
class NetworkMonitor;
class PageDialogPresenter;
class Session;
class SystemOpener;
class WebProfiles;
class WorkspaceNotifier;

// What covers the workspace web view.
struct Overlay
{
    enum class Kind { none, error, offline };
    Kind kind = Kind::none;
    QString text; // the message under an error overlay's title

    static Overlay none() { return {}; }
    static Overlay offline() { return { Kind::offline, {} }; }
    static Overlay error(QString text) { return { Kind::error, std::move(text) }; }
    bool isError() const { return kind == Kind::error; }
    friend bool operator==(const Overlay &, const Overlay &) = default;
};

// The window-modal panels over the workspace.
enum class Sheet { settings, stores };

struct WorkspaceTiming
{
    std::chrono::milliseconds readyTimeout = std::chrono::seconds(20);
    // The last entry repeats for every further retry.
    std::array<std::chrono::milliseconds, 4> retryDelays
        = { std::chrono::seconds(5), std::chrono::seconds(15), std::chrono::seconds(30), std::chrono::seconds(60) };
};

// What the workspace works with. Everything but the timing must outlive it.
struct WorkspaceServices
{
    Session *session = nullptr;
    WorkspaceNotifier *notifier = nullptr;
    WebProfiles *profiles = nullptr;
    SystemOpener *opener = nullptr;
    LauncherBadge *badge = nullptr;
    AlertPresenter *alerts = nullptr;
    NetworkMonitor *network = nullptr; // absent: reachability is never known
    QList<QSslCertificate> trustedCertificates; // the extra CA file for the web views
    DownloadHandler *downloads = nullptr; // absent: every download is cancelled (a DownloadSaver)
    PageDialogPresenter *dialogs = nullptr; // absent: the engine's own alert, confirm and file dialogs
};

// The find bar over a web view, as its host drives it: a child of the host, anchored to the
// host's top right corner, hidden until opened.
class FindPanel : public QWidget
{
public:
    using QWidget::QWidget;

    // Shows the bar with its field focused.
    virtual void open() = 0;
    // Hides the bar, clears the highlight and gives the focus back to the page.
    virtual void close() = 0;
    bool isOpen() const { return isVisible(); }
    // Where its top edge goes in the host.
    virtual void setTop(int y) = 0;
};

// The workspace as the shell and the screens see it: the one web view of the signed-in screen,
// what covers it, the sheet over it, and the requests that steer its page. Nothing here needs the
// web engine's headers.
class Workspace : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(int badgeCount READ badgeCount NOTIFY badgeCountChanged)

public:
    using QObject::QObject;

    // Signed in or not, the page of the current load reported ready.
    virtual bool ready() const = 0;
    virtual Overlay overlay() const = 0;
    // When an error overlay's automatic retry comes.
    virtual std::optional<QDateTime> retryAt() const = 0;
    virtual std::optional<Sheet> sheet() const = 0;
    // Ignored while signed out.
    virtual void setSheet(std::optional<Sheet> sheet) = 0;
    virtual int badgeCount() const = 0;
    // The Go menu's entries, as the page gave them.
    virtual QList<NavEntry> navItems() const = 0;

    // The web view, created on first use (the web engine starts with it). Its owner is the
    // workspace until a screen takes it as a child; a screen hands it back (no parent) when it goes.
    virtual QWidget *widget() const = 0;
    virtual bool hasView() const = 0;
    // Makes the web view now, when nothing else would yet: the engine's start takes a while on the
    // main thread, better spent while a request is on its way than before it leaves.
    virtual void prepareView() = 0;
    // A find bar for the web view, a child of `host` anchored to its top right corner.
    virtual FindPanel *createFindBar(QWidget *host) const = 0;

    virtual void start() = 0;
    // A sign-out: the page goes blank on a fresh profile.
    virtual void reset() = 0;
    virtual void reloadWorkspace() = 0;

    // Never throws.
    virtual QCoro::Task<> switchStore(qint64 storeId, std::optional<QString> returnPath) = 0;
    virtual void openTarget(std::optional<qint64> storeId, const QString &path, std::optional<qint64> notificationId)
        = 0;
    virtual void navigate(const QString &path) = 0;
    virtual void openPalette() = 0;
    virtual void sendWindowState() = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    // Whether the page's history has a page of the workspace behind (ahead of) the current one;
    // false without a view (asking never creates it).
    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;
    // The zoom of the page, kept for every page and document the view shows from now on (the
    // engine starts each at 100 %) and given to the viewers opened from now on.
    virtual void setZoomFactor(double factor) = 0;
    // The app link to where the page is now; absent off the workspace.
    virtual std::optional<QString> currentLink() const = 0;

Q_SIGNALS:
    void readyChanged(bool ready);
    void overlayChanged(const brenvox::Overlay &overlay);
    void retryAtChanged();
    void sheetChanged();
    void badgeCountChanged(int count);
    void navItemsChanged();
    // The web view exists from now on.
    void viewCreated();
    // The view's address changed (a load, the history, a change inside the page).
    void urlChanged();
    // The page asks for what a double-click on a title bar does to its window.
    void windowZoomRequested();
};

} // namespace brenvox

Q_DECLARE_METATYPE(brenvox::Overlay)
