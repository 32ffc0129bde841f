#pragma once

#include "platform/WorkspaceNotifier.h"

#include <QPointer>
#include <QWidget>

namespace brenvox {

// Modal alerts over the main window: window-modal, opened without a nested event loop.
class WindowAlertPresenter : public AlertPresenter
{
public:
    explicit WindowAlertPresenter(QWidget *window = nullptr)
        : m_window(window)
    {
    }
    void setWindow(QWidget *window) { m_window = window; }
    void showAlert(const QString &message, const QString &informativeText) override;

private:
    QPointer<QWidget> m_window;
};

} // namespace brenvox
