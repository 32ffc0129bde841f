// The shell's stand-in for the workspace module: nothing is loaded before something needs the
// workspace, a start waits for the first paint, a reset asked for before the workspace exists is
// its first step, and a module that cannot be loaded ends on an error overlay, never a crash.

#include "shell/WorkspaceHost.h"
#include "shell/WorkspaceModuleLoader.h"
#include "workspace/DownloadList.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace brenvox;

namespace {

// Records what reaches the module's workspace, in order.
class RecordingWorkspace : public Workspace
{
public:
    QStringList calls;
    bool isReady = false;
    QWidget view;

    bool ready() const override { return isReady; }
    Overlay overlay() const override { return Overlay::none(); }
    std::optional<QDateTime> retryAt() const override { return std::nullopt; }
    std::optional<Sheet> sheet() const override { return std::nullopt; }
    void setSheet(std::optional<Sheet>) override { calls << u"setSheet"_s; }
    int badgeCount() const override { return 3; }
    QList<NavEntry> navItems() const override { return {}; }
    QWidget *widget() const override { return const_cast<QWidget *>(&view); }
    bool hasView() const override { return true; }
    void prepareView() override { calls << u"prepareView"_s; }
    FindPanel *createFindBar(QWidget *) const override { return nullptr; }
    void start() override { calls << u"start"_s; }
    void reset() override { calls << u"reset"_s; }
    void reloadWorkspace() override { calls << u"reload"_s; }
    QCoro::Task<> switchStore(qint64, std::optional<QString>) override { co_return; }
    void openTarget(std::optional<qint64>, const QString &path, std::optional<qint64>) override
    {
        calls << u"open "_s + path;
    }
    void navigate(const QString &) override { }
    void openPalette() override { }
    void sendWindowState() override { }
    void goBack() override { }
    void goForward() override { }
    bool canGoBack() const override { return true; }
    bool canGoForward() const override { return false; }
    void setZoomFactor(double factor) override { calls << u"zoom %1"_s.arg(factor); }
    std::optional<QString> currentLink() const override { return u"brenvox://open?path=/"_s; }
};

class NoDownloads : public DownloadList
{
public:
    QList<DownloadStatus> running() const override { return {}; }
    QStringList recent() const override { return {}; }
    void clearRecent() override { }
    void reveal(const QString &) override { }
};

class RecordingParts : public WorkspaceParts
{
public:
    explicit RecordingParts(RecordingWorkspace **made) { *made = &m_workspace; }
    Workspace *workspace() const override { return const_cast<RecordingWorkspace *>(&m_workspace); }
    DownloadList *downloads() const override { return const_cast<NoDownloads *>(&m_downloads); }
    WebProfiles *profiles() const override { return nullptr; }

private:
    RecordingWorkspace m_workspace;
    NoDownloads m_downloads;
};

class RecordingModule : public WorkspaceModule
{
public:
    RecordingWorkspace *made = nullptr;
    void registerUrlSchemes() override { }
    std::unique_ptr<WorkspaceParts> create(const WorkspaceModuleOptions &) override
    {
        return std::make_unique<RecordingParts>(&made);
    }
    bool editWebView(QWidget *, PageEdit) override { return false; }
};

// A module source that counts its calls and fails while `missing` is set.
struct Source
{
    RecordingModule module;
    int loads = 0;
    bool missing = false;

    WorkspaceHost::ModuleSource function()
    {
        return [this](QString *error) -> WorkspaceModule * {
            ++loads;
            if (missing) {
                *error = u"brenvox-workspace.so: no such file"_s;
                return nullptr;
            }
            return &module;
        };
    }
};

} // namespace

class tst_WorkspaceHost : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nothingLoadsUntilNeeded();
    void heldStartWaitsForRelease();
    void earlierResetAndZoomComeFirst();
    void signalsAndAnswersComeFromTheModule();
    void missingModuleShowsAnErrorAndRetries();
    void webContentProbeComesFromItsLibrary();
};

void tst_WorkspaceHost::nothingLoadsUntilNeeded()
{
    Source source;
    WorkspaceHost host(source.function(), {});
    // What the screens and menus ask of a workspace that does not exist yet.
    QVERIFY(!host.ready());
    QVERIFY(!host.hasView());
    QVERIFY(!host.canGoBack());
    QVERIFY(!host.currentLink());
    QCOMPARE(host.badgeCount(), 0);
    QCOMPARE(host.overlay(), Overlay::none());
    host.goBack();
    host.sendWindowState();
    host.setSheet(std::nullopt);
    host.setZoomFactor(1.1);
    QCOMPARE(source.loads, 0);
    QVERIFY(!host.parts());

    // The view is a need: the workspace is made for it.
    QSignalSpy made(&host, &WorkspaceHost::partsCreated);
    QVERIFY(host.widget());
    QCOMPARE(made.size(), 1);
    QCOMPARE(source.loads, 1);
    QVERIFY(host.parts());
}

void tst_WorkspaceHost::heldStartWaitsForRelease()
{
    Source source;
    WorkspaceHost host(source.function(), {});
    host.hold();
    host.start();
    QCOMPARE(source.loads, 0);
    host.release();
    QCOMPARE(source.loads, 1);
    QCOMPARE(source.module.made->calls, QStringList { u"start"_s });

    // A sign-out before the release drops the waiting start.
    Source other;
    WorkspaceHost signedOut(other.function(), {});
    signedOut.hold();
    signedOut.start();
    signedOut.reset();
    signedOut.release();
    QCOMPARE(other.loads, 0);
}

void tst_WorkspaceHost::earlierResetAndZoomComeFirst()
{
    Source source;
    WorkspaceHost host(source.function(), {});
    // A start without a stored sign-in: whoever used the profile before loses its data before
    // the next user's page loads.
    host.reset();
    host.setZoomFactor(1.25);
    QCOMPARE(source.loads, 0);
    host.openTarget(7, u"/orders/1"_s, std::nullopt);
    QCOMPARE(source.module.made->calls, (QStringList { u"zoom 1.25"_s, u"reset"_s, u"open /orders/1"_s }));
    // Once made, everything goes straight on.
    host.reset();
    host.start();
    QCOMPARE(source.module.made->calls.mid(3), (QStringList { u"reset"_s, u"start"_s }));
    QCOMPARE(source.loads, 1);
}

void tst_WorkspaceHost::signalsAndAnswersComeFromTheModule()
{
    Source source;
    WorkspaceHost host(source.function(), {});
    QVERIFY(host.ensureParts());
    RecordingWorkspace *made = source.module.made;
    QSignalSpy ready(&host, &Workspace::readyChanged);
    QSignalSpy url(&host, &Workspace::urlChanged);
    made->isReady = true;
    Q_EMIT made->readyChanged(true);
    Q_EMIT made->urlChanged();
    QCOMPARE(ready.size(), 1);
    QCOMPARE(url.size(), 1);
    QVERIFY(host.ready());
    QCOMPARE(host.badgeCount(), 3);
    QVERIFY(host.canGoBack());
    QVERIFY(!host.canGoForward());
    QCOMPARE(host.currentLink(), u"brenvox://open?path=/"_s);
    QCOMPARE(host.widget(), &made->view);
}

void tst_WorkspaceHost::missingModuleShowsAnErrorAndRetries()
{
    Source source;
    source.missing = true;
    WorkspaceHost host(source.function(), {});
    QSignalSpy overlay(&host, &Workspace::overlayChanged);
    QTest::ignoreMessage(QtWarningMsg, "cannot load the workspace module: brenvox-workspace.so: no such file");
    host.start();
    QCOMPARE(overlay.size(), 1);
    QCOMPARE(host.overlay(), Overlay::error(u"無法載入工作區元件。"_s));
    // The screens still get what they ask for, and nothing is tried again behind the user's back.
    QVERIFY(!host.widget());
    QWidget screen;
    FindPanel *find = host.createFindBar(&screen);
    QVERIFY(find);
    QVERIFY(!find->isOpen());
    find->open();
    host.openTarget(1, u"/orders/1"_s, std::nullopt);
    // Signed out (no session here): no sheet.
    host.setSheet(Sheet::settings);
    QVERIFY(!host.sheet());
    QCOMPARE(source.loads, 1);

    // The overlay's retry tries again; with the module back the workspace starts.
    source.missing = false;
    host.reloadWorkspace();
    QCOMPARE(source.loads, 2);
    QCOMPARE(host.overlay(), Overlay::none());
    QCOMPARE(source.module.made->calls, QStringList { u"start"_s });
}

void tst_WorkspaceHost::webContentProbeComesFromItsLibrary()
{
    // The executable links no Qt Quick; the probe's library brings it, with the probe.
    QWidget window;
    QWidget *probe
        = WorkspaceModuleLoader::createWebContentProbe(&window, QString::fromUtf8(BRENVOX_WEB_CONTENT_PROBE_FILE));
    QVERIFY(probe);
    QCOMPARE(probe->parentWidget(), &window);
    QVERIFY(probe->inherits("QQuickWidget"));
}

QTEST_MAIN(tst_WorkspaceHost)
#include "tst_WorkspaceHost.moc"
