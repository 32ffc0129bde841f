#pragma once

#include <QString>

class QMessageBox;

namespace brenvox {

// Texts that come from a page, a server or a file name are shown as the characters they are:
// markup in them must never become a live link (a link in a label opens past the system
// opener's list of schemes) or formatting.

// Every label of the box (text and informative text) as plain text. Call after the texts are set.
void showAsPlainText(QMessageBox *box);

// A menu entry's title for such a text: "&" stays an ampersand instead of marking a shortcut key.
QString plainMenuText(const QString &text);

// A window title for such a text: Qt takes "[*]" for the unsaved-changes mark and hides it.
QString plainWindowTitle(const QString &text);

} // namespace brenvox
