// Walks every screen and state of the main window against the reference server and saves a
// screenshot of each: scripts/screenshots.sh runs it under Xvfb (at 100 % and 200 %).
//
//     brenvox-screenshots OUTPUT_DIR
#include "WorkspaceFixture.h"
#include "screens/LoginView.h"
#include "screens/SettingsView.h"
#include "screens/StoreIconImage.h"
#include "screens/StoreRow.h"
#include "shell/RootView.h"
#include "shell/WorkspaceView.h"
#include "workspace/FindBar.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWindow>
#include <cstdio>

using namespace brenvox;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using devserver::DevServer;
using devserver::DevServerOptions;
using devserver::Fault;

namespace {

// The workspace fixture's pieces, wired as the application wires them.
class Tour : public test::WorkspaceFixture
{
public:
    explicit Tour(QString out)
        : m_out(std::move(out))
    {
    }

    int run();

private:
    bool wait(const std::function<bool()> &condition, int ms = 60000)
    {
        if (QTest::qWaitFor(condition, ms))
            return true;
        std::fprintf(stderr, "timed out before %s\n", qPrintable(m_next));
        shoot(u"timed-out"_s);
        return false;
    }
    void shoot(const QString &name);

    QString m_out;
    QString m_next;
    QWidget *m_window = nullptr;
};

void Tour::shoot(const QString &name)
{
    // Let animations and the compositor settle.
    QTest::qWait(700);
    QScreen *screen = m_window->windowHandle()->screen();
    const QPixmap shot = screen->grabWindow(m_window->winId());
    const QString file = QDir(m_out).filePath(name + u".png"_s);
    shot.save(file);
    std::printf("%s\n", qPrintable(file));
}

int Tour::run()
{
    m_server = std::make_unique<DevServer>(DevServerOptions { .dataDir = m_serverDir.path(), .secondListener = false });
    DevServer &server = *m_server;
    if (!server.start()) {
        std::fprintf(stderr, "devserver: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    // The settings screen names the host in use.
    qputenv("BRENVOX_API_HOST", server.apiHost().toUtf8());

    setUpSession();
    makeController(WorkspaceTiming { 20s, { 5s, 15s, 30s, 60s } });
    Session &session = *m_session;
    WorkspaceController &web = *m_web;

    QWidget window;
    m_window = &window;
    window.setWindowTitle(u"brenvox"_s);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    ScreenContext context;
    context.session = &session;
    context.web = &web;
    context.trustedCertificates = server.caCertificates();
    auto *root = new RootView(context, &window);
    layout->addWidget(root);
    window.resize(1280, 820);
    window.move(0, 0);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;

    m_next = u"launching"_s;
    shoot(u"01-launching"_s);

    session.launch();
    m_next = u"login"_s;
    shoot(u"02-login"_s);

    // The notice of an expired sign-in, then a refused password.
    QCoro::waitFor(session.login(u"0911000111"_s, u"demo-one-store"_s));
    server.expire(devserver::Expiry::signIn);
    session.tokens()->setAccessToken(u"stale"_s);
    QCoro::waitFor(session.refreshMe());
    if (!wait([&] { return session.phase().is(SessionPhase::Kind::loggedOut); }))
        return 1;
    auto *login = qobject_cast<LoginView *>(root->currentScreen());
    shoot(u"03-login-notice"_s);
    // The next attempt clears the notice; a refused one shows the server's sentence.
    login->accountField()->setText(u"0911000111"_s);
    login->passwordField()->setText(u"wrong"_s);
    login->submit();
    m_next = u"login error"_s;
    if (!wait([&] { return login->error().has_value(); }))
        return 1;
    shoot(u"03-login-error"_s);

    // The store picker with three stores; the third icon is broken.
    login->accountField()->setText(u"0922000222"_s);
    login->passwordField()->setText(u"demo-three-stores"_s);
    login->submit();
    m_next = u"picker"_s;
    if (!wait([&] { return qobject_cast<LoginStorePicker *>(root->currentScreen()) != nullptr; }))
        return 1;
    auto *picker = qobject_cast<LoginStorePicker *>(root->currentScreen());
    if (!wait([&] {
            return picker->rows().at(0)->iconImage()->hasImage() && picker->rows().at(1)->iconImage()->hasImage();
        }))
        return 1;
    QTest::qWait(500);
    shoot(u"04-picker"_s);

    server.injectFault({ .path = u"/auth/select"_s,
                         .kind = Fault::Kind::status,
                         .status = 422,
                         .body = R"({"error": true, "msg": "選擇公司的期限已過。", "code": "selection_expired"})" });
    picker->rows().at(1)->click();
    m_next = u"picker error"_s;
    if (!wait([&] { return !picker->busy() && picker->rows().at(1)->isEnabled(); }))
        return 1;
    QTest::qWait(200);
    shoot(u"05-picker-error"_s);

    // The loading cover while the handoff takes its time.
    server.injectFault({ .path = u"/web-handoff"_s, .kind = Fault::Kind::delay, .delayMs = 4000 });
    picker->rows().at(0)->click();
    m_next = u"loading cover"_s;
    if (!wait([&] { return session.phase().is(SessionPhase::Kind::signedIn); }))
        return 1;
    shoot(u"06-loading"_s);
    m_next = u"workspace"_s;
    // On a loaded machine the first load may time out once; the controller retries by itself.
    if (!wait([&] { return web.ready(); }, 150000))
        return 1;
    QTest::qWait(1500);
    shoot(u"07-workspace"_s);

    // The find bar with a count, then with no match.
    root->workspace()->openFindBar();
    auto *findBar = qobject_cast<FindBar *>(root->workspace()->findBar());
    findBar->field()->setText(u"訂單"_s);
    m_next = u"find count"_s;
    if (!wait([&] { return !findBar->countText().isEmpty(); }))
        return 1;
    shoot(u"07-find"_s);
    findBar->field()->setText(u"找不到的字"_s);
    m_next = u"find without match"_s;
    if (!wait([&] { return findBar->countText() == u"0/0"_s; }))
        return 1;
    shoot(u"07-find-none"_s);
    findBar->close();

    web.connectivityChanged(false);
    shoot(u"08-offline"_s);
    web.connectivityChanged(true);
    m_next = u"ready after offline"_s;
    if (!wait([&] { return web.ready() && web.overlay() == Overlay::none(); }))
        return 1;

    // Two failed handoffs in a row: the error overlay with its countdown.
    server.injectFault({ .path = u"/web-handoff"_s, .kind = Fault::Kind::status, .count = 2, .status = 503 });
    web.reloadWorkspace();
    m_next = u"error overlay"_s;
    if (!wait([&] { return web.overlay().isError(); }))
        return 1;
    QTest::qWait(1200);
    shoot(u"09-error"_s);
    web.setSheet(Sheet::stores);
    shoot(u"10-switcher-over-error"_s);
    web.setSheet(std::nullopt);
    m_next = u"ready after error"_s;
    if (!wait([&] { return web.ready() && web.overlay() == Overlay::none(); }))
        return 1;

    web.setSheet(Sheet::stores);
    shoot(u"11-switcher"_s);
    web.setSheet(Sheet::settings);
    shoot(u"12-settings"_s);
    web.setSheet(std::nullopt);
    // Everything on: a tray, an updater, a notification centre with notifications refused, the
    // ring until seen.
    test::FakeShellSettings allOn;
    allOn.launch = true;
    allOn.trayPresent = true;
    allOn.versionText = u"0.1.0（1）"_s;
    allOn.denied = true;
    allOn.ring = true;
    allOn.volume = 70;
    root->workspace()->setShellSettings(&allOn);
    web.setSheet(Sheet::settings);
    shoot(u"13-settings-all-on"_s);
    web.setSheet(std::nullopt);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    registerWebUrlSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    if (argc < 2) {
        std::fprintf(stderr, "usage: brenvox-screenshots OUTPUT_DIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    Tour tour(out);
    return tour.run();
}
