#pragma once

#include <QObject>
#include <QString>
#include <optional>

namespace brenvox {

// Launch at login through an XDG autostart entry: the file
// <autostart folder>/<desktop id>.desktop starts the executable when the user logs in. Enabled
// means the file is there and not switched off (Hidden=true, or GNOME's
// X-GNOME-Autostart-enabled=false). The desktop keeps no other record, so the state is always
// read from the file and can change behind our back (a settings tool, the user).
class LoginItem : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
    Q_PROPERTY(bool needsApproval READ needsApproval NOTIFY needsApprovalChanged)

public:
    // ~/.config/autostart and the running executable; reads the state at once.
    explicit LoginItem(QObject *parent = nullptr);
    // Another autostart folder and executable (tests); reads the state at once.
    LoginItem(const QString &autostartFolder, const QString &executable, QObject *parent = nullptr);
    ~LoginItem() override;

    bool enabled() const { return m_enabled; }
    // Always false on Linux: there is no approval step.
    bool needsApproval() const { return m_needsApproval; }

    void refresh();
    // Absent on success, else one sentence saying what failed; the state is read again either way.
    std::optional<QString> set(bool on);

    // The autostart file this item writes.
    QString filePath() const { return m_filePath; }

Q_SIGNALS:
    void enabledChanged(bool enabled);
    void needsApprovalChanged(bool needsApproval);

private:
    void migrateOldEntry();
    std::optional<QString> write();
    std::optional<QString> remove();
    void setEnabled(bool enabled);

    QString m_folder;
    QString m_filePath;
    QString m_executable;
    bool m_enabled = false;
    bool m_needsApproval = false;
};

namespace detail {
// The autostart entry that starts `executable`.
QByteArray autostartEntry(const QString &executable);
// Whether an autostart file's text leaves the entry switched on.
bool autostartEntryEnabled(const QByteArray &text);
// One argument of a desktop entry's Exec key, quoted and escaped the way desktop files require
// (so spaces, quotes, dollars, backslashes and percents survive).
QString quotedExecArgument(const QString &argument);
} // namespace detail

} // namespace brenvox
