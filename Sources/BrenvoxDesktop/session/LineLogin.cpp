/*
 * Runs a browser-based LINE login as one awaitable step. run() hands a one-shot resume guard to
 * start(), which opens the address, keeps the guard, shows a modal waiting dialog and starts the
 * timer. Every ending goes through finish(): a callback address, the dialog closing, the timeout,
 * a newer start, or destruction. finish() takes the guard first, stops the timer, closes the
 * dialog and only then resumes the waiter, so each waiter is resumed at most once by this class.
 */
#include "session/LineLogin.h"

#include "LineWebLogin.h"
#include "Models.h"
#include "platform/SystemOpener.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {

const QString openFailedMessage = u"無法開啟 LINE 登入視窗，請稍後再試。"_s;

QDialog *makeWaitingDialog(QWidget *anchor)
{
    auto *dialog = new QDialog(anchor);
    dialog->setObjectName(u"lineLoginWaiting"_s);
    dialog->setWindowTitle(u"LINE 登入"_s);
    // Window-modal over an anchor window; with no anchor it blocks the whole application instead.
    dialog->setWindowModality(anchor ? Qt::WindowModal : Qt::ApplicationModal);
    // Closing the dialog in finish deletes it, and m_dialog, a QPointer, then reads null.
    dialog->setAttribute(Qt::WA_DeleteOnClose);

    auto *label = new QLabel(u"已在瀏覽器開啟 LINE 登入頁面，請在瀏覽器中完成登入。"_s, dialog);
    label->setWordWrap(true);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(u"取消"_s, QDialogButtonBox::RejectRole);
    cancel->setObjectName(u"cancel"_s);
    // "取消" rejects the dialog, which emits finished and ends the wait with no result.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(label);
    layout->addWidget(buttons);
    dialog->setMinimumWidth(320);
    return dialog;
}

} // namespace

LineLoginPresenter::LineLoginPresenter(SystemOpener *opener, QObject *parent)
    : QObject(parent)
    , m_opener(opener)
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &LineLoginPresenter::onTimeout);
}

LineLoginPresenter::~LineLoginPresenter()
{
    // A caller still waiting ends as cancelled rather than hanging for ever.
    finish(std::nullopt);
}

QCoro::Task<std::optional<QUrl>> LineLoginPresenter::run(QUrl url)
{
    // The start step may run after the presenter is gone; the QPointer lets it resume the waiter
    // with no result instead of using a dead object.
    QPointer<LineLoginPresenter> self(this);
    // A named function, not a lambda temporary inside the co_await: g++ 12 destroys such
    // temporaries twice.
    std::function<void(std::shared_ptr<Guard>)> begin = [self, url](std::shared_ptr<Guard> once) {
        if (!self) {
            once->resumeReturning(std::nullopt);
            return;
        }
        self->start(url, std::move(once));
    };
    std::optional<QUrl> result = co_await Guard::wait(std::move(begin));
    co_return result;
}

void LineLoginPresenter::start(const QUrl &url, std::shared_ptr<Guard> once)
{
    // Only one login waits at a time: a newer one ends the older as cancelled.
    finish(std::nullopt);

    // On failure the guard is resumed with an error and never stored, so isWaiting stays false and
    // no dialog appears.
    if (!m_opener || !m_opener->open(url)) {
        once->resumeThrowing(APIError(0, openFailedMessage));
        return;
    }
    m_once = std::move(once);

    QWidget *anchor = presentationAnchor();
    m_dialog = makeWaitingDialog(anchor);
    // Connected before open so any way the dialog closes reaches finish.
    connect(m_dialog, &QDialog::finished, this, &LineLoginPresenter::onDialogFinished);
    m_dialog->open();
    // Single-shot: with the default limit, the wait ends after ten minutes if no callback arrives.
    m_timer->start(m_timeout);
    Q_EMIT waitingStarted();
}

void LineLoginPresenter::deliverCallback(const QUrl &url)
{
    // Also ignores other schemes, so an unrelated address from the single-instance channel cannot
    // end a wait.
    if (!m_once || url.scheme() != LineWebLogin::callbackScheme)
        return;
    finish(url);
}

void LineLoginPresenter::onTimeout()
{
    finish(std::nullopt);
}

void LineLoginPresenter::onDialogFinished()
{
    finish(std::nullopt);
}

void LineLoginPresenter::finish(std::optional<QUrl> result)
{
    // Clearing m_once first makes a second finish, e.g. from the destructor, find nothing to
    // resume.
    std::shared_ptr<Guard> once = std::exchange(m_once, nullptr);
    m_timer->stop();
    if (QDialog *dialog = m_dialog.data()) {
        m_dialog.clear();
        // Disconnected before close so closing does not re-enter finish through onDialogFinished.
        disconnect(dialog, nullptr, this, nullptr);
        QWidget *anchor = dialog->parentWidget();
        dialog->close();
        // The user comes back from the browser: bring our window forward again.
        if (result && anchor) {
            anchor->raise();
            anchor->activateWindow();
        }
    }
    // The waiter is resumed last, when the timer, the dialog and m_once are already cleared.
    if (once)
        once->resumeReturning(std::move(result));
}

QWidget *LineLoginPresenter::presentationAnchor()
{
    if (QWidget *active = QApplication::activeWindow())
        return active;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        // Dialogs are skipped, so the waiting dialog is never parented to another dialog. Hidden
        // top-level widgets are skipped as well.
        if (window->isWindow() && window->isVisible() && !qobject_cast<QDialog *>(window))
            return window;
    }
    return nullptr;
}

} // namespace brenvox
