// The Edit menu's commands on a focused text field: each kind of field does what its own key
// would, and a widget that is no text field is left alone.

#include "shell/FieldEditing.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using namespace brenvox;

namespace {

// Field pairs an owned widget with a reader for its current text, so one test body can check each
// of the three text field kinds the same way.
struct Field
{
    // Owns the widget; the text reader holds a raw pointer into it, so text must not be called
    // once widget is reset.
    std::unique_ptr<QWidget> widget;
    std::function<QString()> text;
};

// Any kind other than QLineEdit or QTextEdit falls through to a QPlainTextEdit. A line edit is
// read back with text(), the other two with toPlainText().
Field makeField(const QString &kind, const QString &text)
{
    if (kind == u"QLineEdit") {
        auto *line = new QLineEdit(text);
        return { std::unique_ptr<QWidget>(line), [line] {
                    return line->text();
                } };
    }
    if (kind == u"QTextEdit") {
        auto *edit = new QTextEdit;
        edit->setPlainText(text);
        return { std::unique_ptr<QWidget>(edit), [edit] {
                    return edit->toPlainText();
                } };
    }
    auto *plain = new QPlainTextEdit(text);
    return { std::unique_ptr<QWidget>(plain), [plain] {
                return plain->toPlainText();
            } };
}

} // namespace

class tst_FieldEditing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One row per text field kind, named by the class name it builds.
    void textFields_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind : { "QLineEdit", "QTextEdit", "QPlainTextEdit" })
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }

    // Select all then copy must put the whole text on the clipboard and leave the field as it was.
    // Cut empties it, undo brings it back and redo empties it again, so the cut has to go through
    // the field's own undo history. Paste into the emptied field then gives exactly the clipboard
    // text.
    void textFields()
    {
        QFETCH(QString, kind);
        Field field = makeField(kind, u"訂單 42"_s);
        QClipboard *clipboard = QApplication::clipboard();
        // Cleared first so the copy check cannot pass on text left by an earlier row.
        clipboard->clear();

        editField(field.widget.get(), EditCommand::selectAll);
        editField(field.widget.get(), EditCommand::copy);
        QCOMPARE(clipboard->text(), u"訂單 42"_s);
        QCOMPARE(field.text(), u"訂單 42"_s);

        editField(field.widget.get(), EditCommand::cut);
        QCOMPARE(field.text(), QString());
        editField(field.widget.get(), EditCommand::undo);
        QCOMPARE(field.text(), u"訂單 42"_s);
        editField(field.widget.get(), EditCommand::redo);
        QCOMPARE(field.text(), QString());

        clipboard->setText(u"客服"_s);
        editField(field.widget.get(), EditCommand::paste);
        QCOMPARE(field.text(), u"客服"_s);
    }

    // A spin box only selects all; anything else, and a widget that is no field, does nothing.
    void otherWidgets()
    {
        QSpinBox spin;
        spin.setValue(42);
        editField(&spin, EditCommand::selectAll);
        // A spin box keeps its text in an inner QLineEdit, so the selection is read from that
        // child.
        QCOMPARE(spin.findChild<QLineEdit *>()->selectedText(), u"42"_s);
        QApplication::clipboard()->setText(u"7"_s);
        // Paste must be ignored: the value stays 42 although "7" is on the clipboard.
        editField(&spin, EditCommand::paste);
        QCOMPARE(spin.value(), 42);

        QPushButton button(u"設定…"_s);
        // Every command on a button, and paste on a null widget, must do nothing; the unchanged
        // label is the check, and none of these calls may crash.
        for (const EditCommand command : { EditCommand::undo, EditCommand::redo, EditCommand::cut, EditCommand::copy,
                                           EditCommand::paste, EditCommand::selectAll })
            editField(&button, command);
        editField(nullptr, EditCommand::paste);
        QCOMPARE(button.text(), u"設定…"_s);
    }
};

QTEST_MAIN(tst_FieldEditing)
#include "tst_FieldEditing.moc"
