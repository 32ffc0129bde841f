#pragma once

#include "CaFile.h"
#include "UpdateFeed.h"

#include <QDateTime>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace brenvox {

class SystemOpener;

// Shows a check's outcome to the user. The application's presenter shows a dialog; tests record.
class UpdatePresenter
{
public:
    virtual ~UpdatePresenter() = default;
    // `openDownload` opens the report's download page (only for an available update).
    virtual void present(const UpdateReport &report, std::function<void()> openDownload) = 0;
};

// The application's presenter: a dialog for each outcome, shown without a nested event loop; it
// deletes itself when closed. The feed's texts are shown as plain text.
class DialogUpdatePresenter : public UpdatePresenter
{
public:
    void present(const UpdateReport &report, std::function<void()> openDownload) override;
};

// How an Updater is built. The application uses application(); tests point it elsewhere.
struct UpdaterOptions
{
    // Empty or not https: no controller (updates unavailable for the whole run).
    QUrl feed;
    // Absent: the system's roots.
    SslTrust sslConfiguration;
    // Absent: the desktop's default handler. Must outlive the updater.
    SystemOpener *opener = nullptr;
    // Absent: a dialog. Must outlive the updater.
    UpdatePresenter *presenter = nullptr;
    // This build's version and build number.
    QString version;
    QString build;
    std::chrono::milliseconds timeout = std::chrono::seconds(20);
    // The first automatic check waits this long after start-up, the next ones a day after the
    // last check (of either kind); a due check that is held back tries again after `retryDelay`.
    std::chrono::milliseconds firstCheckDelay = std::chrono::minutes(5);
    std::chrono::milliseconds checkInterval = std::chrono::hours(24);
    std::chrono::milliseconds retryDelay = std::chrono::minutes(1);

    // The build's feed address and version, trusting `trusted` besides the system's roots.
    static UpdaterOptions application(const QList<QSslCertificate> &trusted);
};

// Our own update check against a JSON feed fixed at build time. Without a feed there is no
// controller: checks are disabled and do nothing. It never downloads or runs anything: a newer
// version is shown with its notes and a button that opens the download page in the browser.
//
// A check runs at most once at a time (canCheck is false meanwhile) and always ends: an answer,
// an error or the time limit. A user's check shows every outcome; an automatic one shows only a
// newer version.
class Updater : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canCheck READ canCheck NOTIFY canCheckChanged)
    Q_PROPERTY(bool automaticallyChecks READ automaticallyChecks WRITE setAutomaticallyChecks NOTIFY
                   automaticallyChecksChanged)

public:
    explicit Updater(UpdaterOptions options, QObject *parent = nullptr);
    ~Updater() override;

    // Whether an update feed is configured (the settings screen shows the update row only then).
    bool hasController() const { return m_state != State::unavailable; }
    bool canCheck() const { return m_state == State::idle; }
    bool automaticallyChecks() const { return m_automaticallyChecks; }
    void setAutomaticallyChecks(bool on);
    // A user-initiated check with its own dialog; nothing without a controller or while a check runs.
    void checkForUpdates();
    // "1.4.0（52）"
    QString version() const;

    // When set and answering true, a due automatic check waits (for example during sign-in).
    std::function<bool()> deferAutomaticCheck;

    // Opens an available update's download page in the browser; false for anything but https.
    bool openDownload(const QUrl &url);
    // When the next automatic check is due; absent when none is planned.
    std::optional<QDateTime> nextAutomaticCheck() const { return m_nextCheck; }

Q_SIGNALS:
    void canCheckChanged(bool canCheck);
    void automaticallyChecksChanged(bool on);
    // Every finished check, user-initiated or automatic.
    void checkFinished(const brenvox::UpdateReport &report, bool userInitiated);

private:
    // Where the checks stand.
    enum class State {
        // No https feed: nothing to check for the whole run.
        // Next: none.
        unavailable,
        // Ready for a check (canCheck).
        // Next: checking on a user's check or a due automatic one.
        idle,
        // A check runs; another one waits or is refused.
        // Next: idle when it ends: an answer, an error or the time limit.
        checking,
    };

    void setState(State state);
    void start(bool userInitiated);
    void replyFinished(QNetworkReply *reply, bool userInitiated);
    void finish(const UpdateReport &report, bool userInitiated);
    void schedule(const QDateTime &due);
    void scheduleFromSettings(bool afterStartUp);
    void timerFired();

    UpdaterOptions m_options;
    std::unique_ptr<SystemOpener> m_ownOpener;
    std::unique_ptr<UpdatePresenter> m_ownPresenter;
    QNetworkAccessManager *m_network = nullptr;
    State m_state = State::unavailable;
    bool m_automaticallyChecks = false;
    QTimer m_timer;
    std::optional<QDateTime> m_nextCheck;
};

} // namespace brenvox
