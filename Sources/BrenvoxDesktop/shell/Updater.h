#pragma once

#include "CaFile.h"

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

// What one check found.
struct UpdateReport
{
    enum class Kind {
        upToDate, // the feed's version is not newer than ours
        available, // a newer version: its version, build, notes and https download page
        failed, // no usable answer; `message` says why in one sentence
    };
    Kind kind = Kind::failed;
    QString version;
    QString build;
    QString notes;
    QUrl downloadUrl;
    QString message;
};

// The feed's answer, parsed: {"version": "1.4.0", "build": "52", "url": "https://…", "notes": "…"}.
// "build" may also be a whole number and may be absent; "notes" may be absent.
struct UpdateFeedEntry
{
    QString version;
    QString build;
    QUrl url;
    QString notes;

    // Absent for anything else: not JSON, a missing or malformed version, a download address
    // that is not https (an update is never fetched over a channel anyone may rewrite).
    static std::optional<UpdateFeedEntry> parse(const QByteArray &json);
};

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
    LazySslConfiguration sslConfiguration;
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
    bool hasController() const;
    bool canCheck() const { return m_canCheck; }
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
    void setCanCheck(bool canCheck);
    void start(bool userInitiated);
    void replyFinished(QNetworkReply *reply, bool userInitiated);
    void finish(const UpdateReport &report, bool userInitiated);
    void schedule(const QDateTime &due);
    void scheduleFromSettings(bool afterStartUp);
    void timerFired();
    UpdateReport compare(const UpdateFeedEntry &entry) const;

    UpdaterOptions m_options;
    std::unique_ptr<SystemOpener> m_ownOpener;
    std::unique_ptr<UpdatePresenter> m_ownPresenter;
    QNetworkAccessManager *m_network = nullptr;
    bool m_hasController = false;
    bool m_running = false;
    bool m_canCheck = false;
    bool m_automaticallyChecks = false;
    QTimer m_timer;
    std::optional<QDateTime> m_nextCheck;
};

namespace detail {
// Part-wise numeric comparison of dotted versions ("1.10" > "1.9", "1.4" == "1.4.0"): negative,
// zero or positive. Absent when either is not digits separated by dots.
std::optional<int> compareVersions(const QString &a, const QString &b);
} // namespace detail

} // namespace brenvox

Q_DECLARE_METATYPE(brenvox::UpdateReport)
