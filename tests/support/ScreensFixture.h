/*
 * Adds to the workspace fixture for screen tests: a RootView over the fixture's session and web
 * objects, shown at 1000×700. makeRoot reads m_session and m_web, so it runs after the base
 * fixture has made them. tearDown destroys the root before the base tears down.
 */
#pragma once

// What the screen tests add to the workspace fixture: the root view over the controller.
#include "AppConfig.h"
#include "WorkspaceFixture.h"
#include "screens/LoginView.h"
#include "screens/OverlayView.h"
#include "screens/ScreenWidgets.h"
#include "screens/SettingsView.h"
#include "screens/StoreRow.h"
#include "screens/StoreSwitcher.h"
#include "shell/RootView.h"
#include "shell/WorkspaceView.h"
#include "workspace/WorkspaceWebView.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStandardPaths>

using namespace brenvox;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using devserver::DevServer;
using devserver::DevServerOptions;
using devserver::Fault;

namespace screens_test {

using test::FakeShellSettings;
using test::oneStoreAccount;
using test::oneStorePassword;
using test::threeStoreAccount;
using test::threeStorePassword;

inline bool shown(QWidget *w, QWidget *screen)
{
    // False for a null widget. Visibility is judged relative to screen, so it holds even while
    // screen itself is hidden.
    return w && w->isVisibleTo(screen);
}

class ScreensFixture : public test::WorkspaceFixture
{
protected:
    void startServer()
    {
        // Makes QStandardPaths point at test locations rather than the user's own folders.
        QStandardPaths::setTestModeEnabled(true);
        test::WorkspaceFixture::startServer({ .secondListener = false });
    }

    void makeRoot()
    {
        ScreenContext context;
        context.session = m_session.get();
        context.web = m_web.get();
        context.trustedCertificates = m_server->caCertificates();
        m_root = std::make_unique<RootView>(context);
        m_root->resize(1000, 700);
        m_root->show();
        // QVERIFY in a void helper returns only from the helper, so a failed exposure leaves the
        // caller running.
        QVERIFY(QTest::qWaitForWindowExposed(m_root.get()));
    }

    // The root view goes before the controller it shows.
    void tearDown()
    {
        m_root.reset();
        test::WorkspaceFixture::tearDown();
    }

    std::unique_ptr<RootView> m_root;
};

} // namespace screens_test
