/*
 * Draws the card laid over the workspace: a tinted symbol, a title, a message, an optional
 * countdown to a retry time, and buttons that reload the workspace, open the stores sheet or log
 * out. setContent fills the texts and, when the retry time changes, hands over to startCountdown.
 * startCountdown stamps the first tick from the clock set by setClock, draws it at once and starts
 * the timer. Show and hide events start and stop the timer, so the countdown runs only while the
 * card is visible. Session and workspace are held through QPointer, so the buttons do nothing once
 * either object is gone.
 */
#include "screens/OverlayView.h"

#include "screens/ScreenTheme.h"
#include "session/Session.h"
#include "workspace/Workspace.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

using namespace Qt::StringLiterals;

namespace brenvox {

QString countdownText(const QDateTime &retryAt, const QDateTime &tick)
{
    // Rounds the time left up to whole seconds. For example, 2300 ms becomes 3 and 1 ms becomes 1.
    // Anything at or past the retry time gives 0 or less, which shows the reloading text.
    const qint64 ms = tick.msecsTo(retryAt);
    const auto remaining = qint64(std::ceil(double(ms) / 1000.0));
    if (remaining < 1)
        return u"正在重新載入…"_s;
    return QString::number(remaining) + u" 秒後自動重新載入"_s;
}

OverlayView::OverlayView(Session *session, Workspace *web, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_web(web)
{
    // Fills with the window colour so that the workspace underneath does not show through the
    // card.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &OverlayView::tick);
    build();
}

void OverlayView::build()
{
    // The stretches above and below the card centre it vertically; the margins keep it away from
    // the window edges.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(40, 40, 40, 40);
    outer->addStretch(1);

    // One column as wide as the message may be; every item centred in it.
    auto *card = new QWidget(this);
    card->setFixedWidth(theme::overlayMessageWidth);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    m_symbol = new QLabel(card);
    m_symbol->setAlignment(Qt::AlignCenter);
    column->addWidget(m_symbol, 0, Qt::AlignHCenter);

    m_title = theme::label(QString(), theme::TextStyle::title3, card, true);
    m_title->setAlignment(Qt::AlignCenter);
    column->addWidget(m_title, 0, Qt::AlignHCenter);

    m_message = theme::label(QString(), theme::TextStyle::body, card);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setMaximumWidth(theme::overlayMessageWidth);
    theme::setTextColor(m_message, theme::secondary(this));
    column->addWidget(m_message);

    m_countdown = theme::label(QString(), theme::TextStyle::callout, card);
    m_countdown->setAlignment(Qt::AlignCenter);
    theme::setTextColor(m_countdown, theme::secondary(this));
    // Stays hidden until setContent receives a retry time.
    m_countdown->hide();
    column->addWidget(m_countdown, 0, Qt::AlignHCenter);

    column->addSpacing(6);
    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_reload = new QPushButton(u"重新載入"_s, card);
    m_reload->setAccessibleName(m_reload->text());
    theme::makeProminent(m_reload, theme::brand(), false);
    m_switch = new QPushButton(u"切換公司"_s, card);
    m_switch->setAccessibleName(m_switch->text());
    m_logout = new QPushButton(u"登出"_s, card);
    m_logout->setAccessibleName(m_logout->text());
    buttons->addWidget(m_reload);
    buttons->addWidget(m_switch);
    buttons->addWidget(m_logout);
    buttons->addStretch(1);
    column->addLayout(buttons);
    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    connect(m_reload, &QPushButton::clicked, this, &OverlayView::reload);
    connect(m_switch, &QPushButton::clicked, this, &OverlayView::switchStore);
    connect(m_logout, &QPushButton::clicked, this, &OverlayView::logout);
}

void OverlayView::setContent(const QString &icon, const QString &title, const QString &message,
                             const std::optional<QDateTime> &retryAt)
{
    m_iconName = icon;
    drawSymbol();
    m_title->setText(title);
    m_message->setText(message);
    setAccessibleName(title);
    // Only the texts change when the retry time is the same and restarting would change nothing.
    // That is the case when the countdown already runs, when there is nothing to count, or when
    // the card is hidden and showEvent will start the countdown.
    if (retryAt == m_retryAt && (m_timer.isActive() || !retryAt || !isVisible()))
        return;
    m_retryAt = retryAt;
    // The old countdown stops before the new one starts. The label shows only when there is a
    // retry time.
    m_timer.stop();
    m_countdown->setVisible(retryAt.has_value());
    startCountdown();
}

void OverlayView::startCountdown()
{
    // With no retry time, or while hidden, nothing starts; showEvent calls this again later.
    if (!m_retryAt || !isVisible())
        return;
    // The first tick is drawn at once, so the label never shows stale text for the first interval.
    m_firstTick = m_now();
    m_ticks = 0;
    tick();
    m_timer.start(m_second);
}

void OverlayView::setClock(std::function<QDateTime()> now, std::chrono::milliseconds second)
{
    // Takes effect the next time the countdown starts; a running countdown keeps its old stamp and
    // interval.
    m_now = std::move(now);
    m_second = second;
}

void OverlayView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // From the time left now: the overlay may have been hidden for a while.
    startCountdown();
}

void OverlayView::hideEvent(QHideEvent *event)
{
    // Once stopped, the next showEvent restarts from the time left at that moment.
    m_timer.stop();
    QWidget::hideEvent(event);
}

QString OverlayView::title() const
{
    return m_title->text();
}

QString OverlayView::message() const
{
    return m_message->text();
}

void OverlayView::tick()
{
    // Stops the timer if a tick arrives after the retry time has been cleared.
    if (!m_retryAt) {
        m_timer.stop();
        return;
    }
    // Tick n reads the stamp plus n seconds, whenever the timer actually fires. For example, with
    // a stamp at 10:00:00.4 and a retry at 10:00:05, the label shows 5, then 4, 3 and so on. The
    // interval from setClock only spaces the firings; each tick still advances the shown time by
    // one second.
    const QDateTime at = m_firstTick.addSecs(m_ticks++);
    m_countdown->setText(countdownText(*m_retryAt, at));
}

void OverlayView::drawSymbol()
{
    // Skips the call while the label is not yet built or no icon name has been set.
    if (!m_symbol || m_iconName.isEmpty())
        return;
    // Drawn at the widget's pixel ratio and in the secondary colour of the current palette, which
    // is why changeEvent redraws it.
    m_symbol->setPixmap(theme::icon(m_iconName, theme::overlaySymbolSize, theme::secondary(this), devicePixelRatioF()));
    m_symbol->setFixedSize(theme::overlaySymbolSize, theme::overlaySymbolSize);
}

void OverlayView::changeEvent(QEvent *event)
{
    // Sharp again on a screen of another scale, tinted again in another palette.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ScreenChangeInternal)
        drawSymbol();
    QWidget::changeEvent(event);
}

void OverlayView::reload()
{
    // Reloads only while the session is signed in.
    if (!m_session || !m_web || !m_session->phase().is(SessionPhase::Kind::signedIn))
        return;
    m_web->reloadWorkspace();
}

void OverlayView::switchStore()
{
    if (m_web)
        m_web->setSheet(Sheet::stores);
}

void OverlayView::logout()
{
    if (m_session)
        m_session->logout();
}

} // namespace brenvox
