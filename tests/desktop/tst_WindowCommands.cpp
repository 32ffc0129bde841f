// The edit menu's commands reach the focused field of our own screens, as its keys would.

#include "shell/WindowCommands.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <functional>

using namespace Qt::StringLiterals;

using namespace brenvox;

class tst_WindowCommands : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void editGoesToTheFocusedField_data();
    void editGoesToTheFocusedField();
};

void tst_WindowCommands::editGoesToTheFocusedField_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("line") << u"line"_s;
    QTest::newRow("plain text") << u"plain"_s;
    QTest::newRow("rich text") << u"rich"_s;
}

void tst_WindowCommands::editGoesToTheFocusedField()
{
    QFETCH(QString, kind);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    // A second field that must stay untouched.
    auto *other = new QLineEdit(u"other"_s);
    layout->addWidget(other);
    QWidget *field = nullptr;
    std::function<QString()> text;
    if (kind == u"line"_s) {
        auto *line = new QLineEdit;
        text = [line] {
            return line->text();
        };
        field = line;
    } else if (kind == u"plain"_s) {
        auto *plain = new QPlainTextEdit;
        text = [plain] {
            return plain->toPlainText();
        };
        field = plain;
    } else {
        auto *rich = new QTextEdit;
        text = [rich] {
            return rich->toPlainText();
        };
        field = rich;
    }
    layout->addWidget(field);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), field);
    QTest::keyClicks(field, u"salt"_s);

    WindowCommands::edit(EditCommand::selectAll);
    WindowCommands::edit(EditCommand::cut);
    QCOMPARE(text(), QString());
    QCOMPARE(QGuiApplication::clipboard()->text(), u"salt"_s);
    WindowCommands::edit(EditCommand::paste);
    WindowCommands::edit(EditCommand::paste);
    QCOMPARE(text(), u"saltsalt"_s);
    WindowCommands::edit(EditCommand::undo);
    QCOMPARE(text(), u"salt"_s);
    WindowCommands::edit(EditCommand::redo);
    QCOMPARE(text(), u"saltsalt"_s);
    WindowCommands::edit(EditCommand::selectAll);
    WindowCommands::edit(EditCommand::copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), u"saltsalt"_s);
    QCOMPARE(other->text(), u"other"_s);
}

QTEST_MAIN(tst_WindowCommands)
#include "tst_WindowCommands.moc"
