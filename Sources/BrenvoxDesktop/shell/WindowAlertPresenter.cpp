#include "shell/WindowAlertPresenter.h"

#include "screens/PlainText.h"

#include <QMessageBox>

using namespace Qt::StringLiterals;

namespace brenvox {

void WindowAlertPresenter::showAlert(const QString &message, const QString &informativeText)
{
    auto *box = new QMessageBox(QMessageBox::Warning, u"brenvox"_s, message, QMessageBox::Ok, m_window);
    box->setInformativeText(informativeText);
    // Server and page texts: never markup.
    showAsPlainText(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (m_window)
        box->setWindowModality(Qt::WindowModal);
    // open(): no nested event loop.
    box->open();
}

} // namespace brenvox
