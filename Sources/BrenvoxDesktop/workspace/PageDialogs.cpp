/*
 * Shows the page dialogs as widgets. Alert, confirm and file choice run modally with exec() and
 * return their answer directly. The print dialog opens without blocking, reports through the done
 * callback and deletes itself. filePatterns turns a file input's accept list into glob patterns
 * for the file dialog's name filter, and shared() hands out one process-wide instance.
 */
#include "workspace/PageDialogs.h"

#include "screens/PlainText.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPointer>
#include <QPrintDialog>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {
const auto kTitle = u"brenvox"_s;

// The input's accept list ("image/png", "image/*", ".pdf") as file name patterns.
QStringList filePatterns(const QStringList &accepted)
{
    QStringList patterns;
    const QMimeDatabase mimes;
    for (const auto &item : accepted) {
        const auto entry = item.trimmed().toLower();
        if (entry.startsWith(u'.')) {
            // ".pdf" becomes "*.pdf".
            patterns << u"*"_s + entry;
        } else if (entry.endsWith(u"/*"_s)) {
            const auto family = entry.chopped(1);
            const auto all = mimes.allMimeTypes();
            for (const auto &type : all)
                if (type.name().startsWith(family))
                    patterns << type.globPatterns();
        } else if (const auto type = mimes.mimeTypeForName(entry); type.isValid()) {
            patterns << type.globPatterns();
        }
    }
    patterns.removeDuplicates();
    return patterns;
}
} // namespace

// The engine's page callbacks are synchronous, so alert, confirm and the file dialog run modally
// here; QtWebEngine offers widgets no other way to answer them.
void WidgetPageDialogs::alert(QWidget *parent, const QString &message)
{
    QMessageBox box(QMessageBox::NoIcon, kTitle, message, QMessageBox::Ok, parent);
    showAsPlainText(&box);
    box.exec();
}

bool WidgetPageDialogs::confirm(QWidget *parent, const QString &message)
{
    QMessageBox box(QMessageBox::NoIcon, kTitle, message, QMessageBox::NoButton, parent);
    auto *ok = box.addButton(u"確定"_s, QMessageBox::AcceptRole);
    auto *cancel = box.addButton(u"取消"_s, QMessageBox::RejectRole);
    // The desktop's button order decides where each sits; "確定" is the default, Escape cancels.
    box.setDefaultButton(ok);
    box.setEscapeButton(cancel);
    showAsPlainText(&box);
    box.exec();
    // Escape and any other way of closing return false, as only the ok button counts.
    return box.clickedButton() == ok;
}

std::optional<QStringList> WidgetPageDialogs::chooseFiles(QWidget *parent, const FileChooserOptions &options)
{
    QFileDialog dialog(parent, kTitle);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (options.directories) {
        // In folder mode, multiple and the accept list are ignored.
        dialog.setFileMode(QFileDialog::Directory);
    } else {
        dialog.setFileMode(options.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        const auto patterns = filePatterns(options.acceptedMimeTypes);
        if (!patterns.isEmpty())
            dialog.setNameFilters({ u"("_s + patterns.join(u' ') + u")"_s, u"所有檔案 (*)"_s });
    }
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedFiles();
}

void WidgetPageDialogs::choosePrinter(QWidget *parent, QPrinter *printer, std::function<void(bool)> done)
{
    auto *dialog = new QPrintDialog(printer, parent);
    // The dialog deletes itself after finishing, and because it is the connection's context, the
    // lambda holding done goes with it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(kTitle);
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [done = std::move(done)](int result) { done(result == QDialog::Accepted); });
    // open() returns at once, so done runs later, when the dialog finishes.
    dialog->open();
}

WidgetPageDialogs &WidgetPageDialogs::shared()
{
    // Constructed on the first call and kept until exit.
    static WidgetPageDialogs dialogs;
    return dialogs;
}

} // namespace brenvox
