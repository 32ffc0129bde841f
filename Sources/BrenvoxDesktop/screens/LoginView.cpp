/*
 * Builds the two sign-in screens: the password-or-LINE form, and the company list that finishes a
 * sign-in with a selection token. Each screen keeps a busy marker that disables its controls while
 * one session call runs. A click starts a coroutine that awaits the session, notes a failure's
 * message, clears the marker, redraws and emits a finished signal. redraw derives every shown
 * state (notice, error, spinners, enabled buttons) from the session's notice, the stored error and
 * the busy marker.
 */
#include "screens/LoginView.h"

#include "screens/ScreenTheme.h"
#include "screens/ScreenWidgets.h"
#include "screens/StoreRow.h"
#include "session/Session.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {

// Tabs and every Unicode space separator, such as the no-break space or the ideographic space,
// count as blank. Line and paragraph breaks are ruled out first, so they are never blank.
bool isHorizontalBlank(QChar c)
{
    if (c == u'\n' || c == u'\r' || c == QChar(0x0B) || c == QChar(0x0C) || c == QChar(0x85) || c == QChar(0x2028)
        || c == QChar(0x2029))
        return false;
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// A one-pixel rule drawn in the palette's Mid colour. It stretches to fill the space beside the
// "or" label.
QFrame *separatorLine(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Mid));
    line->setPalette(palette);
    return line;
}

} // namespace

// Trims only horizontal blanks from both ends and keeps the inner ones: a leading ideographic
// space and a trailing tab go, while a space inside the number stays. An account made only of
// blanks gives an empty string.
QString trimBlanks(const QString &account)
{
    qsizetype begin = 0;
    qsizetype end = account.size();
    while (begin < end && isHorizontalBlank(account.at(begin)))
        ++begin;
    while (end > begin && isHorizontalBlank(account.at(end - 1)))
        --end;
    return account.mid(begin, end - begin);
}

LoginView::LoginView(Session *session, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
{
    // The widgets must exist before the first redraw, which reads and sets them.
    build();
    connect(session, &Session::noticeChanged, this, &LoginView::redraw);
    redraw();
}

void LoginView::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(40, 40, 40, 40);
    outer->setSpacing(20);
    // This stretch and the closing one share the spare height, so the column sits in the vertical
    // centre.
    outer->addStretch(1);

    auto *appIcon = new QLabel(this);
    const QPixmap pixmap = theme::icon(u"app"_s, theme::appIconSize, QColor(), devicePixelRatioF());
    appIcon->setPixmap(pixmap);
    appIcon->setFixedSize(theme::appIconSize, theme::appIconSize);
    // Without the picture the title stands alone.
    appIcon->setVisible(!pixmap.isNull());
    outer->addWidget(appIcon, 0, Qt::AlignHCenter);

    auto *title = theme::label(u"登入 brenvox"_s, theme::TextStyle::title2, this, true);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(false);
    outer->addWidget(title, 0, Qt::AlignHCenter);

    m_notice = theme::label(QString(), theme::TextStyle::callout, this);
    m_notice->setAlignment(Qt::AlignCenter);
    // A wrapped label centred in a column needs a width of its own.
    m_notice->setFixedWidth(theme::fieldWidth);
    theme::setTextColor(m_notice, theme::orange());
    outer->addWidget(m_notice, 0, Qt::AlignHCenter);

    auto *fields = new QVBoxLayout();
    fields->setSpacing(12);
    m_account = new QLineEdit(this);
    m_account->setPlaceholderText(u"手機號碼"_s);
    m_account->setAccessibleName(m_account->placeholderText());
    // Hints the input method towards digits and away from suggestions, since the account is a
    // phone number.
    m_account->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhPreferNumbers);
    m_account->setFixedWidth(theme::fieldWidth);
    m_account->setMinimumHeight(theme::fieldHeight);
    m_password = new QLineEdit(this);
    m_password->setPlaceholderText(u"密碼"_s);
    m_password->setAccessibleName(m_password->placeholderText());
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    m_password->setFixedWidth(theme::fieldWidth);
    m_password->setMinimumHeight(theme::fieldHeight);
    fields->addWidget(m_account);
    fields->addWidget(m_password);
    outer->addLayout(fields);
    outer->setAlignment(fields, Qt::AlignHCenter);

    m_errorLabel = theme::label(QString(), theme::TextStyle::callout, this);
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setFixedWidth(theme::fieldWidth);
    theme::setTextColor(m_errorLabel, theme::red());
    outer->addWidget(m_errorLabel, 0, Qt::AlignHCenter);

    m_login = new BusyButton(u"登入"_s, theme::buttonLabelWidth, this);
    theme::makeProminent(m_login, theme::brand(), true);
    outer->addWidget(m_login, 0, Qt::AlignHCenter);

    auto *separator = new QWidget(this);
    separator->setFixedWidth(theme::fieldWidth);
    auto *separatorRow = new QHBoxLayout(separator);
    separatorRow->setContentsMargins(0, 0, 0, 0);
    separatorRow->setSpacing(10);
    auto *orLabel = theme::label(u"或"_s, theme::TextStyle::caption, separator);
    orLabel->setWordWrap(false);
    theme::setTextColor(orLabel, theme::secondary(this));
    separatorRow->addWidget(separatorLine(separator), 1);
    separatorRow->addWidget(orLabel);
    separatorRow->addWidget(separatorLine(separator), 1);
    outer->addWidget(separator, 0, Qt::AlignHCenter);

    m_line = new BusyButton(u"使用 LINE 登入"_s, theme::buttonLabelWidth, this);
    theme::makeProminent(m_line, theme::lineGreen(), true);
    outer->addWidget(m_line, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    connect(m_account, &QLineEdit::textChanged, this, &LoginView::redraw);
    connect(m_password, &QLineEdit::textChanged, this, &LoginView::redraw);
    // Return in the account field is the default button's; in the password field it submits.
    connect(m_account, &QLineEdit::returnPressed, this, [this] {
        // Return here submits only when the button would accept a click, so an incomplete form
        // does nothing.
        if (m_login->isEnabled())
            submit();
    });
    connect(m_password, &QLineEdit::returnPressed, this, &LoginView::submit);
    connect(m_login, &QPushButton::clicked, this, &LoginView::submit);
    connect(m_line, &QPushButton::clicked, this, &LoginView::startLineLogin);
}

void LoginView::redraw()
{
    // Without a session, or without a notice from it, the orange line is hidden entirely.
    const std::optional<QString> notice = m_session ? m_session->notice() : std::nullopt;
    m_notice->setText(notice.value_or(QString()));
    m_notice->setVisible(notice.has_value());

    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());

    const bool idle = m_busy == Busy::idle;
    m_login->setBusy(m_busy == Busy::password);
    // The account must be non-empty after trimming. The password is checked as typed, so a
    // password of spaces still counts.
    m_login->setEnabled(idle && !trimBlanks(m_account->text()).isEmpty() && !m_password->text().isEmpty());
    m_line->setBusy(m_busy == Busy::line);
    m_line->setEnabled(idle);
}

void LoginView::submit()
{
    // Stops a second submission while any login runs, and any submission without a session.
    if (m_busy != Busy::idle || m_account->text().isEmpty() || m_password->text().isEmpty() || !m_session)
        return;
    m_busy = Busy::password;
    m_error.reset();
    redraw();
    // Not awaited: submit returns at once, and the coroutine finishes on its own after the session
    // answers.
    runLogin(trimBlanks(m_account->text()), m_password->text());
}

QCoro::Task<> LoginView::runLogin(QString account, QString password)
{
    // Guards against the view being destroyed during the await; after that only self is checked
    // before members are touched.
    QPointer<LoginView> self(this);
    std::exception_ptr failure;
    try {
        co_await m_session->login(std::move(account), std::move(password));
    } catch (...) {
        failure = std::current_exception();
    }
    // On success the session's phase change may already have replaced this screen.
    if (!self)
        co_return;
    if (failure)
        m_error = apiErrorMessage(failure);
    else
        m_password->clear();
    m_busy = Busy::idle;
    redraw();
    // Emitted after success and after failure alike, once busy is cleared.
    Q_EMIT loginFinished();
}

void LoginView::startLineLogin()
{
    if (m_busy != Busy::idle || !m_session)
        return;
    m_busy = Busy::line;
    m_error.reset();
    redraw();
    // Runs like runLogin: the caller does not wait, and the coroutine clears the busy state
    // itself.
    runLineLogin();
}

QCoro::Task<> LoginView::runLineLogin()
{
    QPointer<LoginView> self(this);
    std::exception_ptr failure;
    try {
        co_await m_session->lineLogin();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A failed LINE login leaves the fields as they were; only the error text changes.
    if (failure)
        m_error = apiErrorMessage(failure);
    m_busy = Busy::idle;
    redraw();
    Q_EMIT loginFinished();
}

LoginStorePicker::LoginStorePicker(Session *session, const QString &selectionToken, const QList<StoreChoice> &stores,
                                   QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_selectionToken(selectionToken)
    , m_stores(stores)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(40, 40, 40, 40);
    outer->setSpacing(16);
    outer->addStretch(1);

    auto *title = theme::label(u"選擇公司"_s, theme::TextStyle::title2, this, true);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(false);
    outer->addWidget(title, 0, Qt::AlignHCenter);

    m_list = new QScrollArea(this);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->viewport()->setBackgroundRole(QPalette::Base);
    m_list->viewport()->setAutoFillBackground(true);
    m_list->setWidgetResizable(true);
    // The rows take the focus; the list scrolls to the focused one.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list's height follows the number of stores, and its width is the picker's fixed width.
    m_list->setFixedSize(theme::pickerListWidth, theme::storeListHeight(int(stores.size())));
    m_list->setAccessibleName(u"公司列表"_s);
    auto *content = new QWidget(m_list);
    auto *rows = new QVBoxLayout(content);
    rows->setContentsMargins(8, theme::storeListPadding / 2, 8, theme::storeListPadding / 2);
    rows->setSpacing(0);
    for (const StoreChoice &store : stores) {
        // Only the store marked last used gets a detail line.
        const auto detail = store.lastUsed ? std::optional<QString>(u"上次使用"_s) : std::nullopt;
        auto *row = new StoreRow(store.name, store.icon, detail, false, content);
        // The choice is captured by value, so the lambda does not depend on the loop variable.
        connect(row, &QPushButton::clicked, this, [this, store] { choose(store); });
        rows->addWidget(row);
        m_rows.append(row);
    }
    rows->addStretch(1);
    m_list->setWidget(content);
    outer->addWidget(m_list, 0, Qt::AlignHCenter);

    m_errorLabel = theme::label(QString(), theme::TextStyle::callout, this);
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setFixedWidth(theme::pickerListWidth);
    theme::setTextColor(m_errorLabel, theme::red());
    outer->addWidget(m_errorLabel, 0, Qt::AlignHCenter);

    m_back = new LinkButton(u"返回登入"_s, this);
    connect(m_back, &QPushButton::clicked, this, [this] {
        // Going back sets the session to logged out and does not wait for any store choice still
        // running.
        if (m_session)
            m_session->setPhase(SessionPhase::loggedOut());
    });
    outer->addWidget(m_back, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    redraw();
}

void LoginStorePicker::redraw()
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        // m_busy holds the slug being chosen: that row alone shows the spinner, and while any slug
        // is set every row is disabled. The rows and m_stores share one order, built in the same
        // loop.
        m_rows[i]->setBusy(m_busy == m_stores[i].slug);
        m_rows[i]->setEnabled(!m_busy);
    }
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
}

void LoginStorePicker::choose(const StoreChoice &choice)
{
    // Refuses a second choice while one runs.
    if (m_busy || !m_session)
        return;
    m_busy = choice.slug;
    m_error.reset();
    redraw();
    runChoice(choice);
}

QCoro::Task<> LoginStorePicker::runChoice(StoreChoice choice)
{
    QPointer<LoginStorePicker> self(this);
    std::exception_ptr failure;
    try {
        co_await m_session->selectStore(m_selectionToken, choice.slug);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // The hint to go back is appended to every failure.
    if (failure)
        m_error = apiErrorMessage(failure) + u"（請返回重新登入）"_s;
    // Cleared on both outcomes so the rows are usable again before choiceFinished is emitted.
    m_busy.reset();
    redraw();
    Q_EMIT choiceFinished();
}

} // namespace brenvox
