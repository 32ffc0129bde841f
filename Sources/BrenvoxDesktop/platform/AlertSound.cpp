/*
 * Plays the workspace's alert sounds and falls back to the beep when a sound cannot be had.
 * sound() first checks the cache and drops entries whose decoding failed, recording them in
 * m_broken. It then skips kinds still broken, takes the first option folder holding the kind's
 * file, checks it with isCompleteWave, and loads it through Options::load. SoundEffect wraps
 * QSoundEffect and reports through onPlayFailed a play that was queued before decoding and could
 * not be made.
 */
#include "platform/AlertSound.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSoundEffect>
#include <QStandardPaths>
#include <QUrl>
#include <QtEndian>
#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {

class SoundEffect : public LoadedSound
{
public:
    explicit SoundEffect(const QString &path)
    {
        // QSoundEffect decodes after setSource returns and queues a play asked for meanwhile;
        // a file it then cannot decode would leave that play silent.
        QObject::connect(&m_effect, &QSoundEffect::statusChanged, &m_effect, [this] {
            // std::exchange clears the flag, so one queued play beeps once. An error with no play
            // queued beeps nothing.
            if (m_effect.status() == QSoundEffect::Error && std::exchange(m_playQueued, false) && onPlayFailed)
                onPlayFailed();
            else if (m_effect.status() == QSoundEffect::Ready)
                m_playQueued = false;
        });
        m_effect.setSource(QUrl::fromLocalFile(path));
    }
    void stop() override { m_effect.stop(); }
    void play() override
    {
        // A play before the status is Ready is queued by QSoundEffect; the flag lets statusChanged
        // beep if decoding then fails.
        m_playQueued = m_effect.status() != QSoundEffect::Ready;
        m_effect.play();
    }
    void setVolume(double volume) override { m_effect.setVolume(float(volume)); }
    bool failed() const override { return m_effect.status() == QSoundEffect::Error; }

private:
    QSoundEffect m_effect;
    bool m_playQueued = false;
};

// Whether a file holds PCM wave data whose chunks fit in it. QSoundEffect waits forever for the
// rest of a chunk that is cut short, and its one loader then holds up every other sound.
bool isCompleteWave(const QString &path)
{
    QFile file(path);
    // Our sounds are a few hundred kilobytes.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 16 * 1024 * 1024)
        return false;
    const QByteArray bytes = file.readAll();
    // "RIFF" at offset 0 and "WAVE" at offset 8 need at least 12 bytes.
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return false;
    bool format = false;
    bool data = false;
    // Each chunk is a 4-byte id and a 4-byte little-endian size, then a body padded to an even
    // length.
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        // Comparing against the bytes left, not adding to the offset, keeps a huge size from
        // overflowing.
        if (qsizetype(size) > bytes.size() - at - 8)
            return false;
        const QByteArray id = bytes.mid(at, 4);
        // Format tag 1 is PCM; a fmt chunk under 16 bytes cannot hold one.
        if (id == "fmt ")
            format = size >= 16 && qFromLittleEndian<quint16>(bytes.constData() + at + 8) == 1;
        else if (id == "data")
            data = size > 0;
        // A 16-byte chunk at 12 moves to 36; a 3-byte chunk advances 8+3+1 = 12.
        at += 8 + qsizetype(size) + (size & 1);
    }
    return format && data;
}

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
    Q_UNREACHABLE();
}

QStringList AlertSound::defaultFolders()
{
    QStringList folders;
    // applicationDirPath needs an application object, so that folder is skipped without one.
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

void AlertSound::setVolume(double volume)
{
    // 1.5 becomes 1.0, and cached sounds follow at once; sounds loaded later get m_volume when
    // they are loaded.
    m_volume = std::clamp(volume, 0.0, 1.0);
    for (auto &[kind, loaded] : m_cache)
        loaded->setVolume(m_volume);
}

void AlertSound::play(AlertSoundKind kind)
{
    if (auto *loaded = sound(kind)) {
        // Starting over rather than mixing a second copy over the first.
        loaded->stop();
        loaded->play();
        return;
    }
    // Reached when no sound can be had; an empty beep function stays silent.
    if (m_options.beep)
        m_options.beep();
}

LoadedSound *AlertSound::sound(AlertSoundKind kind)
{
    auto cached = m_cache.find(kind);
    if (cached != m_cache.end()) {
        if (!cached->second->failed())
            return cached->second.get();
        // An unreadable file: forget it, so that a repaired one is found later.
        markBroken(kind, m_paths[kind]);
        m_cache.erase(cached);
    }
    if (stillBroken(kind))
        return nullptr;
    // The broken record is cleared before searching, so a retry starts fresh.
    m_broken.erase(kind);
    const QString name = fileName(kind);
    for (const auto &folder : m_options.folders) {
        const QFileInfo file(QDir(folder).filePath(name));
        // A kind found in no folder returns null without being marked broken, so every play
        // searches again.
        if (!file.isFile())
            continue;
        // A broken file ends the search; later folders are not tried for this kind.
        if (!isCompleteWave(file.absoluteFilePath())) {
            markBroken(kind, file.absoluteFilePath());
            return nullptr;
        }
        auto loaded = m_options.load ? m_options.load(file.absoluteFilePath()) : nullptr;
        if (!loaded)
            return nullptr;
        // A queued play that fails later beeps in its place.
        loaded->onPlayFailed = m_options.beep;
        loaded->setVolume(m_volume);
        m_paths[kind] = file.absoluteFilePath();
        return m_cache.emplace(kind, std::move(loaded)).first->second.get();
    }
    return nullptr;
}

void AlertSound::markBroken(AlertSoundKind kind, const QString &path)
{
    const QFileInfo file(path);
    m_broken[kind] = Broken { path, file.lastModified(), file.size(), m_options.now() };
}

bool AlertSound::stillBroken(AlertSoundKind kind) const
{
    const auto found = m_broken.find(kind);
    if (found == m_broken.end())
        return false;
    const Broken &broken = found->second;
    // With recheckAfter 30 s, a file marked at t = 0 is loaded again from t = 30 s on, whether or
    // not it changed.
    if (m_options.now() - broken.since >= m_options.recheckAfter)
        return false;
    // A file written again, or gone (another folder may hold one), is looked at at once.
    const QFileInfo file(broken.path);
    return file.exists() && file.lastModified() == broken.modified && file.size() == broken.size;
}

} // namespace brenvox
