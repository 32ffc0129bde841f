/*
 * Plays the workspace's alert sounds from the first folder that holds each kind's file, falling
 * back to a beep. Folders, loader and beep come from Options, so each can be replaced. play asks
 * sound(), which returns the cached LoadedSound for the kind or drops it once it reports failure.
 * Otherwise sound() searches the folders and caches a successful load for the object's lifetime.
 * When no sound is found, play calls the beep hook.
 */
#include "AlertSound.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSoundEffect>
#include <QStandardPaths>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {

class SoundEffect : public LoadedSound
{
public:
    // QSoundEffect loads asynchronously, so failed() can read false until loading has finished.
    explicit SoundEffect(const QString &path) { m_effect.setSource(QUrl::fromLocalFile(path)); }
    void stop() override { m_effect.stop(); }
    void play() override { m_effect.play(); }
    bool failed() const override { return m_effect.status() == QSoundEffect::Error; }

private:
    QSoundEffect m_effect;
};

} // namespace

AlertSound::AlertSound()
    : AlertSound(Options {})
{
}

AlertSound::AlertSound(Options options)
    : m_options(std::move(options))
{
}

AlertSound::~AlertSound() = default;

QString AlertSound::fileName(AlertSoundKind kind)
{
    switch (kind) {
    case AlertSoundKind::chat:
        return u"chat.wav"_s;
    case AlertSoundKind::order:
        return u"order.wav"_s;
    case AlertSoundKind::alert:
        return u"alert-ring.wav"_s;
    }
    // Every enum value returns above; reaching here means a value outside the enum.
    Q_UNREACHABLE();
}

QStringList AlertSound::defaultFolders()
{
    QStringList folders;
    // applicationDirPath needs the application object; without one the installed folder is left
    // out.
    if (QCoreApplication::instance())
        folders << QDir::cleanPath(QCoreApplication::applicationDirPath() + u"/../share/brenvox/sounds"_s);
    for (const auto &data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders << data + u"/brenvox/sounds"_s;
#ifdef BRENVOX_SOURCE_SOUNDS_DIR
    folders << QStringLiteral(BRENVOX_SOURCE_SOUNDS_DIR);
#endif
    return folders;
}

SoundLoader AlertSound::soundEffectLoader()
{
    return [](const QString &path) -> std::unique_ptr<LoadedSound> {
        return std::make_unique<SoundEffect>(path);
    };
}

std::function<void()> AlertSound::systemBeep()
{
    return [] {
        QApplication::beep();
    };
}

void AlertSound::play(AlertSoundKind kind)
{
    if (auto *loaded = sound(kind)) {
        // Starting over rather than mixing a second copy over the first.
        loaded->stop();
        loaded->play();
        return;
    }
    // An empty beep function means silence.
    if (m_options.beep)
        m_options.beep();
}

LoadedSound *AlertSound::sound(AlertSoundKind kind)
{
    auto cached = m_cache.find(kind);
    if (cached != m_cache.end()) {
        // failed() is asked on every call because the error only shows after the effect has tried
        // loading.
        if (!cached->second->failed())
            return cached->second.get();
        // An unreadable file: forget it, so that a repaired one is found next time.
        m_cache.erase(cached);
    }
    const QString name = fileName(kind);
    for (const auto &folder : m_options.folders) {
        const QFileInfo file(QDir(folder).filePath(name));
        // A directory carrying the file's name is skipped; the first folder with a real file wins.
        if (!file.isFile())
            continue;
        auto loaded = m_options.load ? m_options.load(file.absoluteFilePath()) : nullptr;
        // A found file that cannot be loaded ends the search without trying later folders and
        // caches nothing, so the next play tries again; an unset loader behaves the same.
        if (!loaded)
            return nullptr;
        // The kind is never in the cache here, since it was absent or just erased.
        return m_cache.emplace(kind, std::move(loaded)).first->second.get();
    }
    return nullptr;
}

} // namespace brenvox
