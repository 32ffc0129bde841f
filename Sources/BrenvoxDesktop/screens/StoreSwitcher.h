#pragma once

#include "Models.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace brenvox {

class Session;
class Spinner;
class StoreRow;
class Workspace;

// "目前" for the current store, else "N 則未讀" for one or more unread, else nothing.
std::optional<QString> storeDetail(const AvailableStore &store);

// The sheet for moving to another store of the same account; the workspace then reloads.
// Escape ("取消") closes it.
class StoreSwitcher : public QWidget
{
    Q_OBJECT

public:
    StoreSwitcher(Session *session, Workspace *web, QWidget *parent = nullptr);

    QList<StoreRow *> rows() const { return m_rows; }
    Spinner *spinner() const { return m_spinner; }
    QScrollArea *list() const { return m_list; }
    QPushButton *cancelButton() const { return m_cancel; }
    std::optional<qint64> busy() const { return m_busy; }

    void choose(const AvailableStore &store);
    // Keyboard users start on the first store, or on "取消" while the list loads.
    void focusFirst();

Q_SIGNALS:
    void switchFinished();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void redraw();
    void rebuildRows(const QList<AvailableStore> &stores);
    void dismiss();
    QCoro::Task<> refresh();
    QCoro::Task<> runSwitch(qint64 storeId);

    QPointer<Session> m_session;
    QPointer<Workspace> m_web;
    std::optional<qint64> m_busy;
    bool m_refreshed = false;
    // The stores the rows were built for; a refresh with the same stores only updates details.
    QList<AvailableStore> m_shown;

    Spinner *m_spinner = nullptr;
    QScrollArea *m_list = nullptr;
    QWidget *m_rowsHost = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QList<StoreRow *> m_rows;
    QPushButton *m_cancel = nullptr;
};

} // namespace brenvox
