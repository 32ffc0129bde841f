#pragma once

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace brenvox {

class Session;
class Workspace;

// "N 秒後自動重新載入" while `remaining` = retryAt − tick, rounded up, is 1 or more; else
// "正在重新載入…".
QString countdownText(const QDateTime &retryAt, const QDateTime &tick);

// The full-window card over the workspace for the offline and error overlays: a symbol, a title,
// a message, a countdown to the automatic retry (only a display: the controller retries), and
// "重新載入", "切換公司", "登出".
class OverlayView : public QWidget
{
    Q_OBJECT

public:
    OverlayView(Session *session, Workspace *web, QWidget *parent = nullptr);

    // `icon` names one of our symbols (":/icons/<icon>.svg"). A new retryAt restarts the ticks.
    // The countdown runs only while the overlay is shown.
    void setContent(const QString &icon, const QString &title, const QString &message,
                    const std::optional<QDateTime> &retryAt);

    // Where the countdown reads the time when it appears, and how long one of its seconds lasts:
    // the wall clock and a second unless a test says otherwise.
    void setClock(std::function<QDateTime()> now, std::chrono::milliseconds second);

    QString title() const;
    QString message() const;
    QString iconName() const { return m_iconName; }
    QLabel *countdownLabel() const { return m_countdown; }
    QPushButton *reloadButton() const { return m_reload; }
    QPushButton *switchButton() const { return m_switch; }
    QPushButton *logoutButton() const { return m_logout; }
    bool isCountingDown() const { return m_timer.isActive(); }

protected:
    void changeEvent(QEvent *event) override;
    // The view hides the overlay (or a screen above it) without telling it anything else.
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void build();
    void startCountdown();
    void tick();
    void drawSymbol();
    void reload();
    void switchStore();
    void logout();

    QPointer<Session> m_session;
    QPointer<Workspace> m_web;
    QString m_iconName;
    std::optional<QDateTime> m_retryAt;
    // The ticks are on a fixed one-second grid from when the countdown appeared, so that timer
    // jitter never skips or repeats a number.
    QDateTime m_firstTick;
    int m_ticks = 0;
    std::function<QDateTime()> m_now = [] {
        return QDateTime::currentDateTimeUtc();
    };
    std::chrono::milliseconds m_second { 1000 };
    QTimer m_timer { this };

    QLabel *m_symbol = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_countdown = nullptr;
    QPushButton *m_reload = nullptr;
    QPushButton *m_switch = nullptr;
    QPushButton *m_logout = nullptr;
};

} // namespace brenvox
