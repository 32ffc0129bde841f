/*
 * Builds the store-switching sheet: a title, a spinner box shown while the session has no
 * signed-in record, a scrolling list of StoreRow buttons, and a cancel button. Every redraw reads
 * the session's current record. Rows are rebuilt only when the store ids, names or icons change;
 * otherwise only their details and busy state are updated. Choosing a store marks it busy,
 * disables every row and awaits the workspace's switch, after which switchFinished clears the mark
 * and redraws. Escape and the cancel button only ask the workspace to show no sheet.
 */
#include "screens/StoreSwitcher.h"

#include "screens/ScreenTheme.h"
#include "screens/ScreenWidgets.h"
#include "screens/StoreRow.h"
#include "session/Session.h"
#include "workspace/Workspace.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace brenvox {

std::optional<QString> storeDetail(const AvailableStore &store)
{
    // The current flag wins over unread counts: a current store with 3 unread still shows "目前". A
    // non-current store with 3 unread shows "3 則未讀", and one with 0 or no count shows nothing.
    if (store.current)
        return u"目前"_s;
    if (store.unread && *store.unread >= 1)
        return QString::number(*store.unread) + u" 則未讀"_s;
    return std::nullopt;
}

namespace {
// The rows stay when only the details change (unread counts, the current store).
bool sameRows(const QList<AvailableStore> &a, const QList<AvailableStore> &b)
{
    // A different count always means a rebuild, e.g. when a store is added or removed.
    if (a.size() != b.size())
        return false;
    // Order matters: the same stores in a new order fail here, so row i always belongs to store i.
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].storeId != b[i].storeId || a[i].name != b[i].name || a[i].icon != b[i].icon)
            return false;
    return true;
}
} // namespace

StoreSwitcher::StoreSwitcher(Session *session, Workspace *web, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_web(web)
{
    setFixedWidth(theme::switcherWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto *title = theme::label(u"切換公司"_s, theme::TextStyle::title3, this, true);
    column->addWidget(title);

    // The spinner box and the list share the column; redraw shows exactly one of them, depending
    // on whether the session has a record.
    m_spinner = new Spinner(Spinner::Size::regular, this);
    auto *spinnerBox = new QWidget(this);
    spinnerBox->setMinimumHeight(theme::switcherListMinHeight);
    auto *spinnerLayout = new QVBoxLayout(spinnerBox);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_spinner->setParent(spinnerBox);
    column->addWidget(spinnerBox);

    m_list = new QScrollArea(this);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->viewport()->setBackgroundRole(QPalette::Base);
    m_list->viewport()->setAutoFillBackground(true);
    m_list->setWidgetResizable(true);
    // The rows take the focus; the list scrolls to the focused one.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setAccessibleName(u"公司列表"_s);
    m_rowsHost = new QWidget(m_list);
    m_rowsLayout = new QVBoxLayout(m_rowsHost);
    m_rowsLayout->setContentsMargins(8, theme::storeListPadding / 2, 8, theme::storeListPadding / 2);
    m_rowsLayout->setSpacing(0);
    // This trailing stretch keeps the rows packed at the top; rebuildRows inserts rows before it.
    m_rowsLayout->addStretch(1);
    m_list->setWidget(m_rowsHost);
    column->addWidget(m_list);

    auto *bottom = new QHBoxLayout();
    bottom->addStretch(1);
    m_cancel = new QPushButton(u"取消"_s, this);
    m_cancel->setAccessibleName(m_cancel->text());
    bottom->addWidget(m_cancel);
    column->addLayout(bottom);

    connect(m_cancel, &QPushButton::clicked, this, &StoreSwitcher::dismiss);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &StoreSwitcher::dismiss);
    // New unread counts or a new current store reach the sheet through this signal; redraw decides
    // whether the rows must be rebuilt.
    connect(session, &Session::meChanged, this, &StoreSwitcher::redraw);
    // Keep the spinner box and the list in one place: whichever shows.
    spinnerBox->setVisible(false);
    // Re-enables the rows once a switch returns, because redraw reads the cleared m_busy.
    connect(this, &StoreSwitcher::switchFinished, this, &StoreSwitcher::redraw);
    redraw();
}

void StoreSwitcher::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show asks the server for a fresh record. The answer arrives later through
    // meChanged, so nothing waits on the task.
    if (!m_refreshed) {
        m_refreshed = true;
        refresh();
    }
}

QCoro::Task<> StoreSwitcher::refresh()
{
    // Held as a QPointer so a session destroyed before the call is skipped.
    QPointer<Session> session = m_session;
    if (session)
        co_await session->refreshMe();
}

void StoreSwitcher::redraw()
{
    const std::optional<Me> me = m_session ? m_session->me() : std::nullopt;
    m_spinner->parentWidget()->setVisible(!me);
    m_list->setVisible(me.has_value());
    if (!me)
        return;
    // Keeping the same row widgets when only details change also keeps the focused button; a
    // rebuild deletes them all.
    if (!sameRows(me->availableStores, m_shown))
        rebuildRows(me->availableStores);
    m_shown = me->availableStores;
    // Safe to index m_shown by row: after the rebuild check, both lists hold one entry per store
    // in the same order.
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const AvailableStore &store = m_shown[i];
        m_rows[i]->setDetail(storeDetail(store));
        // An empty m_busy equals no id, so no row spins when no switch is running.
        m_rows[i]->setBusy(m_busy == store.storeId);
        // While any switch runs, every row is disabled, not only the chosen one.
        m_rows[i]->setEnabled(!m_busy);
    }
    // The list grows with its rows but never below the spinner box's minimum, so the sheet keeps
    // its size when the list replaces the spinner.
    const int height = std::max(theme::switcherListMinHeight, theme::storeListHeight(int(m_rows.size())));
    m_list->setFixedHeight(height);
}

void StoreSwitcher::rebuildRows(const QList<AvailableStore> &stores)
{
    // Deleting the widgets also removes them from the rows layout, leaving only the stretch.
    qDeleteAll(m_rows);
    m_rows.clear();
    for (const AvailableStore &store : stores) {
        auto *row = new StoreRow(store.name, store.icon, std::nullopt, false, m_rowsHost);
        // The store is captured by value as it was when drawn, so choose re-reads the current flag
        // from the session.
        connect(row, &QPushButton::clicked, this, [this, store] { choose(store); });
        // Inserting at the row count places each row after the previous ones and before the
        // stretch.
        m_rowsLayout->insertWidget(int(m_rows.size()), row);
        m_rows.append(row);
    }
    // Tab order follows the layout: the rows, then "取消".
    if (!m_rows.isEmpty())
        QWidget::setTabOrder(m_rows.last(), m_cancel);
}

void StoreSwitcher::focusFirst()
{
    // The list is visible only once a record exists. Before that, focus goes to "取消".
    if (!m_rows.isEmpty() && m_list->isVisibleTo(this))
        m_rows.first()->setFocus(Qt::TabFocusReason);
    else
        m_cancel->setFocus(Qt::TabFocusReason);
}

void StoreSwitcher::choose(const AvailableStore &store)
{
    // A second click during a switch is ignored, even though the rows are already disabled.
    if (m_busy)
        return;
    // The row shows the store as it was drawn; the current flag may have moved since.
    const std::optional<Me> me = m_session ? m_session->me() : std::nullopt;
    bool current = store.current;
    if (me) {
        for (const AvailableStore &s : me->availableStores)
            if (s.storeId == store.storeId)
                current = s.current;
    }
    // Choosing the store already in use switches nothing and just closes the sheet.
    if (current) {
        dismiss();
        return;
    }
    // Set before redraw so the chosen row shows its spinner and the others are disabled while the
    // switch runs.
    m_busy = store.storeId;
    redraw();
    runSwitch(store.storeId);
}

QCoro::Task<> StoreSwitcher::runSwitch(qint64 storeId)
{
    QPointer<StoreSwitcher> self(this);
    QPointer<Workspace> web = m_web;
    if (web)
        co_await web->switchStore(storeId, std::nullopt);
    // On success the controller has closed the sheet and this screen may be gone.
    if (!self)
        co_return;
    // Reached when the switch returns and this screen still exists; the signal's redraw then
    // restores the rows.
    m_busy.reset();
    Q_EMIT switchFinished();
}

void StoreSwitcher::dismiss()
{
    // Closing is the workspace's job; with no workspace, dismiss does nothing.
    if (m_web)
        m_web->setSheet(std::nullopt);
}

} // namespace brenvox
