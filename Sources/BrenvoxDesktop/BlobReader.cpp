/*
 * Reads a blob that a page holds and returns it as a data address. read files a pending entry
 * under a random id and runs the script in the application world. The script posts its JSON result
 * to the window function named by isolatedAnswerFunction. That answer returns as
 * UserContentController's isolatedAnswer signal to onAnswer, which matches id and page, decodes
 * the payload and calls done on a later event-loop turn. A pending entry leaves on answer, on page
 * destruction or on time-out, whichever comes first.
 */
#include "BlobReader.h"

#include "JsonLiteral.h"
#include "UserContentController.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUuid>
#include <QWebEnginePage>
#include <QWebEngineScript>

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {

// The page reads its own blob; the answer is {"ok":true,"value":dataURL} or {"ok":false,"error":text}.
constexpr auto kScript = R"JS((function (id, url, answer) {
  function send(result) { if (typeof answer === 'function') answer(id, JSON.stringify(result)); }
  fetch(url).then(function (response) { return response.blob(); }).then(function (blob) {
    return new Promise(function (resolve, reject) {
      var reader = new FileReader();
      reader.onload = function () { resolve(reader.result); };
      reader.onerror = function () { reject(reader.error); };
      reader.readAsDataURL(blob);
    });
  }).then(function (value) {
    send({ ok: true, value: String(value) });
  }, function (error) {
    send({ ok: false, error: String(error && error.message || error) });
  });
})(%1, %2, window[%3]);)JS";

} // namespace

BlobReader::BlobReader(UserContentController *content, QObject *parent)
    : QObject(parent)
    , m_content(content)
{
    if (content)
        connect(content, &UserContentController::isolatedAnswer, this, &BlobReader::onAnswer);
}

BlobReader::~BlobReader() = default;

QString BlobReader::script(const QString &requestId, const QString &address)
{
    // Each value enters the script as a JSON literal, so id, address and function name stay data
    // rather than code; the third is looked up as window[name].
    return QString::fromLatin1(kScript).arg(jsonLiteral(requestId), jsonLiteral(address),
                                            jsonLiteral(UserContentController::isolatedAnswerFunction()));
}

void BlobReader::read(QWebEnginePage *page, const QString &address, Done done)
{
    // Without a page or a controller, done is dropped uncalled.
    if (!page || !m_content)
        return;
    const auto id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_pending.insert(id, Pending { page, std::move(done) });
    // The page that goes away never answers; forget its requests with it.
    connect(page, &QObject::destroyed, this, [this, id] { forget(id); });
    // After m_limit (two minutes unless set), the entry is removed; forgetting an id already
    // answered removes nothing.
    QTimer::singleShot(m_limit, this, [this, id] { forget(id); });
    // runJavaScript returns before the fetch's promise settles, so the result arrives only through
    // the signal.
    page->runJavaScript(script(id, address), QWebEngineScript::ApplicationWorld);
}

void BlobReader::forget(const QString &requestId)
{
    m_pending.remove(requestId);
}

void BlobReader::onAnswer(QWebEnginePage *page, const QString &requestId, const QString &payload)
{
    const auto it = m_pending.find(requestId);
    // Only the page that was asked can answer its request, and only once.
    if (it == m_pending.end() || it->page != page)
        return;
    // The callback is moved out before erasing, since erase destroys the entry that holds it.
    auto done = std::move(it->done);
    m_pending.erase(it);

    BlobAnswer answer;
    // A payload that is not a JSON object yields an empty object: no data address and an empty
    // error.
    const auto object = QJsonDocument::fromJson(payload.toUtf8()).object();
    if (object.value(u"ok"_s).toBool() && object.value(u"value"_s).isString())
        answer.dataUrl = object.value(u"value"_s).toString();
    else
        answer.error = object.value(u"error"_s).toString();
    // Never inside the channel's delivery: the caller may open windows or dialogs.
    QTimer::singleShot(0, this, [done = std::move(done), answer] {
        if (done)
            done(answer);
    });
}

} // namespace brenvox
