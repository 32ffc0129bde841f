/*
 * A floating find card over a web view's host widget. Typing restarts the search, while Enter and
 * the buttons step between matches. Each findText request carries a rising serial, and only the
 * answer with the latest serial updates the count. Steps asked for while an answer is awaited
 * queue in m_steps and are sent one per answer. The event filter on the host keeps the card placed
 * on resize, and the filter on the field handles keys and positions the count inside it.
 */
#include "workspace/FindBar.h"

#include "screens/ScreenTheme.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>
#include <QWebEngineView>

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {

constexpr int kFieldWidth = 200;
constexpr int kButtonIcon = 14;
// This also serves as the top edge when setTop was never called.
constexpr int kInset = 12; // from the host's right edge and the top margin
// Once this many steps are queued, further Enter presses during a wait are dropped.
constexpr int kMaxQueuedSteps = 50;

QToolButton *barButton(const QString &accessibleName, const QString &toolTip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::TabFocus);
    button->setAccessibleName(accessibleName);
    button->setToolTip(toolTip);
    button->setIconSize(QSize(kButtonIcon, kButtonIcon));
    return button;
}

} // namespace

FindBar::FindBar(QWebEngineView *view, QWidget *host)
    : FindPanel(host)
    , m_view(view)
    , m_field(new QLineEdit(this))
    , m_count(new QLabel(this))
    , m_previous(barButton(u"上一個相符項目"_s, u"上一個（Shift+Enter）"_s, this))
    , m_next(barButton(u"下一個相符項目"_s, u"下一個（Enter）"_s, this))
    , m_close(barButton(u"關閉尋找列"_s, u"關閉（Esc）"_s, this))
{
    setObjectName(u"findBar"_s);
    setAccessibleName(u"尋找列"_s);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(u"#findBar { background-color: palette(window); border: 1px solid palette(mid);"
                  " border-radius: 8px; }"_s);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(14);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 45));
    setGraphicsEffect(shadow);

    m_field->setPlaceholderText(u"在頁面中尋找"_s);
    m_field->setAccessibleName(u"尋找"_s);
    m_field->setFixedWidth(kFieldWidth);
    m_field->installEventFilter(this);

    // The count sits inside the field at its right end, with room for "999/999" kept free of text.
    m_count->setParent(m_field);
    m_count->setAccessibleName(u"相符項目"_s);
    m_count->setFont(theme::font(theme::TextStyle::callout));
    m_count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_count->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The field's right text margin reserves this width plus 4 px, so typed text never runs under
    // the count.
    const int countWidth = m_count->fontMetrics().horizontalAdvance(u"999/999"_s);
    m_count->setFixedWidth(countWidth);
    m_field->setTextMargins(0, 0, countWidth + 4, 0);

    auto *rule = new QFrame(this);
    rule->setFrameShape(QFrame::VLine);
    rule->setFrameShadow(QFrame::Plain);
    rule->setFixedHeight(18);
    rule->setStyleSheet(u"color: palette(mid);"_s);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 6, 6);
    layout->setSpacing(4);
    layout->addWidget(m_field);
    layout->addSpacing(2);
    layout->addWidget(rule);
    layout->addWidget(m_previous);
    layout->addWidget(m_next);
    layout->addWidget(m_close);
    updateIcons();

    // This fires on every edit, including clearing the field: queued steps are dropped, and send
    // with empty text clears the highlight.
    connect(m_field, &QLineEdit::textChanged, this, &FindBar::searchAnew);
    connect(m_next, &QToolButton::clicked, this, &FindBar::findNext);
    connect(m_previous, &QToolButton::clicked, this, &FindBar::findPrevious);
    connect(m_close, &QToolButton::clicked, this, &FindBar::close);

    host->installEventFilter(this);
    // While hidden, send and showResult do nothing.
    hide();
}

FindBar::~FindBar() = default;

void FindBar::setTop(int y)
{
    m_top = y;
    place();
}

void FindBar::open()
{
    if (!m_view)
        return;
    // This is read before show(), which would make it true.
    const bool wasOpen = isVisible();
    place();
    show();
    raise();
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
    // Asked again while open: only the field comes forward, the match stays.
    if (!wasOpen && !m_field->text().isEmpty())
        searchAnew();
}

void FindBar::close()
{
    // This is read before hide(), which moves the focus away.
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    hide();
    clearHighlight();
    if (hadFocus && m_view && m_view->isEnabled())
        m_view->setFocus(Qt::OtherFocusReason);
}

void FindBar::findNext()
{
    step(false);
}

void FindBar::findPrevious()
{
    step(true);
}

QString FindBar::countText() const
{
    return m_count->text();
}

void FindBar::searchAnew()
{
    m_steps.clear();
    send(false);
}

void FindBar::step(bool backward)
{
    if (m_field->text().isEmpty())
        return;
    // For example, three quick Enter presses send the first and queue two, which go out after each
    // answer in turn.
    if (!m_waiting) {
        send(backward);
    } else if (m_steps.size() < kMaxQueuedSteps) {
        m_steps.append(backward);
    }
}

void FindBar::send(bool backward)
{
    if (!m_view || !isVisible())
        return;
    const QString text = m_field->text();
    if (text.isEmpty()) {
        clearHighlight();
        return;
    }
    const int serial = ++m_serial;
    m_waiting = true;
    // The callback may arrive after the bar is deleted, and the guard turns it into nothing.
    QPointer<FindBar> self(this);
    const auto flags = backward ? QWebEnginePage::FindBackward : QWebEnginePage::FindFlags();
    m_view->page()->findText(text, flags, [self, serial](const QWebEngineFindTextResult &result) {
        if (self)
            self->showResult(serial, result);
    });
}

void FindBar::showResult(int serial, const QWebEngineFindTextResult &result)
{
    // A stale answer, from an overtaken search or one arriving after close, is dropped.
    if (serial != m_serial || !isVisible())
        return;
    m_waiting = false;
    const int total = result.numberOfMatches();
    // With no matches the active index is forced to 0, so the count reads "0/0".
    const int active = total > 0 ? result.activeMatch() : 0;
    m_count->setText(QString::number(active) + u'/' + QString::number(total));
    m_count->setAccessibleDescription(total > 0 ? u"第 %1 個，共 %2 個"_s.arg(active).arg(total) : u"找不到相符項目"_s);
    theme::setTextColor(m_count, total > 0 ? theme::secondary(this) : theme::red());
    // With a single match, stepping would stay put, so both buttons need at least two.
    m_previous->setEnabled(total > 1);
    m_next->setEnabled(total > 1);
    // One queued step is sent per answer, and that send sets m_waiting again. An answer with no
    // matches drops the rest of the queue.
    if (!m_steps.isEmpty() && total > 0) {
        send(m_steps.takeFirst());
        return;
    }
    m_steps.clear();
    Q_EMIT resultShown();
}

void FindBar::clearHighlight()
{
    // Bumping the serial makes any answer still in flight stale.
    ++m_serial;
    m_waiting = false;
    m_steps.clear();
    m_count->clear();
    m_count->setAccessibleDescription({});
    m_previous->setEnabled(false);
    m_next->setEnabled(false);
    // An empty search ends the find session and removes the highlight.
    if (m_view)
        m_view->page()->findText(QString());
}

bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize) {
        place();
    } else if (watched == m_field && event->type() == QEvent::Resize) {
        // The count spans the field's full height, right-aligned 8 px in from its right edge.
        m_count->setGeometry(m_field->width() - m_count->width() - 8, 0, m_count->width(), m_field->height());
    } else if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Escape:
            close();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Shift chooses backward, otherwise forward.
            step(key->modifiers().testFlag(Qt::ShiftModifier));
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FindBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The icons are tinted with ButtonText, so they are rebuilt whenever the palette or style
    // changes.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        updateIcons();
}

void FindBar::place()
{
    auto *host = parentWidget();
    if (!host)
        return;
    // The width must be current before x is computed: for a host 800 wide and a bar 320 wide, x =
    // 800 − 320 − 12 = 468.
    adjustSize();
    move(host->width() - width() - kInset, m_top.value_or(kInset));
}

void FindBar::updateIcons()
{
    const QColor tint = palette().color(QPalette::ButtonText);
    const qreal ratio = devicePixelRatioF();
    m_previous->setIcon(theme::icon(u"chevron-up"_s, kButtonIcon, tint, ratio));
    m_next->setIcon(theme::icon(u"chevron-down"_s, kButtonIcon, tint, ratio));
    m_close->setIcon(theme::icon(u"xmark"_s, kButtonIcon, tint, ratio));
}

} // namespace brenvox
