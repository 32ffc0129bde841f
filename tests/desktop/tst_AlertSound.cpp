// The alert sounds: the shipped wav files themselves, and the load-once, restart and beep rules
// through a recording sound.

#include "platform/AlertSound.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <chrono>

using namespace brenvox;
using namespace Qt::StringLiterals;

namespace {

struct Recorder
{
    QStringList loads;
    QStringList operations;
    QList<double> volumes;
    int beeps = 0;
    bool nextFails = false;
};

class RecordingSound : public LoadedSound
{
public:
    RecordingSound(Recorder *recorder, QString name)
        : m_recorder(recorder)
        , m_name(std::move(name))
    {
    }
    void stop() override { m_recorder->operations << u"stop "_s + m_name; }
    void play() override { m_recorder->operations << u"play "_s + m_name; }
    void setVolume(double volume) override { m_recorder->volumes << volume; }
    bool failed() const override { return failedNow; }
    bool failedNow = false;

private:
    Recorder *m_recorder;
    QString m_name;
};

AlertSound::Options recordingOptions(Recorder *recorder, const QStringList &folders)
{
    AlertSound::Options options;
    options.folders = folders;
    options.load = [recorder](const QString &path) -> std::unique_ptr<LoadedSound> {
        recorder->loads << QFileInfo(path).fileName();
        return std::make_unique<RecordingSound>(recorder, QFileInfo(path).baseName());
    };
    options.beep = [recorder] {
        ++recorder->beeps;
    };
    return options;
}

// The repository's sounds: from CTest's BRENVOX_SOURCE_DIR, else the build's own source folder.
QString sourceSounds()
{
    if (qEnvironmentVariableIsSet("BRENVOX_SOURCE_DIR"))
        return qEnvironmentVariable("BRENVOX_SOURCE_DIR") + u"/data/sounds"_s;
    return AlertSound::defaultFolders().constLast();
}

} // namespace

class tst_AlertSound : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void filesAreValid_data();
    void filesAreValid();
    void defaultFoldersFindTheSounds();
    void loadedOnceAndRestarted();
    void missingFileBeepsAndIsLookedUpAgain();
    void unreadableFileBeepsUntilItChanges();
    void volumeForEveryKind();
    void corruptFileBeepsWithTheRealSoundEffect_data();
    void corruptFileBeepsWithTheRealSoundEffect();
    void firstFolderWins();
    void realSoundEffectDoesNotBlock();
};

void tst_AlertSound::filesAreValid_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<double>("maxSeconds");
    QTest::newRow("chat") << u"chat.wav"_s << 1.0;
    QTest::newRow("order") << u"order.wav"_s << 1.0;
    QTest::newRow("alert") << u"alert-ring.wav"_s << 3.0;
}

// RIFF/WAVE, PCM 16-bit, a usual rate, not silent, normalised near full scale without clipping.
void tst_AlertSound::filesAreValid()
{
    QFETCH(QString, file);
    QFETCH(double, maxSeconds);
    QFile wav(QDir(sourceSounds()).filePath(file));
    QVERIFY2(wav.open(QIODevice::ReadOnly), qPrintable(wav.fileName()));
    const QByteArray bytes = wav.readAll();
    QVERIFY(bytes.size() > 44);
    QCOMPARE(bytes.left(4), "RIFF"_ba);
    QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 4), quint32(bytes.size() - 8));
    QCOMPARE(bytes.mid(8, 4), "WAVE"_ba);

    int channels = 0, bits = 0, format = 0;
    quint32 rate = 0;
    QByteArray samples;
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const QByteArray id = bytes.mid(at, 4);
        const auto size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        QVERIFY(at + 8 + qsizetype(size) <= bytes.size());
        const char *body = bytes.constData() + at + 8;
        if (id == "fmt ") {
            format = qFromLittleEndian<quint16>(body);
            channels = qFromLittleEndian<quint16>(body + 2);
            rate = qFromLittleEndian<quint32>(body + 4);
            bits = qFromLittleEndian<quint16>(body + 14);
        } else if (id == "data") {
            samples = QByteArray(body, size);
        }
        at += 8 + size + (size & 1);
    }
    QCOMPARE(format, 1);
    QCOMPARE(bits, 16);
    QVERIFY(channels == 1 || channels == 2);
    QVERIFY(rate == 44100 || rate == 48000);
    const auto frames = samples.size() / (2 * channels);
    const double seconds = double(frames) / rate;
    QVERIFY2(seconds >= 0.05 && seconds <= maxSeconds, qPrintable(QString::number(seconds)));

    int peak = 0;
    for (qsizetype i = 0; i + 1 < samples.size(); i += 2)
        peak = qMax(peak, qAbs(int(qFromLittleEndian<qint16>(samples.constData() + i))));
    const double peakDb = 20 * std::log10(peak / 32768.0);
    QVERIFY2(peakDb >= -3.0 && peak < 32767, qPrintable(QString::number(peakDb)));
    // Starts and ends quietly: no click.
    const auto first = qAbs(qFromLittleEndian<qint16>(samples.constData()));
    const auto last = qAbs(qFromLittleEndian<qint16>(samples.constData() + samples.size() - 2));
    QVERIFY(first < 1000 && last < 1000);
}

void tst_AlertSound::defaultFoldersFindTheSounds()
{
    const auto folders = AlertSound::defaultFolders();
    QCOMPARE(folders.first(), QDir::cleanPath(QCoreApplication::applicationDirPath() + u"/../share/brenvox/sounds"_s));
    // From the build tree, the source tree's sounds are found.
    Recorder recorder;
    AlertSound sound(recordingOptions(&recorder, folders));
    for (auto kind : allAlertSoundKinds)
        sound.play(kind);
    QCOMPARE(recorder.loads, (QStringList { u"chat.wav"_s, u"order.wav"_s, u"alert-ring.wav"_s }));
    QCOMPARE(recorder.beeps, 0);
}

void tst_AlertSound::loadedOnceAndRestarted()
{
    Recorder recorder;
    AlertSound sound(recordingOptions(&recorder, { sourceSounds() }));
    sound.play(AlertSoundKind::order);
    sound.play(AlertSoundKind::order);
    sound.play(AlertSoundKind::chat);
    QCOMPARE(recorder.loads, (QStringList { u"order.wav"_s, u"chat.wav"_s }));
    // The second order starts the same sound over instead of playing a second copy.
    QCOMPARE(recorder.operations,
             (QStringList { u"stop order"_s, u"play order"_s, u"stop order"_s, u"play order"_s, u"stop chat"_s,
                            u"play chat"_s }));
    QCOMPARE(recorder.beeps, 0);
}

void tst_AlertSound::missingFileBeepsAndIsLookedUpAgain()
{
    QTemporaryDir folder;
    Recorder recorder;
    AlertSound sound(recordingOptions(&recorder, { folder.path() }));
    sound.play(AlertSoundKind::alert);
    sound.play(AlertSoundKind::alert);
    QCOMPARE(recorder.beeps, 2);
    QVERIFY(recorder.loads.isEmpty());

    QVERIFY(QFile::copy(QDir(sourceSounds()).filePath(u"alert-ring.wav"_s), folder.filePath(u"alert-ring.wav"_s)));
    sound.play(AlertSoundKind::alert);
    QCOMPARE(recorder.beeps, 2);
    QCOMPARE(recorder.loads, QStringList { u"alert-ring.wav"_s });
    QCOMPARE(recorder.operations, (QStringList { u"stop alert-ring"_s, u"play alert-ring"_s }));

    // A loader that yields nothing leaves nothing cached: the beep, and another try next time.
    Recorder refusing;
    auto options = recordingOptions(&refusing, { folder.path() });
    options.load = [&refusing](const QString &path) -> std::unique_ptr<LoadedSound> {
        refusing.loads << QFileInfo(path).fileName();
        return nullptr;
    };
    AlertSound refused(options);
    refused.play(AlertSoundKind::alert);
    refused.play(AlertSoundKind::alert);
    QCOMPARE(refusing.beeps, 2);
    QCOMPARE(refusing.loads.size(), 2);
}

// A file the sound cannot decode beeps for every alert of its kind, without loading it again
// each time; once the file is written again (or a while has passed) it is loaded again.
void tst_AlertSound::unreadableFileBeepsUntilItChanges()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(u"chat.wav"_s);
    QVERIFY(QFile::copy(QDir(sourceSounds()).filePath(u"chat.wav"_s), path));
    QVERIFY(QFile::copy(QDir(sourceSounds()).filePath(u"order.wav"_s), folder.filePath(u"order.wav"_s)));
    Recorder recorder;
    std::vector<RecordingSound *> made;
    auto clock = std::chrono::steady_clock::time_point {};
    auto options = recordingOptions(&recorder, { folder.path() });
    options.recheckAfter = std::chrono::seconds(30);
    options.now = [&clock] {
        return clock;
    };
    options.load = [&](const QString &path) -> std::unique_ptr<LoadedSound> {
        recorder.loads << QFileInfo(path).fileName();
        auto sound = std::make_unique<RecordingSound>(&recorder, QFileInfo(path).baseName());
        made.push_back(sound.get());
        return sound;
    };
    AlertSound sound(options);
    sound.play(AlertSoundKind::chat);
    // The sound found out after loading that it cannot decode the file: the play asked for
    // meanwhile becomes a beep.
    made.back()->failedNow = true;
    made.back()->onPlayFailed();
    QCOMPARE(recorder.beeps, 1);
    for (int i = 0; i < 3; ++i)
        sound.play(AlertSoundKind::chat);
    QCOMPARE(recorder.beeps, 4);
    QCOMPARE(recorder.loads.size(), 1);
    // Another kind is not affected.
    sound.play(AlertSoundKind::order);
    QCOMPARE(recorder.beeps, 4);
    recorder.loads.removeAll(u"order.wav"_s);

    // Written again: loaded again on the next alert, and played.
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write(QByteArray(2, '\0'));
    }
    sound.play(AlertSoundKind::chat);
    QCOMPARE(recorder.loads.size(), 2);
    QCOMPARE(recorder.beeps, 4);
    QCOMPARE(recorder.operations.last(), u"play chat"_s);

    // Broken again, unchanged on disk: beeps until the re-check time has passed.
    made.back()->failedNow = true;
    sound.play(AlertSoundKind::chat);
    QCOMPARE(recorder.beeps, 5);
    clock += std::chrono::seconds(29);
    sound.play(AlertSoundKind::chat);
    QCOMPARE(recorder.beeps, 6);
    QCOMPARE(recorder.loads.size(), 2);
    clock += std::chrono::seconds(1);
    sound.play(AlertSoundKind::chat);
    QCOMPARE(recorder.loads.size(), 3);
    QCOMPARE(recorder.beeps, 6);
}

void tst_AlertSound::volumeForEveryKind()
{
    Recorder recorder;
    AlertSound sound(recordingOptions(&recorder, { sourceSounds() }));
    sound.play(AlertSoundKind::order);
    sound.setVolume(0.4);
    // Loaded before and after the change alike; out of range is clamped.
    sound.play(AlertSoundKind::alert);
    QCOMPARE(recorder.volumes, (QList<double> { 1.0, 0.4, 0.4 }));
    sound.setVolume(7);
    QCOMPARE(sound.volume(), 1.0);
    sound.setVolume(-1);
    QCOMPARE(sound.volume(), 0.0);
}

void tst_AlertSound::corruptFileBeepsWithTheRealSoundEffect_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not a wave file") << "<html>not found</html>"_ba;
    // QSoundEffect waits for the rest of a chunk that never comes, and holds up every sound
    // loaded after it.
    QTest::newRow("chunk longer than the file") << "RIFF\x24\0\0\0WAVEjunkjunkjunk"_ba;
    QTest::newRow("no data chunk") << "RIFF\x04\0\0\0WAVE"_ba;
    QTest::newRow("empty") << QByteArray();
}

// With QSoundEffect itself: every alert of a kind whose file is broken sounds the beep, and the
// other kinds still play.
void tst_AlertSound::corruptFileBeepsWithTheRealSoundEffect()
{
    QFETCH(QByteArray, content);
    QTemporaryDir folder;
    QFile corrupt(folder.filePath(u"order.wav"_s));
    QVERIFY(corrupt.open(QIODevice::WriteOnly));
    corrupt.write(content);
    corrupt.close();
    QVERIFY(QFile::copy(QDir(sourceSounds()).filePath(u"chat.wav"_s), folder.filePath(u"chat.wav"_s)));
    AlertSound::Options options;
    options.folders = { folder.path() };
    int beeps = 0;
    options.beep = [&] {
        ++beeps;
    };
    AlertSound sound(options);
    sound.play(AlertSoundKind::order);
    QTRY_COMPARE(beeps, 1);
    sound.play(AlertSoundKind::order);
    sound.play(AlertSoundKind::chat);
    sound.play(AlertSoundKind::order);
    QCOMPARE(beeps, 3);
}

void tst_AlertSound::firstFolderWins()
{
    QTemporaryDir first;
    QVERIFY(QFile::copy(QDir(sourceSounds()).filePath(u"chat.wav"_s), first.filePath(u"chat.wav"_s)));
    Recorder recorder;
    QString loaded;
    auto options = recordingOptions(&recorder, { u"/nonexistent"_s, first.path(), sourceSounds() });
    options.load = [&](const QString &path) -> std::unique_ptr<LoadedSound> {
        loaded = path;
        return std::make_unique<RecordingSound>(&recorder, QFileInfo(path).baseName());
    };
    AlertSound sound(options);
    sound.play(AlertSoundKind::chat);
    QCOMPARE(loaded, first.filePath(u"chat.wav"_s));
}

// QSoundEffect itself, with or without an audio device here: playing returns at once, over and over.
void tst_AlertSound::realSoundEffectDoesNotBlock()
{
    AlertSound::Options options;
    options.folders = { sourceSounds() };
    int beeps = 0;
    options.beep = [&] {
        ++beeps;
    };
    AlertSound sound(options);
    // How fast is for bench_notifications; here: every call returns and no beep stands in.
    for (int i = 0; i < 5; ++i)
        for (auto kind : allAlertSoundKinds)
            sound.play(kind);
    QTest::qWait(100);
    QCOMPARE(beeps, 0);
}

QTEST_MAIN(tst_AlertSound)
#include "tst_AlertSound.moc"
