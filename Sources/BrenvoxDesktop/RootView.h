#pragma once

#include <QList>
#include <QSslCertificate>
#include <QWidget>

namespace brenvox {

class LoginItem;
class Notifier;
class Session;
class StatusBar;
class Updater;
class WebSession;

// The shared objects every screen reads; all outlive the screens.
struct ScreenContext
{
    Session *session = nullptr;
    WebSession *web = nullptr;
    Notifier *notifier = nullptr;
    LoginItem *loginItem = nullptr;
    StatusBar *statusBar = nullptr;
    Updater *updater = nullptr;
    QList<QSslCertificate> trustedCertificates; // the extra CA file, for web views of the screens
};

// The main window's content: the screen for the session's phase.
class RootView : public QWidget
{
    Q_OBJECT

public:
    explicit RootView(const ScreenContext &context, QWidget *parent = nullptr);
    ~RootView() override;

private:
    ScreenContext m_context;
};

} // namespace brenvox
