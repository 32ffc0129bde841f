#pragma once

#include "workspace/ViewerWindow.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <functional>
#include <optional>

class QWebEnginePage;

namespace brenvox {

class AlertPresenter;
class BlobReader;
class PageDialogPresenter;
class SystemOpener;
class UserContentController;

// What the workspace is at the moment of asking.
struct WorkspaceState
{
    qint64 generation = 0;
    bool signedIn = false;
    std::optional<QString> tenantOrigin;
};

struct PopupServices
{
    SystemOpener *opener = nullptr;
    AlertPresenter *alerts = nullptr;
    PageDialogPresenter *dialogs = nullptr;
    QList<QSslCertificate> trustedCertificates;
};

// What the workspace opens outside itself: pages of the tenant origin and files the page holds
// as blobs go to viewer windows, other addresses to the desktop. Keeps the open viewers.
class WorkspacePopups : public QObject
{
    Q_OBJECT

public:
    using StateProvider = std::function<WorkspaceState()>;

    // content is the workspace's: blobs are read through its isolated world.
    WorkspacePopups(PopupServices services, UserContentController *content, StateProvider state,
                    QObject *parent = nullptr);
    ~WorkspacePopups() override;

    // An address the workspace page asked to open (the "open" message, window.open, a link to a
    // new window). Nothing opens before there is a tenant origin. Unless the page has already
    // admitted it (a new window), the page's gate decides: a viewer within its limit per second,
    // an address for the desktop only after a click of the user.
    void open(WorkspacePage *workspacePage, const QString &address, bool admitted = false);
    ViewerWindow *showViewer(const ViewerContent &content, QWebEngineProfile *profile, const QString &tenantOrigin);
    // Closes and destroys every viewer at once, so that none keeps the profile alive. A viewer
    // whose page waits inside one of its dialogs has the dialog rejected, is hidden and goes
    // once the dialog has returned; the pages of those are returned (they still use the profile).
    QList<QWebEnginePage *> closeAll();

    QList<ViewerWindow *> viewers() const;
    BlobReader *blobReader() const { return m_blobs; }

Q_SIGNALS:
    void viewerOpened(brenvox::ViewerWindow *viewer);

private:
    void openBlob(QWebEnginePage *workspacePage, const QString &address, const QString &tenantOrigin, qint64 started);
    void blobFailed(qint64 started);
    void openWithSystem(const QUrl &url);

    PopupServices m_services;
    StateProvider m_state;
    BlobReader *m_blobs = nullptr;
    QList<QPointer<ViewerWindow>> m_viewers;
};

} // namespace brenvox
