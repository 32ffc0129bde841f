/*
 * Answers the settings sheet's reads and changes by forwarding each one to one of the shell's
 * objects. Each object is held by a QPointer, so a missing or destroyed one reads as absent. Every
 * change signal of those objects is relayed as the single ShellSettings::changed, so the sheet
 * rereads everything instead of tracking which value moved. When its object is absent, a getter
 * falls back to false, an empty string or a fixed default, and a setter does nothing. The
 * system-frame setting and the server come from static settings and configuration instead.
 */
#include "shell/ShellSettingsAdapter.h"

#include "AppConfig.h"
#include "platform/LoginItem.h"
#include "platform/Notifier.h"
#include "platform/SleepInhibitor.h"
#include "shell/StatusBar.h"
#include "shell/Updater.h"
#include "shell/WindowChrome.h"

#include <QApplication>

namespace brenvox {

ShellSettingsAdapter::ShellSettingsAdapter(Notifier *notifier, LoginItem *loginItem, StatusBar *statusBar,
                                           Updater *updater, SleepInhibitor *inhibitor, QObject *parent)
    : ShellSettings(parent)
    , m_notifier(notifier)
    , m_inhibitor(inhibitor)
    , m_loginItem(loginItem)
    , m_statusBar(statusBar)
    , m_updater(updater)
{
    // Only the objects passed here are connected, because these members are set nowhere else.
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
    if (loginItem) {
        connect(loginItem, &LoginItem::enabledChanged, this, &ShellSettings::changed);
    }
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
    return m_loginItem && m_loginItem->enabled();
}

std::optional<QString> ShellSettingsAdapter::setLaunchAtLogin(bool on)
{
    // Without a login item nothing changes and nullopt comes back; otherwise the item's own answer
    // is passed on unchanged.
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
    // A problem is reported only while keeping awake is on, so any problem the inhibitor holds
    // stays hidden while it is off.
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
    return WindowChrome::systemFrameSetting();
}

void ShellSettingsAdapter::setSystemFrame(bool on)
{
    // The stored setting changes first, and the loop then applies it to each open top-level widget
    // for which WindowChrome::of finds chrome; other widgets are skipped.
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
    // Without an updater, the build's version from AppConfig stands in.
    return m_updater ? m_updater->version() : AppConfig::appVersion();
}

QString ShellSettingsAdapter::server() const
{
    return AppConfig::apiHost();
}

bool ShellSettingsAdapter::hasUpdater() const
{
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
    // Only an explicit denied answer counts; any other authorization, or no notifier at all, reads
    // as not denied.
    return m_notifier && m_notifier->authorization() == NotificationAuthorization::denied;
}

QCoro::Task<> ShellSettingsAdapter::refreshAuthorization()
{
    // The notifier is copied into the coroutine's frame before the await, so nothing of the
    // adapter is touched after resuming, and a notifier already gone skips the await.
    QPointer<Notifier> notifier = m_notifier;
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
    // Without a notifier, the sheet shows 100.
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

} // namespace brenvox
