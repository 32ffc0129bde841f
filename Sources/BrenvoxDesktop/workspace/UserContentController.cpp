#include "workspace/UserContentController.h"

#include "JsonLiteral.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QStringList>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

using namespace Qt::StringLiterals;

// Off unless turned on (QT_LOGGING_RULES="brenvox.*=true"): the app writes nothing by itself.
Q_LOGGING_CATEGORY(lcContent, "brenvox.webcontent", QtFatalMsg)

namespace brenvox {
namespace detail {

// The one object of a page's channel. Only the isolated world of the main frame can reach it.
class ScriptMessageEndpoint : public QObject
{
    Q_OBJECT

public:
    ScriptMessageEndpoint(UserContentController *controller, QWebEnginePage *page)
        : QObject(page)
        , m_controller(controller)
        , m_page(page)
    {
    }

public Q_SLOTS:
    // The messages one task of the page posted, in order.
    void postAll(const QJsonArray &payloads, const QString &origin)
    {
        for (const auto &payload : payloads) {
            // A handler may end the page or the controller.
            if (!m_controller || !m_page)
                return;
            m_controller->deliver(m_page, payload.toString(), origin);
        }
    }

    void created(const QString &origin, const QString &mark)
    {
        if (m_controller && m_page)
            m_controller->announceDocument(m_page, origin, mark.toULongLong());
    }

    void answer(const QString &requestId, const QString &payload)
    {
        if (m_controller && m_page)
            m_controller->deliverAnswer(m_page, requestId, payload);
    }

private:
    QPointer<UserContentController> m_controller;
    QPointer<QWebEnginePage> m_page;
};

} // namespace detail

namespace {

const auto kScriptPrefix = u"brenvox-content:"_s;
const auto kEndpointName = u"brenvoxScriptMessages"_s;
const auto kEventName = u"brenvox-script-message"_s;
// A function in the isolated world only; the page's own world has no such name.
const auto kAnswerFunction = u"brenvoxAnswer"_s;

// The page's world. Everything it relies on is captured before the page's first script runs,
// so a page that later replaces JSON.stringify or dispatchEvent cannot change what is sent.
constexpr auto kShimTemplate = R"JS((function () {
  var names = %1, eventName = %2;
  var stringify = JSON.stringify, apply = Reflect.apply, freeze = Object.freeze;
  var dispatch = EventTarget.prototype.dispatchEvent, CustomEvent_ = CustomEvent, doc = document;
  var handlers = {};
  for (var i = 0; i < names.length; ++i) {
    (function (name) {
      handlers[name] = freeze({ postMessage: function (value) {
        var type = value === null ? 'null' : typeof value;
        var payload = stringify({ name: name, type: type, value: value });
        apply(dispatch, doc, [new CustomEvent_(eventName, { detail: payload })]);
      } });
    })(names[i]);
  }
  Object.defineProperty(window, 'webkit', { value: freeze({ messageHandlers: freeze(handlers) }) });
})();)JS";

// The isolated world: forwards what the shim dispatched, with this world's view of the origin.
// What one task of the page posts goes over as one call once that task is done (a burst of
// orders is one crossing to the native side, not one each). Messages posted before the channel
// is up wait in order behind the document notice; an answer goes after what was posted before it.
constexpr auto kForwarderTemplate = R"JS(
(function () {
  if (typeof qt === 'undefined' || !qt.webChannelTransport)
    return;
  var endpoint = null, queue = [], answers = [], flushing = false;
  function origin() { return String(location.origin); }
  function flush() {
    flushing = false;
    if (!endpoint || queue.length === 0)
      return;
    var batch = queue;
    queue = [];
    endpoint.postAll(batch, origin());
  }
  window[%3] = function (id, payload) {
    if (endpoint) {
      flush();
      endpoint.answer(String(id), String(payload));
    } else {
      answers.push([String(id), String(payload)]);
    }
  };
  document.addEventListener(%1, function (event) {
    var payload = event.detail;
    if (typeof payload !== 'string')
      return;
    queue.push(payload);
    if (endpoint && !flushing) {
      flushing = true;
      queueMicrotask(flush);
    }
  }, true);
  new QWebChannel(qt.webChannelTransport, function (channel) {
    endpoint = channel.objects[%2];
    endpoint.created(origin(), %4);
    flush();
    for (var j = 0; j < answers.length; ++j)
      endpoint.answer(answers[j][0], answers[j][1]);
    answers = [];
  });
})();)JS";

const QString &qwebchannelSource()
{
    static const QString source = [] {
        QFile file(u":/qtwebchannel/qwebchannel.js"_s);
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcContent) << "qwebchannel.js is missing from the Qt resources";
            return QString();
        }
        return QString::fromUtf8(file.readAll());
    }();
    return source;
}

QWebEngineScript makeScript(const QString &name, const QString &source, QWebEngineScript::InjectionPoint point,
                            quint32 world, bool mainFrameOnly)
{
    QWebEngineScript script;
    script.setName(kScriptPrefix + name);
    script.setSourceCode(source);
    script.setInjectionPoint(point);
    script.setWorldId(world);
    script.setRunsOnSubFrames(!mainFrameOnly);
    return script;
}

} // namespace

UserContentController::UserContentController(QObject *parent)
    : QObject(parent)
{
}

UserContentController::~UserContentController() = default;

void UserContentController::addUserScript(const UserScript &script)
{
    m_scripts.append(script);
    reinstallAll();
}

void UserContentController::removeAllUserScripts()
{
    m_scripts.clear();
    reinstallAll();
}

void UserContentController::addScriptMessageHandler(std::shared_ptr<ScriptRelay> relay, const QString &name,
                                                    ScriptBodies bodies)
{
    removeScriptMessageHandler(name);
    m_handlers.push_back(Handler { name, std::move(relay), bodies });
    reinstallAll();
}

void UserContentController::removeScriptMessageHandler(const QString &name)
{
    std::erase_if(m_handlers, [&](const Handler &h) { return h.name == name; });
    reinstallAll();
}

void UserContentController::attach(QWebEnginePage *page)
{
    if (!page)
        return;
    m_pages.removeAll(nullptr);
    if (!m_pages.contains(page))
        m_pages.append(page);

    auto *channel = new QWebChannel(page);
    channel->registerObject(kEndpointName, new detail::ScriptMessageEndpoint(this, page));
    page->setWebChannel(channel, QWebEngineScript::ApplicationWorld);
    connect(page, &QObject::destroyed, this, [this, page] { m_marks.remove(page); });
    install(page);
}

void UserContentController::markDocuments(QWebEnginePage *page, quint64 mark)
{
    if (!page || m_marks.value(page, 0) == mark)
        return;
    m_marks.insert(page, mark);
    // The scripts of the next document carry the new mark; the current document keeps its own.
    if (m_pages.contains(page))
        install(page);
}

QString UserContentController::shimSource() const
{
    QStringList names;
    for (const auto &h : m_handlers)
        names.append(jsonLiteral(h.name));
    return QString::fromLatin1(kShimTemplate).arg(u'[' + names.join(u',') + u']', jsonLiteral(kEventName));
}

void UserContentController::install(QWebEnginePage *page) const
{
    auto &scripts = page->scripts();
    const auto existing = scripts.toList();
    for (const auto &s : existing) {
        if (s.name().startsWith(kScriptPrefix))
            scripts.remove(s);
    }

    const QString forwarder = qwebchannelSource()
        + QString::fromLatin1(kForwarderTemplate)
              .arg(jsonLiteral(kEventName), jsonLiteral(kEndpointName), jsonLiteral(kAnswerFunction),
                   jsonLiteral(QString::number(m_marks.value(page, 0))));
    scripts.insert(makeScript(u"forwarder"_s, forwarder, QWebEngineScript::DocumentCreation,
                              QWebEngineScript::ApplicationWorld, true));
    // The shim first, so user scripts at document start already find window.webkit.
    scripts.insert(
        makeScript(u"shim"_s, shimSource(), QWebEngineScript::DocumentCreation, QWebEngineScript::MainWorld, true));
    int index = 0;
    for (const auto &us : m_scripts) {
        const auto point = us.injectionTime == ScriptInjectionTime::documentStart ? QWebEngineScript::DocumentCreation
                                                                                  : QWebEngineScript::DocumentReady;
        scripts.insert(makeScript(u"user-"_s + QString::number(index++), us.source, point, QWebEngineScript::MainWorld,
                                  us.mainFrameOnly));
    }
}

void UserContentController::reinstallAll()
{
    m_pages.removeAll(nullptr);
    for (const auto &page : std::as_const(m_pages))
        install(page);
}

void UserContentController::announceDocument(QWebEnginePage *page, const QString &origin, quint64 mark)
{
    Q_EMIT documentCreated(page, origin, mark);
}

QString UserContentController::isolatedAnswerFunction()
{
    return kAnswerFunction;
}

void UserContentController::deliverAnswer(QWebEnginePage *page, const QString &requestId, const QString &payload)
{
    Q_EMIT isolatedAnswer(page, requestId, payload);
}

void UserContentController::deliver(QWebEnginePage *page, const QString &payload, const QString &origin)
{
    const auto doc = QJsonDocument::fromJson(payload.toUtf8());
    if (!doc.isObject())
        return;
    const auto obj = doc.object();
    const auto name = obj.value(u"name"_s).toString();
    const auto it
        = std::find_if(m_handlers.begin(), m_handlers.end(), [&](const Handler &h) { return h.name == name; });
    if (it == m_handlers.end())
        return;

    ScriptMessage message;
    message.name = name;
    message.bodyType = obj.value(u"type"_s).toString();
    message.body = obj.value(u"value"_s);
    if (message.body.isUndefined())
        message.body = QJsonValue(QJsonValue::Null);
    message.frameInfo.isMainFrame = true;
    message.frameInfo.securityOrigin = origin;
    message.page = page;
    if (it->bodies == ScriptBodies::stringsOnly && !message.isString())
        return;
    // Keep the relay alive through the call even if the handler unregisters itself.
    const auto relay = it->relay;
    if (relay)
        relay->receive(message);
}

} // namespace brenvox

#include "UserContentController.moc"
