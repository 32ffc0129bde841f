#pragma once

#include "ResumeOnce.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

class QTimer;
class QWidget;

namespace brenvox {

class SystemOpener;

// Shows LINE Login in the user's default browser (an external user agent, as RFC 8252 asks) and
// waits for its callback address, which the browser hands to `brenvox`, and the single-instance
// channel to us. Meanwhile a small modal dialog offers "取消".
//
// States: idle → (run) waiting → idle. Waiting ends with the first of: a callback address (its
// result), "取消" or closing the dialog (absent), the time limit (absent), or a newer run()
// (absent for the older one). The ResumeOnce guard makes every later ending a no-op.
class LineLoginPresenter : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultTimeout = std::chrono::minutes(10);

    // `opener` must outlive the presenter.
    explicit LineLoginPresenter(SystemOpener *opener, QObject *parent = nullptr);
    ~LineLoginPresenter() override;

    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    // Opens `url` in the browser and waits. Returns the callback address, or absent when the user
    // cancelled or the time ran out. Throws APIError(0) when the browser cannot be opened.
    QCoro::Task<std::optional<QUrl>> run(QUrl url);

    bool isWaiting() const { return m_once != nullptr; }
    // The waiting dialog while one is shown (tests press its buttons).
    QDialog *dialog() const { return m_dialog; }

    // The window over which the waiting dialog shows: the active window, else the first visible
    // window, else none (the dialog then stands alone).
    static QWidget *presentationAnchor();

public Q_SLOTS:
    // A brenvox-desktop:// address from the single-instance channel. Ignored unless a login waits.
    void deliverCallback(const QUrl &url);

Q_SIGNALS:
    // Emitted once the waiting dialog is up (tests wait for it).
    void waitingStarted();

private:
    using Guard = ResumeOnce<std::optional<QUrl>>;

    void start(const QUrl &url, std::shared_ptr<Guard> once);
    void finish(std::optional<QUrl> result);
    void onTimeout();
    void onDialogFinished();

    SystemOpener *const m_opener;
    std::chrono::milliseconds m_timeout = defaultTimeout;
    std::shared_ptr<Guard> m_once;
    QPointer<QDialog> m_dialog;
    QTimer *m_timer = nullptr;
};

} // namespace brenvox
