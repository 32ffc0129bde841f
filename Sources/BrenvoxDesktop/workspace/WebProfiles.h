#pragma once

#include "workspace/WorkspaceModule.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>

class QWebEngineDownloadRequest;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineUrlSchemeHandler;

namespace brenvox {

class DownloadHandler;

// Registers our own URL scheme with the web engine so that its addresses reach
// acceptNavigationRequest. Call once, before the first profile exists.
void registerWebUrlSchemes();

// The website data of the web views: one persistent profile per signed-in generation.
// Deleting cookies and the cache leaves local storage, IndexedDB, service workers and
// CacheStorage behind, so a sign-out moves to a fresh profile on a new folder instead and
// removes the old one completely. The current generation survives restarts (a marker file
// names it); folders of any other generation are removed at start-up.
class WebProfiles : public QObject
{
    Q_OBJECT

public:
    explicit WebProfiles(WebProfileOptions options, QObject *parent = nullptr);
    ~WebProfiles() override;

    // Created on first use.
    QWebEngineProfile *profile() const;
    QString storagePath() const;
    QString cachePath() const;

    // Moves to a fresh profile and returns it. Give it every page of the previous profile:
    // they are destroyed (on the next turn of the event loop, so callers may still be inside
    // their signals) before that profile, and its folders are removed afterwards. Callers put
    // pages on the new profile before returning to the event loop.
    QWebEngineProfile *renew(const QList<QWebEnginePage *> &oldPages);

    // Leaves the current generation for a new one that nobody has used: a launch that ends
    // signed out must not hand the previous user's website data to the next sign-in.
    void startFresh();

    bool isCleaning() const { return !m_retiring.empty(); }
    // Completes once every retired generation is gone from disk (at once when none is).
    QCoro::Task<> waitForCleanup();

    // Not owned. Without a handler every download is cancelled.
    void setDownloadHandler(DownloadHandler *handler) { m_downloads = handler; }

    // Attempts to remove a retired folder, 100 ms apart: Chromium writes a few files just after
    // its profile is gone. Public for tests.
    static constexpr int kRemovalAttempts = 30;

Q_SIGNALS:
    void profileChanged(QWebEngineProfile *profile);
    void cleanupFinished();

private:
    struct Retired
    {
        QPointer<QWebEngineProfile> profile;
        QList<QPointer<QWebEnginePage>> pages;
        QString dataDir;
        QString cacheDir;
        int attempts = 0;
    };

    // A profile for the current generation (m_id).
    QWebEngineProfile *createProfile();
    void removeStaleGenerations();
    void writeMarker() const;
    void retireNext();
    void removeRetiredFolders();
    void onDownloadRequested(QWebEngineDownloadRequest *request);

    WebProfileOptions m_options;
    QString m_id;
    mutable QWebEngineProfile *m_profile = nullptr;
    QWebEngineUrlSchemeHandler *m_schemeHandler = nullptr;
    std::deque<Retired> m_retiring;
    bool m_retiringBusy = false;
    DownloadHandler *m_downloads = nullptr;
};

} // namespace brenvox
