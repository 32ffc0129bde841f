#pragma once

#include "Models.h"
#include "shell/ScreenContext.h"

#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QWidget>

namespace brenvox {

class Session;
class SessionPhase;
class WorkspaceView;

// The main window's content: the screen for the session's phase. A spinner while launching, the
// login screen (fresh each time), the store picker for the phase's stores, and the workspace,
// which is made once and kept for the life of the window.
class RootView : public QWidget
{
    Q_OBJECT

public:
    explicit RootView(const ScreenContext &context, QWidget *parent = nullptr);
    ~RootView() override;

    // The screen shown now.
    QWidget *currentScreen() const { return m_current; }
    WorkspaceView *workspace() const { return m_workspace; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showPhase(const SessionPhase &phase);
    void showScreen(QWidget *screen);

    ScreenContext m_context;
    QPointer<QWidget> m_current;
    QWidget *m_launching = nullptr;
    WorkspaceView *m_workspace = nullptr;
};

} // namespace brenvox
