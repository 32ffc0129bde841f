#pragma once

#include "Bridge.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace brenvox {

// One loaded sound. QSoundEffect in the app; tests record what is asked of it.
class LoadedSound
{
public:
    virtual ~LoadedSound() = default;
    virtual void stop() = 0;
    virtual void play() = 0;
    // 0 (silent) to 1 (as recorded).
    virtual void setVolume(double volume) = 0;
    // True once the file turned out unreadable (QSoundEffect finds out after loading).
    virtual bool failed() const = 0;
    // Called when a play asked for before the sound had loaded cannot be made after all.
    std::function<void()> onPlayFailed;
};

// Loads the sound at a local path; null when it cannot.
using SoundLoader = std::function<std::unique_ptr<LoadedSound>(const QString &path)>;

// The workspace's three alert sounds, each file loaded once and kept for the process. A sound
// asked for again while it plays starts over instead of overlapping; a missing file sounds the
// system beep and is looked for again next time. A file that cannot be decoded beeps for every
// alert of its kind; it is loaded again only once it changed on disk or a while has passed, so a
// burst of orders does not reload a broken file each time.
class AlertSound
{
public:
    struct Options
    {
        // Folders holding chat.wav, order.wav and alert-ring.wav, searched in order.
        QStringList folders = defaultFolders();
        SoundLoader load = soundEffectLoader();
        std::function<void()> beep = systemBeep();
        // How long a broken file is taken as still broken unless it changes.
        std::chrono::milliseconds recheckAfter = std::chrono::seconds(30);
        std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
    };

    AlertSound();
    explicit AlertSound(Options options);
    ~AlertSound();

    void play(AlertSoundKind kind);
    // For every kind, now and later: 0 to 1.
    void setVolume(double volume);
    double volume() const { return m_volume; }

    // The file name for a kind: "chat.wav", "order.wav", "alert-ring.wav".
    static QString fileName(AlertSoundKind kind);
    // Installed next to the executable (<prefix>/share/brenvox/sounds), the standard data
    // folders, then the source tree for builds run where they were made.
    static QStringList defaultFolders();
    static SoundLoader soundEffectLoader();
    static std::function<void()> systemBeep();

private:
    // A file that could not be decoded, as it was on disk then.
    struct Broken
    {
        QString path;
        QDateTime modified;
        qint64 size = 0;
        std::chrono::steady_clock::time_point since;
    };

    LoadedSound *sound(AlertSoundKind kind);
    bool stillBroken(AlertSoundKind kind) const;
    void markBroken(AlertSoundKind kind, const QString &path);

    Options m_options;
    double m_volume = 1.0;
    std::map<AlertSoundKind, std::unique_ptr<LoadedSound>> m_cache;
    std::map<AlertSoundKind, QString> m_paths;
    std::map<AlertSoundKind, Broken> m_broken;
};

} // namespace brenvox
