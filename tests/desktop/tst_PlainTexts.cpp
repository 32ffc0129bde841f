// Texts from a page, a server or a file name, shown in the app's message boxes: markup in them
// stays text and never becomes a live link.

#include "screens/PlainText.h"
#include "shell/Updater.h"
#include "shell/WindowAlertPresenter.h"
#include "workspace/PageDialogs.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>

using namespace Qt::StringLiterals;
using namespace brenvox;

namespace {

const auto kMarkup = uR"(<a href="smb://attacker.example/share">按這裡</a> <b>粗體</b> &amp;)"_s;

QMessageBox *shownBox()
{
    for (auto *widget : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            return box;
    return nullptr;
}

} // namespace

class tst_PlainTexts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void messageBoxes_data();
    void messageBoxes();
    void menuAndWindowTexts();
};

void tst_PlainTexts::messageBoxes_data()
{
    using Show = std::function<void()>;
    QTest::addColumn<Show>("show");
    QTest::addColumn<bool>("modal"); // runs its own event loop until answered

    static WidgetPageDialogs dialogs;
    static WindowAlertPresenter alerts;
    static DialogUpdatePresenter updates;
    QTest::newRow("page alert") << Show([] { dialogs.alert(nullptr, kMarkup); }) << true;
    QTest::newRow("page confirm") << Show([] { dialogs.confirm(nullptr, kMarkup); }) << true;
    QTest::newRow("alert with a server text") << Show([] { alerts.showAlert(u"無法切換公司"_s, kMarkup); }) << false;
    QTest::newRow("update notes") << Show([] {
        UpdateReport report;
        report.kind = UpdateReport::Kind::available;
        report.version = u"2.0.0"_s;
        report.notes = kMarkup;
        updates.present(report, [] {});
    }) << false;
    QTest::newRow("update failure") << Show([] {
        UpdateReport report;
        report.kind = UpdateReport::Kind::failed;
        report.message = kMarkup;
        updates.present(report, [] {});
    }) << false;
}

void tst_PlainTexts::messageBoxes()
{
    QFETCH(std::function<void()>, show);
    QFETCH(bool, modal);

    QStringList shownAs; // each label's text as the user sees it: plain, or markup rendered
    bool found = false;
    const auto inspect = [&] {
        auto *box = shownBox();
        if (!box)
            return false;
        found = true;
        for (auto *label : box->findChildren<QLabel *>()) {
            if (!label->text().contains(u"smb://"_s))
                continue;
            const bool rich = label->textFormat() == Qt::RichText
                || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
            shownAs << (rich ? u"rich"_s : u"plain"_s);
        }
        box->done(0);
        return true;
    };
    if (modal) {
        QTimer timer;
        connect(&timer, &QTimer::timeout, &timer, [&] {
            if (inspect())
                timer.stop();
        });
        timer.start(20);
        show();
    } else {
        show();
        QVERIFY(QTest::qWaitFor(inspect, 5000));
    }
    QVERIFY(found);
    // The text is there, as one label, and as the characters it is.
    QCOMPARE(shownAs, QStringList { u"plain"_s });
    QTRY_VERIFY(!shownBox());
}

void tst_PlainTexts::menuAndWindowTexts()
{
    // A file name or store name with "&" in a menu, a page title with "[*]" as a window title.
    QWidget window;
    window.winId(); // a native window, so that the title reaches the window system
    window.setWindowTitle(plainWindowTitle(u"報表 [*] 1 [*][*]"_s));
    // What the window system is told, after Qt's handling of the unsaved-changes mark.
    QCOMPARE(window.windowHandle()->title(), u"報表 [*] 1 [*][*]"_s);
    QAction action(plainMenuText(u"A&B 店.pdf"_s));
    QCOMPARE(action.iconText(), u"A&B 店.pdf"_s);
}

QTEST_MAIN(tst_PlainTexts)
#include "tst_PlainTexts.moc"
