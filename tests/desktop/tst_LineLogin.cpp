/*
 * Runs LineLoginPresenter against a recording opener: run hands the start URL to the opener, shows
 * a modal dialog and waits for a callback URL on the brenvox-desktop scheme. Each run is captured
 * as a task and awaited with QCoro::waitFor; its result holds the callback URL, an empty optional
 * when the wait ends without one, or an APIError when the browser cannot be opened. The cases
 * cover one completion despite repeated callbacks, every way a wait can end early, callbacks
 * outside a wait, and which window the dialog sits over.
 */
#include "DesktopFakes.h"
#include "Models.h"
#include "TestSupport.h"
#include "session/LineLogin.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

using namespace brenvox;
using namespace std::chrono_literals;

namespace {

// Only handed to the opener, which records it; the presenter is not shown fetching it.
const QUrl startUrl(u"https://127.0.0.1:1/restaurant/app-api/auth/line/web?challenge=abc"_s);
const QUrl callbackUrl(u"brenvox-desktop://auth/line?code=first"_s);

using Result = test::Outcome<std::optional<QUrl>>;

} // namespace

class tst_LineLogin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Only the first callback of our scheme completes the task; the second is dropped. The dialog
    // is then destroyed, which clears the QPointer, and QTRY_VERIFY waits for that.
    void callbackCompletesOnce()
    {
        test::RecordingOpener opener;
        LineLoginPresenter presenter(&opener);
        QSignalSpy started(&presenter, &LineLoginPresenter::waitingStarted);
        // By the time run returns, the opener has been called, waitingStarted has fired once and
        // the dialog is up, before any callback.
        auto task = test::capture(presenter.run(startUrl));
        QCOMPARE(opener.opened, QList<QUrl> { startUrl });
        QCOMPARE(started.size(), 1);
        QVERIFY(presenter.isWaiting());
        QPointer<QDialog> dialog = presenter.dialog();
        QVERIFY(dialog && dialog->isVisible());
        QVERIFY(dialog->isModal());
        QVERIFY(dialog->findChild<QPushButton *>(u"cancel"_s));
        QCOMPARE(dialog->findChild<QPushButton *>(u"cancel"_s)->text(), u"取消"_s);

        // Not our scheme: still waiting.
        presenter.deliverCallback(QUrl(u"brenvox://auth/line?code=x"_s));
        QVERIFY(presenter.isWaiting());

        presenter.deliverCallback(callbackUrl);
        presenter.deliverCallback(QUrl(u"brenvox-desktop://auth/line?code=second"_s));
        const Result result = QCoro::waitFor(std::move(task));
        QVERIFY(result.ok());
        QCOMPARE(*result.value, std::optional<QUrl>(callbackUrl));
        QVERIFY(!presenter.isWaiting());
        QTRY_VERIFY(!dialog);
    }

    // Each row ends the wait a different way; all must give an empty optional, not an error.
    void endsWithoutCallback_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("取消") << u"cancel"_s;
        QTest::newRow("dialog closed") << u"close"_s;
        QTest::newRow("time limit") << u"timeout"_s;
        QTest::newRow("a newer login") << u"newer"_s;
        QTest::newRow("presenter gone") << u"destroyed"_s;
    }

    void endsWithoutCallback()
    {
        QFETCH(QString, how);
        test::RecordingOpener opener;
        auto presenter = std::make_unique<LineLoginPresenter>(&opener);
        // Only the timeout row gets 50 ms; the others get an hour so the timer cannot end them
        // first.
        presenter->setTimeout(how == QLatin1String("timeout") ? 50ms : 1h);
        auto task = test::capture(presenter->run(startUrl));
        QPointer<QDialog> dialog = presenter->dialog();
        QVERIFY(dialog);

        // Holds the second run so it can be awaited after the first one has ended without a
        // callback.
        std::optional<QCoro::Task<Result>> newer;
        if (how == QLatin1String("cancel"))
            dialog->findChild<QPushButton *>(u"cancel"_s)->click();
        else if (how == QLatin1String("close"))
            dialog->close();
        else if (how == QLatin1String("newer"))
            newer.emplace(test::capture(presenter->run(startUrl)));
        else if (how == QLatin1String("destroyed"))
            presenter.reset();

        // In the destroyed row the presenter is already gone here, and the task must still finish.
        const Result result = QCoro::waitFor(std::move(task));
        QVERIFY(result.ok());
        QCOMPARE(*result.value, std::optional<QUrl>());
        QTRY_VERIFY(!dialog);

        if (newer) {
            // The newer login still waits and gets the callback.
            QVERIFY(presenter->isWaiting());
            presenter->deliverCallback(callbackUrl);
            const Result second = QCoro::waitFor(std::move(*newer));
            QCOMPARE(*second.value, std::optional<QUrl>(callbackUrl));
        }
        // Skipped in the destroyed row, where the pointer is null.
        if (presenter) {
            // A callback after the end is ignored.
            presenter->deliverCallback(callbackUrl);
            QVERIFY(!presenter->isWaiting());
        }
    }

    // When the opener reports failure, run ends at once with an APIError of status 0, no code and
    // the user-facing message, leaving no wait and no dialog behind.
    void browserCannotOpen()
    {
        test::RecordingOpener opener;
        opener.succeeds = false;
        LineLoginPresenter presenter(&opener);
        const Result result = test::run(presenter.run(startUrl));
        const auto error = result.errorAs<APIError>();
        QVERIFY(error);
        QCOMPARE(error->status, 0);
        QCOMPARE(error->message, u"無法開啟 LINE 登入視窗，請稍後再試。"_s);
        QVERIFY(!error->code);
        QVERIFY(!presenter.isWaiting());
        QVERIFY(!presenter.dialog());
    }

    // A callback delivered before run must not be kept: the single-shot timer delivers a fresh one
    // once waitFor spins the event loop, and the result must be that one, not callbackUrl.
    void strayCallbackIsIgnored()
    {
        test::RecordingOpener opener;
        LineLoginPresenter presenter(&opener);
        // Arrives while nobody waits: it must not complete the next login.
        presenter.deliverCallback(callbackUrl);
        auto task = test::capture(presenter.run(startUrl));
        QVERIFY(presenter.isWaiting());
        const QUrl fresh(u"brenvox-desktop://auth/line?code=fresh"_s);
        QTimer::singleShot(0, &presenter, [&presenter, fresh] { presenter.deliverCallback(fresh); });
        const Result result = QCoro::waitFor(std::move(task));
        QCOMPARE(*result.value, std::optional<QUrl>(fresh));
    }

    // presentationAnchor is expected to return the active window; the dialog is parented to it and
    // is modal to that window only.
    void dialogSitsOverTheActiveWindow()
    {
        QWidget window;
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(LineLoginPresenter::presentationAnchor(), &window);

        test::RecordingOpener opener;
        LineLoginPresenter presenter(&opener);
        auto task = test::capture(presenter.run(startUrl));
        QVERIFY(presenter.dialog());
        QCOMPARE(presenter.dialog()->parentWidget(), &window);
        QCOMPARE(presenter.dialog()->windowModality(), Qt::WindowModal);
        presenter.deliverCallback(callbackUrl);
        QVERIFY(QCoro::waitFor(std::move(task)).ok());
    }
};

QTEST_MAIN(tst_LineLogin)
#include "tst_LineLogin.moc"
