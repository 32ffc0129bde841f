#pragma once

#include <QJsonValue>
#include <QString>
#include <functional>
#include <utility>

class QWebEnginePage;

namespace brenvox {

// Where a script message came from. Only a main frame can reach a handler, so the interesting
// part is the sending document's origin as the isolated world saw it ("null" for opaque ones).
struct ScriptFrameInfo
{
    bool isMainFrame = true;
    QString securityOrigin;
};

// One window.webkit.messageHandlers.NAME.postMessage(value) call of a page.
struct ScriptMessage
{
    QString name;
    QJsonValue body;
    // The page's typeof of the value ("string", "number", "object", "null"…): a JSON round
    // trip alone cannot tell a string from a page that sent something else.
    QString bodyType;
    ScriptFrameInfo frameInfo;
    QWebEnginePage *page = nullptr; // the page that received it; valid during the call

    bool isString() const { return bodyType == QLatin1String("string") && body.isString(); }
};

// The object a message handler name is registered with. The content controller keeps relays
// strongly; the callback inside holds its owner weakly, so a relay never keeps a controller alive.
class ScriptRelay
{
public:
    using Handler = std::function<void(const ScriptMessage &)>;

    explicit ScriptRelay(Handler handler)
        : m_handler(std::move(handler))
    {
    }

    void receive(const ScriptMessage &message) const
    {
        if (m_handler)
            m_handler(message);
    }

private:
    Handler m_handler;
};

} // namespace brenvox
