// The edit menu's commands reach the focused field of our own screens, as its keys would.

#include "shell/WindowCommands.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

using namespace brenvox;

// Each row of the data function runs the same edit sequence on a different kind of text widget.
class tst_WindowCommands : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void editGoesToTheFocusedField_data();
    void editGoesToTheFocusedField();
};

namespace {

enum class FieldKind { line, plainText, richText };

QWidget *makeField(FieldKind kind)
{
    switch (kind) {
    case FieldKind::line:
        return new QLineEdit;
    case FieldKind::plainText:
        return new QPlainTextEdit;
    case FieldKind::richText:
        return new QTextEdit;
    }
    // Every enumerator returns inside the switch, so control never reaches here; this keeps the
    // compiler from warning about a missing return.
    Q_UNREACHABLE();
}

QString textOf(QWidget *field)
{
    if (auto *line = qobject_cast<QLineEdit *>(field))
        return line->text();
    if (auto *plain = qobject_cast<QPlainTextEdit *>(field))
        return plain->toPlainText();
    // This cast is unchecked, so the field must be one of the three kinds that makeField creates.
    return qobject_cast<QTextEdit *>(field)->toPlainText();
}

} // namespace

void tst_WindowCommands::editGoesToTheFocusedField_data()
{
    QTest::addColumn<FieldKind>("kind");
    QTest::newRow("line") << FieldKind::line;
    QTest::newRow("plain text") << FieldKind::plainText;
    QTest::newRow("rich text") << FieldKind::richText;
}

void tst_WindowCommands::editGoesToTheFocusedField()
{
    QFETCH(FieldKind, kind);
    // The window lives on the stack; the layout and both fields become its children and are
    // deleted with it.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    // A second field that must stay untouched.
    auto *other = new QLineEdit(u"other"_s);
    layout->addWidget(other);
    QWidget *field = makeField(kind);
    layout->addWidget(field);
    window.show();
    window.activateWindow();
    // Waiting for activation first matters because focusWidget only follows a widget in the active
    // window.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), field);
    // Typing real keys, rather than setting text, puts the text into the widget's undo history.
    QTest::keyClicks(field, u"salt"_s);

    WindowCommands::edit(EditCommand::selectAll);
    WindowCommands::edit(EditCommand::cut);
    QCOMPARE(textOf(field), QString());
    QCOMPARE(QGuiApplication::clipboard()->text(), u"salt"_s);
    WindowCommands::edit(EditCommand::paste);
    // The two pastes give "saltsalt"; undo then removes only the second paste, which leaves
    // "salt".
    WindowCommands::edit(EditCommand::paste);
    QCOMPARE(textOf(field), u"saltsalt"_s);
    WindowCommands::edit(EditCommand::undo);
    QCOMPARE(textOf(field), u"salt"_s);
    WindowCommands::edit(EditCommand::redo);
    QCOMPARE(textOf(field), u"saltsalt"_s);
    WindowCommands::edit(EditCommand::selectAll);
    WindowCommands::edit(EditCommand::copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), u"saltsalt"_s);
    // The untouched second field shows that the commands reached only the focused widget.
    QCOMPARE(other->text(), u"other"_s);
}

QTEST_MAIN(tst_WindowCommands)
#include "tst_WindowCommands.moc"
