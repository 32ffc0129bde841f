#pragma once

#include "Bridge.h"

#include <QString>
#include <QStringList>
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
    // True once the file turned out unreadable (QSoundEffect finds out after loading).
    virtual bool failed() const = 0;
};

// Loads the sound at a local path; null when it cannot.
using SoundLoader = std::function<std::unique_ptr<LoadedSound>(const QString &path)>;

// The workspace's three alert sounds, each file loaded once and kept for the process. A sound
// asked for again while it plays starts over instead of overlapping; a missing file sounds the
// system beep and is looked for again next time.
class AlertSound
{
public:
    struct Options
    {
        // Folders holding chat.wav, order.wav and alert-ring.wav, searched in order.
        QStringList folders = defaultFolders();
        SoundLoader load = soundEffectLoader();
        std::function<void()> beep = systemBeep();
    };

    AlertSound();
    explicit AlertSound(Options options);
    ~AlertSound();

    void play(AlertSoundKind kind);

    // The file name for a kind: "chat.wav", "order.wav", "alert-ring.wav".
    static QString fileName(AlertSoundKind kind);
    // Installed next to the executable (<prefix>/share/brenvox/sounds), the standard data
    // folders, then the source tree for builds run where they were made.
    static QStringList defaultFolders();
    static SoundLoader soundEffectLoader();
    static std::function<void()> systemBeep();

private:
    LoadedSound *sound(AlertSoundKind kind);

    Options m_options;
    std::map<AlertSoundKind, std::unique_ptr<LoadedSound>> m_cache;
};

} // namespace brenvox
