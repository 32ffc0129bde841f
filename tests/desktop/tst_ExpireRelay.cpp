// The API client's expiry signal may come from any thread and after its receiver is gone.
#include "DesktopFakes.h"
#include "TokenStore.h"
#include "session/Session.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <thread>

using namespace Qt::StringLiterals;

using namespace brenvox;

class tst_ExpireRelay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_browser.succeeds = false;
        QCoreApplication::setOrganizationName(u"brenvox-tests"_s);
    }

    void signalsFromOtherThreadsSignOutOnce()
    {
        std::unique_ptr<Session> session = makeSignedInSession();
        int signedOut = 0;
        session->onSignedOut = [&signedOut] {
            ++signedOut;
        };
        QSignalSpy notices(session.get(), &Session::noticeChanged);

        auto relay = std::make_shared<ExpireRelay>();
        relay->setSession(session.get());
        std::thread a([relay] { relay->fire(); });
        std::thread b([relay] { relay->fire(); });
        a.join();
        b.join();
        relay->fire();
        // Queued onto the main thread: nothing has happened yet.
        QCOMPARE(session->phase(), Session::Phase::signedIn());

        QTRY_COMPARE(session->phase(), Session::Phase::loggedOut());
        QCoreApplication::sendPostedEvents();
        QCOMPARE(signedOut, 1);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(session->notice(), std::optional<QString>(QString::fromUtf8(Session::expiredNotice)));
        QVERIFY(!session->me());
    }

    void lateSignalsDoNothing()
    {
        // The session is gone before the queued call runs.
        std::unique_ptr<Session> session = makeSignedInSession();
        auto relay = std::make_shared<ExpireRelay>();
        relay->setSession(session.get());
        relay->fire();
        session.reset();
        QCoreApplication::sendPostedEvents();

        // The relay itself is gone before the queued call runs.
        session = makeSignedInSession();
        relay = std::make_shared<ExpireRelay>();
        relay->setSession(session.get());
        relay->fire();
        relay.reset();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(session->phase(), Session::Phase::signedIn());
        QVERIFY(!session->notice());
    }

private:
    std::unique_ptr<Session> makeSignedInSession()
    {
        SessionOptions options;
        // Nothing listens there: the background /me fails quietly.
        options.apiBase = QUrl(u"https://127.0.0.1:9/restaurant/app-api"_s);
        options.tokens = std::make_shared<MemoryTokenStore>(std::nullopt, u"refresh"_s);
        options.opener = &m_browser;
        options.timeoutSeconds = 2;
        auto session = std::make_unique<Session>(options);
        session->launch();
        if (session->phase() != Session::Phase::signedIn())
            qFatal("a stored refresh token must sign in at launch");
        return session;
    }

    test::RecordingOpener m_browser; // answers that it opened nothing (set in initTestCase)
};

QTEST_MAIN(tst_ExpireRelay)
#include "tst_ExpireRelay.moc"
