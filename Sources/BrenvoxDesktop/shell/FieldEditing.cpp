/*
 * Runs an editing command on a focused widget by casting it to one of Qt's text field types and
 * calling that field's own slot. A spin box takes only select-all.
 */
#include "shell/FieldEditing.h"

#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace brenvox {

namespace {

// QLineEdit, QTextEdit and QPlainTextEdit share the six slots without a common base.
template<typename Field> void apply(Field *field, EditCommand command)
{
    using enum EditCommand;
    switch (command) {
    case undo:
        return field->undo();
    case redo:
        return field->redo();
    case cut:
        return field->cut();
    case copy:
        return field->copy();
    case paste:
        return field->paste();
    case selectAll:
        return field->selectAll();
    }
}

} // namespace

void editField(QWidget *field, EditCommand command)
{
    // The casts are tried in turn. A widget that matches none of them, or a spin box given any
    // other command, is left as it is.
    if (auto *line = qobject_cast<QLineEdit *>(field))
        apply(line, command);
    else if (auto *text = qobject_cast<QTextEdit *>(field))
        apply(text, command);
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(field))
        apply(plain, command);
    else if (auto *spin = qobject_cast<QAbstractSpinBox *>(field); spin && command == EditCommand::selectAll)
        spin->selectAll();
}

} // namespace brenvox
