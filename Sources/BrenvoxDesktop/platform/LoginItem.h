#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace brenvox {

// Launch at login through an XDG autostart entry: the file
// <autostart folder>/<desktop id>.desktop starts the executable, with the window kept hidden, when
// the user logs in. The desktop reads the user's file, or when there is none a system entry of
// the same name (/etc/xdg/autostart). Enabled means the entry it reads is not switched off
// (Hidden=true, or GNOME's X-GNOME-Autostart-enabled=false) and starts this executable: an entry
// for a program that is gone or another one starts nothing of ours. The desktop keeps no other
// record, so the state is always read from the files and can change behind our back.
class LoginItem : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)

public:
    // ~/.config/autostart and the running executable; reads the state at once.
    explicit LoginItem(QObject *parent = nullptr);
    // Another autostart folder, executable and system folders (tests); reads the state at once.
    LoginItem(const QString &autostartFolder, const QString &executable, QObject *parent = nullptr);
    LoginItem(const QString &autostartFolder, const QString &executable, const QStringList &systemFolders,
              QObject *parent = nullptr);

    // What the entry adds to the command line: the window stays hidden at that start.
    static constexpr char quietStartArgument[] = "--hidden";
    // The system's autostart folders, from XDG_CONFIG_DIRS (/etc/xdg when unset).
    static QStringList defaultSystemFolders();
    ~LoginItem() override;

    bool enabled() const { return m_enabled; }

    void refresh();
    // Absent on success, else one sentence saying what failed; the state is read again either way.
    std::optional<QString> set(bool on);

    // The autostart file this item writes.
    QString filePath() const { return m_filePath; }

Q_SIGNALS:
    void enabledChanged(bool enabled);

private:
    void migrateOldEntry();
    std::optional<QString> write(const QByteArray &text);
    std::optional<QString> remove();
    void setEnabled(bool enabled);
    // The system entry of our name the desktop would read without ours, if any.
    QString systemEntry() const;
    bool startsThisExecutable(const QString &program) const;

    QString m_folder;
    QStringList m_systemFolders;
    QString m_filePath;
    QString m_executable;
    bool m_enabled = false;
};

namespace detail {
// The autostart entry that starts `executable`.
QByteArray autostartEntry(const QString &executable);
// The same entry switched off, for when a system entry of the same name must be masked.
QByteArray hiddenAutostartEntry(const QString &executable);
// Whether an autostart file's text leaves the entry switched on.
bool autostartEntryEnabled(const QByteArray &text);
// The program an entry's Exec key starts, its quoting and escaping undone; empty when none.
QString autostartEntryProgram(const QByteArray &text);
// One argument of a desktop entry's Exec key, quoted and escaped the way desktop files require
// (so spaces, quotes, dollars, backslashes and percents survive).
QString quotedExecArgument(const QString &argument);
} // namespace detail

} // namespace brenvox
