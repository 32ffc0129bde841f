/*
 * Reads a blob address's bytes from inside a page. read() runs a script in the application world;
 * the script fetches the blob and sends it back as Base64 pieces, one at a time, through the
 * content controller's isolated answer function. onAnswer checks each piece's number, its decoding
 * and the running total, and appends its bytes. finish hands the result or failure to the caller
 * on a later turn of the event loop. Pending requests are keyed by a random id and dropped when
 * their page is destroyed or the time limit passes; done is then never called.
 */
#include "workspace/BlobReader.h"

#include "JsonLiteral.h"
#include "workspace/UserContentController.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUuid>
#include <QWebEnginePage>
#include <QWebEngineScript>

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {

// The page reads its own blob. Answers: {"ok":true,"piece":n,"part":Base64,"last":bool,"type":…}
// for each piece in order, {"ok":false,"tooLarge":true} when it downloaded the blob instead, or
// {"ok":false,"error":text}. The next piece is read only after the last one was handed over.
constexpr auto kScript = R"JS((function (id, url, answer, maxBytes, pieceBytes) {
  function send(result) { if (typeof answer === 'function') answer(id, JSON.stringify(result)); }
  function fail(error) { send({ ok: false, error: String(error && error.message || error) }); }
  fetch(url).then(function (response) { return response.blob(); }).then(function (blob) {
    if (blob.size > maxBytes) {
      var link = document.createElement('a');
      link.href = url;
      link.download = '';
      link.style.display = 'none';
      (document.body || document.documentElement).appendChild(link);
      link.click();
      link.remove();
      send({ ok: false, tooLarge: true });
      return;
    }
    var offset = 0;
    var piece = 0;
    function next() {
      var part = blob.slice(offset, Math.min(offset + pieceBytes, blob.size));
      var reader = new FileReader();
      reader.onload = function () {
        // An empty piece reads as "data:", without a comma.
        var text = String(reader.result);
        var comma = text.indexOf(',');
        offset += part.size;
        var last = offset >= blob.size;
        send({ ok: true, piece: piece++, part: comma < 0 ? '' : text.slice(comma + 1), last: last, type: blob.type });
        if (!last) setTimeout(next, 0);
      };
      reader.onerror = function () { fail(reader.error); };
      reader.readAsDataURL(part);
    }
    next();
  }).catch(fail);
})(%1, %2, window[%3], %4, %5);)JS";

} // namespace

BlobReader::BlobReader(UserContentController *content, QObject *parent)
    : QObject(parent)
    , m_content(content)
{
    // Without a controller no answers can arrive, and read() does nothing.
    if (content)
        connect(content, &UserContentController::isolatedAnswer, this, &BlobReader::onAnswer);
}

BlobReader::~BlobReader() = default;

QString BlobReader::script(const QString &requestId, const QString &address, qint64 maxBytes)
{
    // The id, the address and the answer function's name go in as JSON string literals; the script
    // looks the function up on window by that name, and the two limits go in as plain numbers.
    return QString::fromLatin1(kScript).arg(jsonLiteral(requestId), jsonLiteral(address),
                                            jsonLiteral(UserContentController::isolatedAnswerFunction()),
                                            QString::number(maxBytes), QString::number(pieceBytes));
}

void BlobReader::read(QWebEnginePage *page, const QString &address, Done done)
{
    // Returns without calling done.
    if (!page || !m_content)
        return;
    // A fresh random id tells apart the answers to reads that run at the same time.
    const auto id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_pending.insert(id, Pending { page, std::move(done), {}, 0 });
    // The page that goes away never answers; forget its requests with it.
    connect(page, &QObject::destroyed, this, [this, id] { forget(id); });
    // After m_limit ms the request is forgotten, even mid-transfer; pieces that still arrive find
    // no entry and are ignored.
    QTimer::singleShot(m_limit, this, [this, id] { forget(id); });
    // Runs in the application world, apart from the page's own scripts.
    page->runJavaScript(script(id, address, m_maxBytes), QWebEngineScript::ApplicationWorld);
}

void BlobReader::forget(const QString &requestId)
{
    m_pending.remove(requestId);
}

void BlobReader::onAnswer(QWebEnginePage *page, const QString &requestId, const QString &payload)
{
    const auto it = m_pending.find(requestId);
    // Only the page that was asked can answer its request.
    if (it == m_pending.end() || it->page != page)
        return;

    const auto object = QJsonDocument::fromJson(payload.toUtf8()).object();
    BlobAnswer failed;
    // Also taken when the payload is not a JSON object: that fails with tooLarge false and an
    // empty error.
    if (!object.value(u"ok"_s).toBool()) {
        failed.tooLarge = object.value(u"tooLarge"_s).toBool();
        failed.error = object.value(u"error"_s).toString();
        finish(requestId, std::move(failed));
        return;
    }
    // Pieces in order, each valid Base64, never more than the limit in all.
    const auto decoded = QByteArray::fromBase64Encoding(object.value(u"part"_s).toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // Example: after pieces 0 and 1, nextPiece is 2, so a piece numbered 3 fails; a missing number
    // reads as -1 and never matches.
    if (object.value(u"piece"_s).toInt(-1) != it->nextPiece || !decoded
        || it->bytes.size() + decoded.decoded.size() > m_maxBytes) {
        failed.error = u"malformed answer"_s;
        finish(requestId, std::move(failed));
        return;
    }
    ++it->nextPiece;
    it->bytes.append(decoded.decoded);
    // Not the last piece: the script reads the next one only after this one was sent.
    if (!object.value(u"last"_s).toBool())
        return;
    BlobAnswer answer;
    answer.bytes = std::move(it->bytes);
    // The MIME type is taken from the last piece.
    answer.mimeType = object.value(u"type"_s).toString();
    finish(requestId, std::move(answer));
}

void BlobReader::finish(const QString &requestId, BlobAnswer answer)
{
    const auto it = m_pending.find(requestId);
    // Already finished or forgotten: nothing to hand over.
    if (it == m_pending.end())
        return;
    auto done = std::move(it->done);
    // Erased before the callback runs, so a late second answer with the same id finds nothing.
    m_pending.erase(it);
    // Never inside the channel's delivery: the caller may open windows or dialogs.
    QTimer::singleShot(0, this, [done = std::move(done), answer = std::move(answer)] {
        // done may be empty; the result is then dropped.
        if (done)
            done(answer);
    });
}

} // namespace brenvox
