/*
 * Recording test doubles for the desktop platform interfaces. Each fake overrides its interface so
 * that calls are appended to public lists or counted, and queries are answered from public fields
 * that a test sets beforehand. A test builds a fake, hands it to the code under test, then reads
 * those fields. The fakes share no state. FakePageDialogs needs an order of calls: choosePrinter
 * only parks the printer and callback, and the test finishes the request later with answerPrint.
 * FakeShellSettings emits changed() only from a successful setLaunchAtLogin and from set().
 */
#pragma once

// Recording stand-ins for desktop platform interfaces; only for tests that link BrenvoxDesktop.

#include "platform/LauncherBadge.h"
#include "platform/SystemOpener.h"
#include "platform/WorkspaceNotifier.h"
#include "screens/SettingsView.h"
#include "shell/AppCommands.h"
#include "shell/Updater.h"
#include "workspace/DownloadSaver.h"
#include "workspace/PageDialogs.h"

#include <QDialog>
#include <QList>
#include <QPrinter>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <utility>

namespace brenvox::test {

using namespace Qt::StringLiterals;

// Records every count it is given, for tests of what sets the badge.
class FakeLauncherBadge : public LauncherBadge
{
public:
    // Each list keeps every call in order, so a test can check the last value as well as how often
    // it was set.
    void setCount(int count) override { counts.append(count); }
    // A std::nullopt argument is recorded as its own entry, so clearing the progress shows up in
    // the list.
    void setProgress(std::optional<double> value) override { progress.append(value); }
    void setUrgent(bool value) override { urgent.append(value); }
    QList<int> counts;
    QList<std::optional<double>> progress;
    QList<bool> urgent;
};

// Records every URL handed to the browser and answers `succeeds`.
class RecordingOpener : public SystemOpener
{
public:
    bool open(const QUrl &url) override
    {
        // The URL is recorded even when succeeds is false, so a test can see that a failed open
        // was attempted.
        opened.append(url);
        return succeeds;
    }
    QList<QUrl> opened;
    bool succeeds = true;
};

// Records what the workspace asks of the notification centre; `center` answers hasCenter().
class RecordingNotifier : public WorkspaceNotifier
{
public:
    void show(const DesktopNotification &n) override { shown.append(n); }
    bool hasCenter() const override { return center; }
    void removeDelivered(const QString &identifier) override { removed.append(identifier); }
    // Counted rather than listed, as the call carries no argument.
    void removeAllDelivered() override { ++removedAll; }
    void playSound(AlertSoundKind kind) override { sounds.append(kind); }

    QList<DesktopNotification> shown;
    QStringList removed;
    int removedAll = 0;
    QList<AlertSoundKind> sounds;
    bool center = true;
};

// Records each alert as its message and informative text.
class RecordingAlerts : public AlertPresenter
{
public:
    void showAlert(const QString &message, const QString &informative) override
    {
        // Stored as a (message, informative) pair, in call order.
        alerts.append({ message, informative });
    }
    QList<std::pair<QString, QString>> alerts;
};

// Records every file shown in the file manager.
class RecordingRevealer : public FileRevealer
{
public:
    void reveal(const QString &filePath) override { revealed.append(filePath); }
    QStringList revealed;
};

// Records what an update check would show and keeps the download button's action.
class RecordingUpdatePresenter : public UpdatePresenter
{
public:
    void present(const UpdateReport &report, std::function<void()> openDownload) override
    {
        reports.append(report);
        // reports keeps every report, but only the latest download action is kept; each present()
        // replaces the previous one. Calling download() runs that action.
        download = std::move(openDownload);
    }
    QList<UpdateReport> reports;
    std::function<void()> download;
};

// Records each command by name; openNavItem with its path after a space.
class RecordingCommands : public AppCommands
{
public:
    void showMainWindow() override { calls << u"showMainWindow"_s; }
    void openSettings() override { calls << u"openSettings"_s; }
    void openStorePicker() override { calls << u"openStorePicker"_s; }
    void reloadWorkspace() override { calls << u"reloadWorkspace"_s; }
    void openNotifications() override { calls << u"openNotifications"_s; }
    void goHome() override { calls << u"goHome"_s; }
    void openPalette() override { calls << u"openPalette"_s; }
    // The path follows a single space, e.g. openNavItem("/orders") records "openNavItem /orders".
    void openNavItem(const QString &path) override { calls << u"openNavItem "_s + path; }
    void goBack() override { calls << u"goBack"_s; }
    void goForward() override { calls << u"goForward"_s; }
    void copyAppLink() override { calls << u"copyAppLink"_s; }
    void checkForUpdates() override { calls << u"checkForUpdates"_s; }
    void toggleLaunchAtLogin() override { calls << u"toggleLaunchAtLogin"_s; }
    void quit() override { calls << u"quit"_s; }
    void showAbout() override { calls << u"showAbout"_s; }
    void findInPage() override { calls << u"findInPage"_s; }
    void zoomIn() override { calls << u"zoomIn"_s; }
    void zoomOut() override { calls << u"zoomOut"_s; }
    void actualSize() override { calls << u"actualSize"_s; }
    void hideMainWindow() override { calls << u"hideMainWindow"_s; }
    void toggleFullScreen() override { calls << u"toggleFullScreen"_s; }
    void minimizeWindow() override { calls << u"minimizeWindow"_s; }
    void zoomWindow() override { calls << u"zoomWindow"_s; }
    void closeWindow() override { calls << u"closeWindow"_s; }
    // The command is recorded by its integer value, e.g. an enumerator whose value is 2 records
    // "edit 2".
    void edit(EditCommand command) override { calls << u"edit "_s + QString::number(int(command)); }
    QStringList calls;
};

// The shell's switches as plain values; `set…` records and answers like the real objects.
class FakeShellSettings : public ShellSettings
{
public:
    bool launchAtLogin() const override { return launch; }
    // While launchRefusal holds a message, that message is returned, launch stays as it was and no
    // changed() is emitted. Otherwise launch takes the value, changed() fires and std::nullopt
    // reports success.
    std::optional<QString> setLaunchAtLogin(bool on) override
    {
        if (launchRefusal)
            return launchRefusal;
        launch = on;
        Q_EMIT changed();
        return std::nullopt;
    }
    void refreshLaunchAtLogin() override { ++launchRefreshes; }
    bool trayIconVisible() const override { return tray; }
    void setTrayIconVisible(bool visible) override { tray = visible; }
    bool trayAvailable() const override { return trayPresent; }
    bool systemFrame() const override { return frame; }
    void setSystemFrame(bool on) override { frame = on; }
    QString version() const override { return versionText; }
    QString server() const override { return serverText; }
    bool hasUpdater() const override { return updater; }
    bool automaticallyChecks() const override { return autoCheck; }
    void setAutomaticallyChecks(bool on) override { autoCheck = on; }
    bool canCheckForUpdates() const override { return canCheck; }
    void checkForUpdates() override { ++checks; }
    bool hasNotificationCenter() const override { return center; }
    bool bannersEnabled() const override { return banners; }
    void setBannersEnabled(bool on) override { banners = on; }
    bool notificationsDenied() const override { return denied; }
    // Only counts the call; the task has nothing to wait for.
    QCoro::Task<> refreshAuthorization() override
    {
        ++authorizationRefreshes;
        co_return;
    }
    void openNotificationSettings() override { ++openedSettings; }
    bool keepAwake() const override { return awake; }
    void setKeepAwake(bool on) override { awake = on; }
    // The problem text is reported only while awake is on; with keep-awake off the answer is
    // always an empty string.
    QString keepAwakeProblem() const override { return awake ? awakeProblem : QString(); }
    bool ringUntilSeen() const override { return ring; }
    void setRingUntilSeen(bool on) override
    {
        // A setting that cannot be written stays as it was.
        if (!ringRefused)
            ring = on;
    }
    int alertVolume() const override { return volume; }
    void setAlertVolume(int percent) override { volume = percent; }
    void testSound(AlertSoundKind kind) override { testedSounds.append(kind); }

    // Lets a test flip one of its bool fields and announce it through changed(). The plain
    // setters, apart from setLaunchAtLogin, write their field without a signal.
    void set(bool &field, bool value)
    {
        field = value;
        Q_EMIT changed();
    }

    bool launch = false;
    std::optional<QString> launchRefusal;
    bool tray = true;
    // False by default, so trayAvailable() answers false unless a test sets it.
    bool trayPresent = false;
    bool frame = false;
    QString versionText = u"1.4.0（52）"_s;
    QString serverText = u"api.brenvox.example"_s;
    bool updater = true;
    bool autoCheck = true;
    bool canCheck = true;
    bool center = true;
    bool banners = true;
    bool denied = false;
    int launchRefreshes = 0;
    int authorizationRefreshes = 0;
    int checks = 0;
    int openedSettings = 0;
    bool awake = true;
    QString awakeProblem;
    bool ring = false;
    bool ringRefused = false;
    int volume = 100;
    QList<AlertSoundKind> testedSounds;
};

// Answers the page's dialogs the way a test says; print requests wait for the test.
class FakePageDialogs : public PageDialogPresenter
{
public:
    void alert(QWidget *, const QString &message) override { alerts.append(message); }
    // Without whileConfirming, the answer is confirmAnswer at once. With it, a real QDialog
    // parented to the page's window runs its own event loop, and the callback runs inside that
    // loop. The answer is true only if the dialog ends accepted. exec() returns only once
    // something ends the dialog.
    bool confirm(QWidget *parent, const QString &message) override
    {
        confirms.append(message);
        if (!whileConfirming)
            return confirmAnswer;
        // A real modal dialog on the page's window, with its own event loop.
        QDialog dialog(parent);
        // std::exchange takes the callback and clears the field in one step, so it runs once and a
        // later or nested confirm answers confirmAnswer. The zero timer belongs to the dialog, so
        // it fires only after exec() has started the loop.
        QTimer::singleShot(0, &dialog, std::exchange(whileConfirming, nullptr));
        return dialog.exec() == QDialog::Accepted;
    }
    std::optional<QStringList> chooseFiles(QWidget *, const FileChooserOptions &options) override
    {
        chooserOptions.append(options);
        // filesAnswer is returned as it stands; the options are kept so a test can inspect what
        // the page asked for.
        return filesAnswer;
    }
    // Nothing is answered here: the printer and callback wait until answerPrint. A second request
    // before that replaces the first one's printer and callback.
    void choosePrinter(QWidget *, QPrinter *printer, std::function<void(bool)> done) override
    {
        ++printRequests;
        pendingPrinter = printer;
        pendingDone = std::move(done);
    }

    // Answers the waiting print dialog: print into pdfFile, or cancel when it is empty.
    void answerPrint(const QString &pdfFile)
    {
        // The callback is taken out and the field cleared before it runs. If that callback starts
        // another print request, its new pendingDone is not wiped afterwards. answerPrint must
        // follow a choosePrinter call, or there is no callback or printer to use.
        auto done = std::move(pendingDone);
        pendingDone = nullptr;
        if (!pdfFile.isEmpty()) {
            pendingPrinter->setOutputFormat(QPrinter::PdfFormat);
            pendingPrinter->setOutputFileName(pdfFile);
        }
        // e.g. answerPrint("out.pdf") switches the printer to PDF output into out.pdf and calls
        // done(true); answerPrint("") leaves the printer alone and calls done(false).
        done(!pdfFile.isEmpty());
    }

    QStringList alerts;
    QStringList confirms;
    bool confirmAnswer = false;
    std::function<void()> whileConfirming; // once, from inside a modal dialog's event loop
    QList<FileChooserOptions> chooserOptions;
    std::optional<QStringList> filesAnswer;
    int printRequests = 0;
    // Not owned; it keeps pointing at the last requested printer even after answerPrint.
    QPrinter *pendingPrinter = nullptr;
    std::function<void(bool)> pendingDone;
};

} // namespace brenvox::test
