/*
 * ShellSettingsAdapter puts the notifier, login item, status bar, updater and sleep inhibitor
 * behind the ShellSettings interface. It folds their change signals into the single `changed`
 * signal, and each getter answers false, empty or a fixed default when its object is absent.
 * SettingsView builds its widgets once in build(). redraw() then copies the session and the
 * settings into every widget; it runs at construction, on the session's meChanged and on each
 * `changed`. A switch handler hands the new state to the settings and redraws, while m_redrawing
 * keeps redraw's own setChecked and setValue calls from counting as user changes. The first show
 * starts an asynchronous refresh of launch-at-login, notification authorization and the signed-in
 * user.
 */
#include "screens/SettingsView.h"

#include "AppConfig.h"
#include "platform/LoginItem.h"
#include "platform/Notifier.h"
#include "platform/SleepInhibitor.h"
#include "screens/ScreenTheme.h"
#include "screens/ScreenWidgets.h"
#include "session/Session.h"
#include "shell/StatusBar.h"
#include "shell/Updater.h"
#include "shell/WindowChrome.h"
#include "workspace/WebSession.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QVBoxLayout>
#include <utility>

using namespace Qt::StringLiterals;

namespace brenvox {

// Any of the five pointers may be null: only the non-null objects are connected, and every getter
// and setter below checks its pointer again. Each listed signal goes straight to `changed`, so one
// redraw of the view covers a change in any of them.
ShellSettingsAdapter::ShellSettingsAdapter(Notifier *notifier, LoginItem *loginItem, StatusBar *statusBar,
                                           Updater *updater, SleepInhibitor *inhibitor, QObject *parent)
    : ShellSettings(parent)
    , m_notifier(notifier)
    , m_inhibitor(inhibitor)
    , m_loginItem(loginItem)
    , m_statusBar(statusBar)
    , m_updater(updater)
{
    if (notifier) {
        connect(notifier, &Notifier::enabledChanged, this, &ShellSettings::changed);
        connect(notifier, &Notifier::authorizationChanged, this, &ShellSettings::changed);
        connect(notifier, &Notifier::hasCenterChanged, this, &ShellSettings::changed);
        connect(notifier, &Notifier::ringsUntilSeenChanged, this, &ShellSettings::changed);
        connect(notifier, &Notifier::alertVolumeChanged, this, &ShellSettings::changed);
    }
    if (inhibitor) {
        connect(inhibitor, &SleepInhibitor::enabledChanged, this, &ShellSettings::changed);
        connect(inhibitor, &SleepInhibitor::stateChanged, this, &ShellSettings::changed);
    }
    if (loginItem)
        connect(loginItem, &LoginItem::enabledChanged, this, &ShellSettings::changed);
    if (statusBar) {
        connect(statusBar, &StatusBar::visibleChanged, this, &ShellSettings::changed);
        connect(statusBar, &StatusBar::trayAvailableChanged, this, &ShellSettings::changed);
    }
    if (updater) {
        connect(updater, &Updater::canCheckChanged, this, &ShellSettings::changed);
        connect(updater, &Updater::automaticallyChecksChanged, this, &ShellSettings::changed);
    }
}

bool ShellSettingsAdapter::launchAtLogin() const
{
    // No login item reads as off.
    return m_loginItem && m_loginItem->enabled();
}

std::optional<QString> ShellSettingsAdapter::setLaunchAtLogin(bool on)
{
    // With no login item there is no message to return, and the view shows nullopt as no error.
    if (!m_loginItem)
        return std::nullopt;
    return m_loginItem->set(on);
}

void ShellSettingsAdapter::refreshLaunchAtLogin()
{
    if (m_loginItem)
        m_loginItem->refresh();
}

bool ShellSettingsAdapter::keepAwake() const
{
    return m_inhibitor && m_inhibitor->enabled();
}

void ShellSettingsAdapter::setKeepAwake(bool on)
{
    if (m_inhibitor)
        m_inhibitor->setEnabled(on);
}

QString ShellSettingsAdapter::keepAwakeProblem() const
{
    // The problem text is returned only while keeping awake is enabled, so a disabled inhibitor
    // shows no note even if it has a problem.
    return m_inhibitor && m_inhibitor->enabled() ? m_inhibitor->problem() : QString();
}

bool ShellSettingsAdapter::trayIconVisible() const
{
    return m_statusBar && m_statusBar->visible();
}

void ShellSettingsAdapter::setTrayIconVisible(bool visible)
{
    if (m_statusBar)
        m_statusBar->setVisible(visible);
}

bool ShellSettingsAdapter::systemFrame() const
{
    // This is a stored setting read through WindowChrome's static accessor, so it works even when
    // every adapter pointer is null.
    return WindowChrome::systemFrameSetting();
}

void ShellSettingsAdapter::setSystemFrame(bool on)
{
    // The setting is stored first and then applied to the live windows; a top-level widget for
    // which WindowChrome::of yields nothing is skipped.
    WindowChrome::setSystemFrameSetting(on);
    // Every window with our chrome (there is one main window) follows at once.
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (auto *chrome = WindowChrome::of(window))
            chrome->setSystemFrame(on);
    }
}

bool ShellSettingsAdapter::trayAvailable() const
{
    return m_statusBar && m_statusBar->isTrayAvailable();
}

QString ShellSettingsAdapter::version() const
{
    // With no updater, the version comes from AppConfig instead.
    return m_updater ? m_updater->version() : AppConfig::appVersion();
}

bool ShellSettingsAdapter::hasUpdater() const
{
    // This needs both an updater and its controller; redraw hides the whole update row otherwise.
    return m_updater && m_updater->hasController();
}

bool ShellSettingsAdapter::automaticallyChecks() const
{
    return m_updater && m_updater->automaticallyChecks();
}

void ShellSettingsAdapter::setAutomaticallyChecks(bool on)
{
    if (m_updater)
        m_updater->setAutomaticallyChecks(on);
}

bool ShellSettingsAdapter::canCheckForUpdates() const
{
    return m_updater && m_updater->canCheck();
}

void ShellSettingsAdapter::checkForUpdates()
{
    if (m_updater)
        m_updater->checkForUpdates();
}

bool ShellSettingsAdapter::hasNotificationCenter() const
{
    return m_notifier && m_notifier->hasCenter();
}

bool ShellSettingsAdapter::bannersEnabled() const
{
    return m_notifier && m_notifier->enabled();
}

void ShellSettingsAdapter::setBannersEnabled(bool on)
{
    if (m_notifier)
        m_notifier->setEnabled(on);
}

bool ShellSettingsAdapter::notificationsDenied() const
{
    // Only the denied authorization counts; any other value, or no notifier, reads as not denied.
    return m_notifier && m_notifier->authorization() == NotificationAuthorization::denied;
}

QCoro::Task<> ShellSettingsAdapter::refreshAuthorization()
{
    QPointer<Notifier> notifier = m_notifier;
    // With no notifier, the task finishes at once without suspending.
    if (notifier)
        co_await notifier->refreshAuthorization();
}

void ShellSettingsAdapter::openNotificationSettings()
{
    if (m_notifier)
        m_notifier->openSystemSettings();
}

bool ShellSettingsAdapter::ringUntilSeen() const
{
    return m_notifier && m_notifier->ringsUntilSeen();
}

void ShellSettingsAdapter::setRingUntilSeen(bool on)
{
    if (m_notifier)
        m_notifier->setRingsUntilSeen(on);
}

int ShellSettingsAdapter::alertVolume() const
{
    // Full volume is assumed with no notifier, the same fallback redraw uses when there are no
    // settings.
    return m_notifier ? m_notifier->alertVolume() : 100;
}

void ShellSettingsAdapter::setAlertVolume(int percent)
{
    if (m_notifier)
        m_notifier->setAlertVolume(percent);
}

void ShellSettingsAdapter::testSound(AlertSoundKind kind)
{
    if (m_notifier)
        m_notifier->testSound(kind);
}

namespace {

// This makes the right-hand cell of an info row: one line, selectable with the mouse and
// right-aligned. Its text is filled in later by redraw.
QLabel *valueLabel(QWidget *parent)
{
    auto *label = theme::label(QString(), theme::TextStyle::body, parent);
    label->setWordWrap(false);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QCheckBox *switchBox(const QString &text, QWidget *parent)
{
    // The visible text doubles as the accessible name, so a screen reader announces what is shown.
    auto *box = new QCheckBox(text, parent);
    box->setAccessibleName(text);
    return box;
}

QPushButton *button(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setAccessibleName(text);
    return b;
}

} // namespace

// build() must run before the first redraw, because redraw writes to every widget build() creates.
SettingsView::SettingsView(Session *session, WebSession *web, ShellSettings *settings, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_web(web)
    , m_settings(settings)
{
    build();
    connect(session, &Session::meChanged, this, &SettingsView::redraw);
    if (settings)
        connect(settings, &ShellSettings::changed, this, &SettingsView::redraw);
    redraw();
}

void SettingsView::build()
{
    // sizeHint reports this same fixed width.
    setFixedWidth(theme::settingsWidth);
    // The rows fit a full-size window; a small one scrolls them instead of growing the window.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The width is fixed, so only vertical scrolling is allowed.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport and the body do not fill their background, so whatever lies behind the sheet
    // shows through the scroll area.
    scroll->viewport()->setAutoFillBackground(false);
    m_body = new QWidget(scroll);
    m_body->setAutoFillBackground(false);
    scroll->setWidget(m_body);
    outer->addWidget(scroll);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    column->addWidget(theme::label(u"設定"_s, theme::TextStyle::title3, this, true));

    // Who and where.
    auto *info = new QGroupBox(this);
    auto *grid = new QGridLayout(info);
    grid->setContentsMargins(12, 10, 12, 10);
    grid->setVerticalSpacing(8);
    grid->setHorizontalSpacing(16);
    int row = 0;
    // The lambda captures `row` by reference and increments it, so the four calls fill rows 0 to
    // 3. `value` is a reference to the member pointer, so the member receives the new label. The
    // value also gets the row name as its accessible name and becomes the buddy of that name
    // label.
    auto addRow = [&](const QString &name, QLabel *&value) {
        auto *label = theme::label(name, theme::TextStyle::body, info);
        label->setWordWrap(false);
        value = valueLabel(info);
        value->setAccessibleName(name);
        label->setBuddy(value);
        grid->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(value, row, 1);
        ++row;
    };
    addRow(u"登入者"_s, m_user);
    addRow(u"公司"_s, m_store);
    addRow(u"版本"_s, m_version);
    addRow(u"伺服器"_s, m_server);
    // Column 1 takes all spare width, so the right-aligned values line up at the group's right
    // edge.
    grid->setColumnStretch(1, 1);
    column->addWidget(info);

    // The shell's switches.
    auto *switches = new QGroupBox(this);
    auto *list = new QVBoxLayout(switches);
    list->setContentsMargins(12, 10, 12, 10);
    list->setSpacing(10);
    m_launch = switchBox(u"開機時自動啟動"_s, switches);
    list->addWidget(m_launch);
    // This label stays empty and hidden until redraw finds a message in m_loginError.
    m_launchError = theme::label(QString(), theme::TextStyle::caption, switches);
    theme::setTextColor(m_launchError, theme::red());
    list->addWidget(m_launchError);
    m_keepAwake = switchBox(u"登入時保持電腦喚醒"_s, switches);
    list->addWidget(m_keepAwake);
    m_keepAwakeNote = theme::label(QString(), theme::TextStyle::caption, switches);
    theme::setTextColor(m_keepAwakeNote, theme::orange());
    list->addWidget(m_keepAwakeNote);
    m_tray = switchBox(u"在選單列顯示圖示"_s, switches);
    list->addWidget(m_tray);
    // The text is fixed; redraw only shows or hides the label, showing it when there are no
    // settings or no tray is available.
    m_trayNote = theme::label(u"這個桌面沒有系統匣區域，圖示不會顯示。"_s, theme::TextStyle::caption, switches);
    theme::setTextColor(m_trayNote, theme::secondary(this));
    list->addWidget(m_trayNote);
    m_systemFrame = switchBox(u"使用系統標題列與邊框"_s, switches);
    list->addWidget(m_systemFrame);

    // The switch and the button share one container, so redraw can hide both with one call when
    // there is no updater.
    m_updateRow = new QWidget(switches);
    auto *updates = new QHBoxLayout(m_updateRow);
    updates->setContentsMargins(0, 0, 0, 0);
    m_autoUpdate = switchBox(u"自動檢查更新"_s, m_updateRow);
    m_checkNow = button(u"立即檢查更新"_s, m_updateRow);
    updates->addWidget(m_autoUpdate);
    updates->addStretch(1);
    updates->addWidget(m_checkNow);
    list->addWidget(m_updateRow);

    m_banners = switchBox(u"App 在背景時顯示通知中心橫幅"_s, switches);
    list->addWidget(m_banners);
    // The warning text and the settings link share one widget, so redraw shows or hides them
    // together.
    m_deniedHint = new QWidget(switches);
    auto *hint = new QHBoxLayout(m_deniedHint);
    hint->setContentsMargins(0, 0, 0, 0);
    hint->setSpacing(6);
    auto *deniedText = theme::label(u"系統設定已關閉 brenvox 的通知。"_s, theme::TextStyle::caption, m_deniedHint);
    deniedText->setWordWrap(false);
    theme::setTextColor(deniedText, theme::orange());
    auto *openSettings = new LinkButton(u"開啟系統設定"_s, m_deniedHint);
    openSettings->setFont(theme::font(theme::TextStyle::caption));
    hint->addWidget(deniedText);
    hint->addWidget(openSettings);
    hint->addStretch(1);
    list->addWidget(m_deniedHint);
    m_ring = switchBox(u"新訂單持續響鈴直到查看"_s, switches);
    list->addWidget(m_ring);
    column->addWidget(switches);

    // The alert sounds: one volume for every kind, and each kind to hear before it matters.
    auto *sounds = new QGroupBox(this);
    auto *soundGrid = new QGridLayout(sounds);
    soundGrid->setContentsMargins(12, 10, 12, 10);
    soundGrid->setVerticalSpacing(8);
    auto *volumeLabel = theme::label(u"提示音音量"_s, theme::TextStyle::body, sounds);
    volumeLabel->setWordWrap(false);
    m_volume = new QSlider(Qt::Horizontal, sounds);
    m_volume->setRange(0, 100);
    m_volume->setSingleStep(5);
    m_volume->setPageStep(10);
    m_volume->setAccessibleName(u"提示音音量"_s);
    volumeLabel->setBuddy(m_volume);
    soundGrid->addWidget(volumeLabel, 0, 0);
    soundGrid->addWidget(m_volume, 0, 1);
    // Each test button is stored at int(kind) in the three-slot m_testSound, so the three kinds'
    // integer values must fall in 0 to 2.
    const std::pair<AlertSoundKind, QString> kinds[] = { { AlertSoundKind::order, u"訂單"_s },
                                                         { AlertSoundKind::chat, u"客服"_s },
                                                         { AlertSoundKind::alert, u"警示"_s } };
    int soundRow = 1;
    for (const auto &[kind, name] : kinds) {
        auto *label = theme::label(name + u"提示音"_s, theme::TextStyle::body, sounds);
        label->setWordWrap(false);
        auto *test = new QPushButton(u"測試提示音"_s, sounds);
        test->setAccessibleName(u"測試提示音：%1"_s.arg(name));
        m_testSound[int(kind)] = test;
        soundGrid->addWidget(label, soundRow, 0);
        soundGrid->addWidget(test, soundRow, 1, Qt::AlignRight);
        // `kind` is captured by value for each button. m_settings is a QPointer and is checked at
        // click time, because the settings may be gone by then.
        connect(test, &QPushButton::clicked, this, [this, kind] {
            if (m_settings)
                m_settings->testSound(kind);
        });
        ++soundRow;
    }
    soundGrid->setColumnStretch(1, 1);
    column->addWidget(sounds);

    auto *actions = new QHBoxLayout();
    m_switchStore = button(u"切換公司"_s, this);
    m_reload = button(u"重新載入工作區"_s, this);
    m_logout = button(u"登出"_s, this);
    // The style sheet only sets the text colour, so only the logout button's label turns red.
    m_logout->setStyleSheet(u"QPushButton { color: %1; }"_s.arg(theme::red().name()));
    actions->addWidget(m_switchStore);
    actions->addWidget(m_reload);
    actions->addStretch(1);
    actions->addWidget(m_logout);
    column->addLayout(actions);

    auto *note = theme::label(u"關閉視窗後 brenvox 仍會在背景接收通知；要完全結束請按 Ctrl+Q。"_s,
                              theme::TextStyle::caption, this);
    theme::setTextColor(note, theme::secondary(this));
    column->addWidget(note);

    auto *bottom = new QHBoxLayout();
    bottom->addStretch(1);
    m_done = button(u"完成"_s, this);
    // setDefault marks 完成 as the button that Return presses; the shortcuts below make Return and
    // Enter dismiss the sheet as well.
    m_done->setDefault(true);
    bottom->addWidget(m_done);
    column->addLayout(bottom);

    // toggled, not clicked: an assistive tool's "toggle" action and the keyboard change the state
    // without a click.
    connect(m_launch, &QCheckBox::toggled, this, [this](bool on) {
        // Launch-at-login has its own handler because its setter returns an error that must be
        // kept for redraw. During redraw, the m_redrawing check turns the echoed toggled signal
        // into a no-op.
        if (!m_redrawing)
            launchToggled(on);
    });
    // `follow` wraps a ShellSettings member-function pointer into the std::function that
    // switchToggled expects. switchToggled itself does the m_redrawing check.
    auto follow = [this](QCheckBox *box, void (ShellSettings::*set)(bool)) {
        connect(box, &QCheckBox::toggled, this,
                [this, set](bool on) { switchToggled([set](ShellSettings *s, bool v) { (s->*set)(v); }, on); });
    };
    follow(m_keepAwake, &ShellSettings::setKeepAwake);
    follow(m_tray, &ShellSettings::setTrayIconVisible);
    follow(m_autoUpdate, &ShellSettings::setAutomaticallyChecks);
    follow(m_banners, &ShellSettings::setBannersEnabled);
    follow(m_ring, &ShellSettings::setRingUntilSeen);
    // No m_redrawing check is made here; instead the toggle writes only when it differs from the
    // stored value, so redraw's setChecked with the current value changes nothing.
    connect(m_systemFrame, &QCheckBox::toggled, this, [this](bool on) {
        if (m_settings && on != m_settings->systemFrame())
            m_settings->setSystemFrame(on);
    });
    // Each step of the slider writes the volume and redraws, so the slider shows what the notifier
    // keeps. Example: a drag from 50 to 55 calls setAlertVolume(55), and redraw then sets 55
    // inside the guard.
    connect(m_volume, &QSlider::valueChanged, this, [this](int percent) {
        if (m_redrawing || !m_settings)
            return;
        m_settings->setAlertVolume(percent);
        redraw();
    });
    connect(m_checkNow, &QPushButton::clicked, this, &SettingsView::checkNow);
    connect(openSettings, &QPushButton::clicked, this, [this] {
        if (m_settings)
            m_settings->openNotificationSettings();
    });
    // This opens the stores sheet in place of the settings sheet; the button is enabled only when
    // there are at least two stores.
    connect(m_switchStore, &QPushButton::clicked, this, [this] {
        if (m_web)
            m_web->setSheet(Sheet::stores);
    });
    connect(m_reload, &QPushButton::clicked, this, &SettingsView::reload);
    connect(m_logout, &QPushButton::clicked, this, [this] {
        // The sheet goes with the workspace when the session leaves the signed-in phase.
        if (m_session)
            m_session->logout();
    });
    connect(m_done, &QPushButton::clicked, this, &SettingsView::dismiss);

    // Both the main Return key and the keypad Enter dismiss the sheet, but only while the focus is
    // inside the view or its children.
    for (const auto key : { Qt::Key_Return, Qt::Key_Enter }) {
        auto *shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &SettingsView::dismiss);
    }
}

void SettingsView::redraw()
{
    // With no session or no signed-in user, the user and store rows show a dash.
    const std::optional<Me> me = m_session ? m_session->me() : std::nullopt;
    const QString dash = u"—"_s;
    m_user->setText(me ? me->user.displayName : dash);
    m_store->setText(me ? me->store.name : dash);
    m_server->setText(AppConfig::apiHost());
    // Example: with one available store the button is disabled; with two or more it is enabled.
    m_switchStore->setEnabled(me && me->availableStores.size() >= 2);

    ShellSettings *s = m_settings;
    // The previous flag is saved and restored at the end, so a redraw reached while another is
    // running leaves the flag set for the outer one. Every setChecked and setValue below then
    // fires its handlers harmlessly.
    const bool wasRedrawing = std::exchange(m_redrawing, true);
    m_version->setText(s ? s->version() : AppConfig::appVersion());
    m_launch->setChecked(s && s->launchAtLogin());
    m_keepAwake->setChecked(s && s->keepAwake());
    const QString awakeProblem = s ? s->keepAwakeProblem() : QString();
    m_keepAwakeNote->setText(awakeProblem);
    m_keepAwakeNote->setVisible(!awakeProblem.isEmpty());
    m_ring->setChecked(s && s->ringUntilSeen());
    // QSlider clamps the value to its range of 0 to 100.
    m_volume->setValue(s ? s->alertVolume() : 100);
    // The test buttons only work through the settings, so they are disabled without them.
    for (auto *test : m_testSound)
        test->setEnabled(s != nullptr);
    // A message in m_loginError is shown; nullopt hides the label.
    m_launchError->setText(m_loginError.value_or(QString()));
    m_launchError->setVisible(m_loginError.has_value());
    m_tray->setChecked(s && s->trayIconVisible());
    m_systemFrame->setChecked(s && s->systemFrame());
    m_trayNote->setVisible(!s || !s->trayAvailable());
    m_updateRow->setVisible(s && s->hasUpdater());
    m_autoUpdate->setChecked(s && s->automaticallyChecks());
    m_checkNow->setEnabled(s && s->canCheckForUpdates());
    const bool center = s && s->hasNotificationCenter();
    m_banners->setVisible(center);
    m_banners->setChecked(s && s->bannersEnabled());
    // The hint appears only when a notification center exists, banners are switched on and the
    // system denies notifications. Example: banners on and denied shows the hint; banners off and
    // denied does not. `center` being true guarantees `s` is non-null here.
    m_deniedHint->setVisible(center && s->bannersEnabled() && s->notificationsDenied());
    m_redrawing = wasRedrawing;
}

// Changes made by redraw itself are ignored. Without settings, nothing is applied, but redraw
// still resets the switch to the off state it reads.
void SettingsView::switchToggled(const std::function<void(ShellSettings *, bool)> &apply, bool on)
{
    if (m_redrawing)
        return;
    if (m_settings)
        apply(m_settings, on);
    // What the setting holds now, which a failed write leaves as it was.
    redraw();
}

// Each toggle replaces m_loginError, and redraw then shows or hides the message to match.
void SettingsView::launchToggled(bool on)
{
    if (!m_settings)
        return;
    // A success clears an earlier error.
    m_loginError = m_settings->setLaunchAtLogin(on);
    redraw();
}

void SettingsView::checkNow()
{
    // The settings pointer is copied before dismiss, and the update check goes through that copy
    // rather than through the view's member.
    QPointer<ShellSettings> settings = m_settings;
    dismiss();
    if (settings)
        settings->checkForUpdates();
}

void SettingsView::reload()
{
    // The web session is copied before dismiss for the same reason: the workspace reload goes
    // through the copy, not through the view.
    QPointer<WebSession> web = m_web;
    dismiss();
    if (web)
        web->reloadWorkspace();
}

// Clearing the web session's sheet is the only dismiss action; with no web session, nothing
// happens.
void SettingsView::dismiss()
{
    if (m_web)
        m_web->setSheet(std::nullopt);
}

QSize SettingsView::sizeHint() const
{
    // All of it: a scroll area on its own asks for a fraction of its content.
    return QSize(theme::settingsWidth, m_body->sizeHint().height());
}

void SettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The refresh starts only on the first show; later shows find the flag set and skip it.
    if (!m_refreshStarted) {
        m_refreshStarted = true;
        refresh();
    }
}

// First the login-item state is refreshed synchronously, then notification authorization is
// awaited, then the session's user. The view, settings and session are held in QPointers because
// any of them may be destroyed during an await.
QCoro::Task<> SettingsView::refresh()
{
    QPointer<SettingsView> self(this);
    QPointer<ShellSettings> settings = m_settings;
    QPointer<Session> session = m_session;
    if (settings)
        settings->refreshLaunchAtLogin();
    if (settings)
        co_await settings->refreshAuthorization();
    // Cancelled with the sheet.
    if (!self)
        co_return;
    // The session is checked through its own QPointer, since it may be gone even while the view is
    // not.
    if (session)
        co_await session->refreshMe();
    // The view is checked again after the second await, so `refreshed` is emitted only by a view
    // that still exists.
    if (self)
        Q_EMIT self->refreshed();
}

} // namespace brenvox
