#pragma once

#include "workspace/WorkspacePage.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <memory>
#include <optional>
#include <variant>

class QPrinter;
class QWebEngineProfile;
class QWebEngineView;

namespace brenvox {

class FindBar;
class PageDialogPresenter;
class SystemOpener;
class UserContentController;
class ViewerContentRegistration;

namespace detail {
class FormMethodGuard;
}

// Bytes to show in a viewer, with their type; relative addresses resolve against baseUrl.
struct ViewerData
{
    QByteArray bytes;
    QString mimeType;
    std::optional<QUrl> baseUrl;
};

// What a viewer shows: a page, or bytes read out of the workspace (a blob).
using ViewerContent = std::variant<QUrl, ViewerData>;

struct ViewerServices
{
    QWebEngineProfile *profile = nullptr; // the workspace's: cookies and storage are shared
    SystemOpener *opener = nullptr;
    PageDialogPresenter *dialogs = nullptr; // absent: the engine's own dialogs, Qt's print dialog
    QList<QSslCertificate> trustedCertificates;
};

// A plain window of its own (1000 by 760) for a page of the tenant origin or a file from the
// workspace. No bridge: its pages cannot send native messages. Navigation stays inside the tenant
// origin it was opened with (a POST form may go anywhere over https), everything else goes to
// the desktop. window.print() raises "beforeprint", shows the print dialog and raises
// "afterprint" when it is over. Titled "brenvox", then the page's title. Deletes itself when
// closed.
class ViewerWindow : public QWidget, private WorkspacePageDelegate
{
    Q_OBJECT

public:
    // setContent takes a data address of at most 2 MB; larger content is served by a private
    // scheme instead.
    static constexpr qsizetype kSetContentLimit = 2 * 1024 * 1024;

    ViewerWindow(const ViewerContent &content, const QString &tenantOrigin, ViewerServices services);
    ~ViewerWindow() override;

    QString tenantOrigin() const { return m_tenantOrigin; }
    QWebEngineView *view() const;
    WorkspacePage *page() const { return m_page; }
    // Ctrl+F opens it.
    FindBar *findBar() const { return m_findBar; }
    // The zoom its pages show at (the workspace's when it opened); kept across its navigations.
    void setZoomFactor(qreal factor);

    // True when bytes of this type would fit into a setContent data address.
    static bool fitsSetContent(qsizetype bytes, const QString &mimeType);

Q_SIGNALS:
    // The window is about to close (and then goes away).
    void closing(brenvox::ViewerWindow *viewer);
    // The print dialog was answered and the page told "afterprint"; printed is false when the
    // user cancelled or printing failed.
    void printed(bool printed);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // WorkspacePageDelegate
    bool acceptNavigation(WorkspacePage *page, const QUrl &url, QWebEnginePage::NavigationType type,
                          bool isMainFrame) override;
    void newWindowRequested(WorkspacePage *page, const QUrl &url) override;

    void load(const ViewerContent &content);
    void printPage();
    void printAnswered(bool accepted);
    void printFinished(bool success);
    void afterPrint(bool printed);
    void openWithSystem(const QUrl &url);
    void onLoadFinished(bool ok);

    QString m_tenantOrigin;
    ViewerServices m_services;
    std::unique_ptr<UserContentController> m_content;
    std::unique_ptr<detail::FormMethodGuard> m_formGuard;
    std::unique_ptr<ViewerContentRegistration> m_largeContent;
    QPointer<WorkspacePage> m_page;
    QPointer<QWebEngineView> m_view;
    std::unique_ptr<QPrinter> m_printer;
    FindBar *m_findBar = nullptr;
    qreal m_zoom = 1.0;
    bool m_printing = false;
    bool m_closed = false;
};

} // namespace brenvox
