#pragma once

#include "Models.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace brenvox {

class BusyButton;
class Session;
class StoreRow;

// The sign-in screen: account and password, or LINE Login. Its state lives only as long as the
// screen; the session's notice outlives it.
class LoginView : public QWidget
{
    Q_OBJECT

public:
    explicit LoginView(Session *session, QWidget *parent = nullptr);

    QLineEdit *accountField() const { return m_account; }
    QLineEdit *passwordField() const { return m_password; }
    BusyButton *loginButton() const { return m_login; }
    BusyButton *lineButton() const { return m_line; }
    QLabel *noticeLabel() const { return m_notice; }
    QLabel *errorLabel() const { return m_errorLabel; }
    std::optional<QString> error() const { return m_error; }
    // Which sign-in runs now.
    enum class Busy {
        // Nothing runs; both buttons wait for the user.
        // Next: password on submit() with both fields filled, line on startLineLogin().
        idle,
        // A password login runs; both buttons are off.
        // Next: idle when it ends, either way (or the screen is gone, replaced on success).
        password,
        // A LINE Login runs in the browser; both buttons are off.
        // Next: idle when it ends, either way.
        line,
    };
    Busy busy() const { return m_busy; }

    // Starts a password login unless one runs or a field is empty (as typed).
    void submit();
    void startLineLogin();

Q_SIGNALS:
    // A login started here has ended, either way (tests wait for it).
    void loginFinished();

private:
    void build();
    void redraw();
    QCoro::Task<> runLogin(QString account, QString password);
    QCoro::Task<> runLineLogin();

    QPointer<Session> m_session;
    std::optional<QString> m_error;
    Busy m_busy = Busy::idle;

    QLabel *m_notice = nullptr;
    QLineEdit *m_account = nullptr;
    QLineEdit *m_password = nullptr;
    QLabel *m_errorLabel = nullptr;
    BusyButton *m_login = nullptr;
    BusyButton *m_line = nullptr;
};

// The account with leading and trailing blanks (spaces, tabs and other horizontal white space,
// not line breaks) removed.
QString trimBlanks(const QString &account);

// The store choice the server asked for after the credentials: one row per store.
class LoginStorePicker : public QWidget
{
    Q_OBJECT

public:
    LoginStorePicker(Session *session, const QString &selectionToken, const QList<StoreChoice> &stores,
                     QWidget *parent = nullptr);

    QList<StoreRow *> rows() const { return m_rows; }
    QScrollArea *list() const { return m_list; }
    QLabel *errorLabel() const { return m_errorLabel; }
    QPushButton *backButton() const { return m_back; }
    std::optional<QString> busy() const { return m_busy; }

    void choose(const StoreChoice &choice);

Q_SIGNALS:
    void choiceFinished();

private:
    void redraw();
    QCoro::Task<> runChoice(StoreChoice choice);

    QPointer<Session> m_session;
    const QString m_selectionToken;
    const QList<StoreChoice> m_stores;
    std::optional<QString> m_error;
    std::optional<QString> m_busy;

    QList<StoreRow *> m_rows;
    QScrollArea *m_list = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_back = nullptr;
};

} // namespace brenvox
