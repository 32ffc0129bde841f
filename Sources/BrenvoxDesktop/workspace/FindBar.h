#pragma once

#include "workspace/Workspace.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;
class QLineEdit;
class QToolButton;
class QWebEngineFindTextResult;
class QWebEngineView;

namespace brenvox {

// The slim find bar of a web view: a card in the top right corner of its host with the search
// field, the match count ("3/12"), previous and next. Searches as the user types; Enter goes to
// the next match, Shift+Enter to the previous one; Escape closes it and clears the highlight.
// Searches whatever page the view shows at the moment (the workspace's page is replaced at every
// sign-out).
class FindBar : public FindPanel
{
    Q_OBJECT

public:
    // Anchored to `host`'s top right corner (a child of it, hidden until opened).
    FindBar(QWebEngineView *view, QWidget *host);
    ~FindBar() override;

    // Shows the bar with its field focused and its text selected; a remembered text is searched
    // again.
    void open() override;
    // Hides the bar, clears the highlight and gives the focus back to the page.
    void close() override;

    void findNext();
    void findPrevious();

    QLineEdit *field() const { return m_field; }
    // "3/12" (the active match of all), "0/0" when nothing matches, empty without a search.
    QString countText() const;
    QToolButton *previousButton() const { return m_previous; }
    QToolButton *nextButton() const { return m_next; }
    QToolButton *closeButton() const { return m_close; }

    // Where its top edge goes in the host (by default a small inset from the top).
    void setTop(int y) override;

Q_SIGNALS:
    // A search was answered (tests wait for it).
    void resultShown();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void searchAnew();
    void step(bool backward);
    void send(bool backward);
    void showResult(int serial, const QWebEngineFindTextResult &result);
    void clearHighlight();
    void place();
    void updateIcons();

    QPointer<QWebEngineView> m_view;
    QLineEdit *m_field;
    QLabel *m_count;
    QToolButton *m_previous;
    QToolButton *m_next;
    QToolButton *m_close;
    std::optional<int> m_top;
    // Only the answer to the latest search is shown; the engine answers every one (a search it
    // overtook with an empty result).
    int m_serial = 0;
    bool m_waiting = false;
    // Steps asked for while a search is under way: sent one after the other, as a step sent
    // meanwhile overtakes the one before it in the engine and moves just once.
    QList<bool> m_steps;
};

} // namespace brenvox
