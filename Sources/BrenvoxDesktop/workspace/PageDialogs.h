#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QPrinter;
class QWidget;

namespace brenvox {

// What a page's file input allows.
struct FileChooserOptions
{
    bool multiple = false;
    bool directories = false; // a folder upload: choose a folder instead of files
    QStringList acceptedMimeTypes;
};

// The dialogs a web page may ask for: alert, confirm, file choice, and the print dialog of a
// viewer. The engine waits for alert, confirm and file choice before the page goes on, so those
// answer directly; printing answers later. Tests answer them; WidgetPageDialogs shows real ones.
class PageDialogPresenter
{
public:
    virtual ~PageDialogPresenter() = default;
    virtual void alert(QWidget *parent, const QString &message) = 0;
    // True exactly when the user chose "確定".
    virtual bool confirm(QWidget *parent, const QString &message) = 0;
    // The chosen paths, or absent when the user cancelled.
    virtual std::optional<QStringList> chooseFiles(QWidget *parent, const FileChooserOptions &options) = 0;
    // Lets the user set up printer; done(true) means print with it. printer outlives the call.
    virtual void choosePrinter(QWidget *parent, QPrinter *printer, std::function<void(bool)> done) = 0;
};

// The real dialogs: message boxes titled "brenvox", QFileDialog and QPrintDialog.
class WidgetPageDialogs : public PageDialogPresenter
{
public:
    void alert(QWidget *parent, const QString &message) override;
    bool confirm(QWidget *parent, const QString &message) override;
    std::optional<QStringList> chooseFiles(QWidget *parent, const FileChooserOptions &options) override;
    void choosePrinter(QWidget *parent, QPrinter *printer, std::function<void(bool)> done) override;

    // One for callers that were given no presenter of their own.
    static WidgetPageDialogs &shared();
};

} // namespace brenvox
