#pragma once

#include "workspace/ScriptRelay.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

class QWebEnginePage;

namespace brenvox {

// When a user script runs in a document.
enum class ScriptInjectionTime {
    documentStart, // at document creation, before any script of the page
    documentEnd, // once the DOM is ready
};

struct UserScript
{
    QString source;
    ScriptInjectionTime injectionTime = ScriptInjectionTime::documentStart;
    bool mainFrameOnly = true;
};

// Which message bodies a handler is given.
enum class ScriptBodies {
    any,
    stringsOnly, // anything but a string is dropped before the handler sees it
};

// Gives pages window.webkit.messageHandlers.NAME.postMessage(value) and runs user scripts, like a
// WebKit user content controller. Shared by every page attached to it.
//
// How a message travels: a shim in the page's own world (main frame only, at document creation)
// serialises {name, type, value} with the JSON.stringify it captured before the page could touch
// it and dispatches the text as a DOM event. A script in the isolated ApplicationWorld of the
// same main frame picks it up and forwards it, with that world's own location.origin, over a
// QWebChannel installed only in that world; the messages of one task of the page go over
// together once that task is done. Sub-frames never get the channel; a cross-origin sub-frame
// cannot even reach the parent's shim, and a same-origin one that calls it is counted as the
// main frame (as WebKit does). Error pages get the scripts too; their origin is "null".
class UserContentController : public QObject
{
    Q_OBJECT

public:
    explicit UserContentController(QObject *parent = nullptr);
    ~UserContentController() override;

    // Scripts run in the page's world in the order they were added. Take effect from the next
    // document on.
    void addUserScript(const UserScript &script);
    void removeAllUserScripts();

    // Registers relay under name (replacing an earlier one). Pages see the handler from their
    // next document on. Names are used as given; they reach the page only as JSON text.
    void addScriptMessageHandler(std::shared_ptr<ScriptRelay> relay, const QString &name,
                                 ScriptBodies bodies = ScriptBodies::any);
    void removeScriptMessageHandler(const QString &name);

    // Installs the scripts and the channel on page. The page follows later changes until it is
    // destroyed.
    void attach(QWebEnginePage *page);

    // Documents that page creates from now on announce themselves with this mark (0 until set).
    // A document keeps the mark it was created with, so a late announcement of an older document
    // is told apart from the one a new load created.
    void markDocuments(QWebEnginePage *page, quint64 mark);

    // Entry point of the isolated-world endpoint (public for it, not for callers).
    void deliver(QWebEnginePage *page, const QString &payload, const QString &origin);
    void announceDocument(QWebEnginePage *page, const QString &origin, quint64 mark);
    void deliverAnswer(QWebEnginePage *page, const QString &requestId, const QString &payload);

    // The name of a function that exists only in the isolated world of an attached page's main
    // frame: a script run there (runJavaScript in ApplicationWorld) calls NAME(requestId, text)
    // to hand a result back, which arrives as isolatedAnswer. runJavaScript itself cannot wait
    // for a promise, and the page's own world can neither see nor forge this way back.
    static QString isolatedAnswerFunction();

Q_SIGNALS:
    // A new document exists in page's main frame (the navigation committed, also for error
    // pages). Emitted before any message that document posts. `mark` is the page's mark when
    // the document was created (markDocuments).
    void documentCreated(QWebEnginePage *page, const QString &origin, quint64 mark);
    // What a script in the isolated world handed back (see isolatedAnswerFunction).
    void isolatedAnswer(QWebEnginePage *page, const QString &requestId, const QString &payload);

private:
    struct Handler
    {
        QString name;
        std::shared_ptr<ScriptRelay> relay;
        ScriptBodies bodies;
    };

    void install(QWebEnginePage *page) const;
    void reinstallAll();
    QString shimSource() const;

    std::vector<Handler> m_handlers;
    QList<UserScript> m_scripts;
    QList<QPointer<QWebEnginePage>> m_pages;
    QHash<const QWebEnginePage *, quint64> m_marks;
};

} // namespace brenvox
