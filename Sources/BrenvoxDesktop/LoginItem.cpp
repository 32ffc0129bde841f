#include "LoginItem.h"

#include "AppConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace brenvox {

using namespace Qt::StringLiterals;

namespace detail {

QString quotedExecArgument(const QString &argument)
{
    // Inside double quotes the Exec key reserves " ` $ and \; a field code starts with %.
    QString quoted;
    quoted.reserve(argument.size() + 2);
    quoted += u'"';
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += u'"';
    // The key's value is a string too, whose own escaping doubles every backslash again.
    quoted.replace(u"\\"_s, u"\\\\"_s);
    return quoted;
}

QByteArray autostartEntry(const QString &executable)
{
    QString text = u"[Desktop Entry]\n"_s
                   u"Type=Application\n"_s
                   u"Name=brenvox\n"_s
                   u"Exec="_s;
    text += quotedExecArgument(executable);
    text += u"\nIcon="_s;
    text += AppConfig::desktopId();
    text += u"\nTerminal=false\n"_s
            u"X-GNOME-Autostart-enabled=true\n"_s;
    return text.toUtf8();
}

bool autostartEntryEnabled(const QByteArray &text)
{
    bool inEntry = false;
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry)
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.left(eq).trimmed();
        const QByteArray value = line.mid(eq + 1).trimmed();
        if (key == "Hidden" && value == "true")
            return false;
        // GNOME's own switch for an autostart entry: its session then skips the file.
        if (key == "X-GNOME-Autostart-enabled" && value == "false")
            return false;
    }
    return true;
}

} // namespace detail

namespace {

QString defaultAutostartFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/autostart"_s;
}

} // namespace

LoginItem::LoginItem(QObject *parent)
    : LoginItem(defaultAutostartFolder(), QCoreApplication::applicationFilePath(), parent)
{
}

LoginItem::LoginItem(const QString &autostartFolder, const QString &executable, QObject *parent)
    : QObject(parent)
    , m_folder(autostartFolder)
    , m_filePath(autostartFolder + u'/' + AppConfig::desktopId() + u".desktop"_s)
    , m_executable(executable)
{
    migrateOldEntry();
    refresh();
}

void LoginItem::migrateOldEntry()
{
    // Earlier versions named the file after the bundle id: the user's choice moves to the
    // current name (a session would otherwise start us twice or keep a switched-off entry).
    const QString old = m_folder + u'/' + AppConfig::bundleId() + u".desktop"_s;
    if (old == m_filePath || !QFileInfo(old).isFile())
        return;
    if (QFileInfo::exists(m_filePath))
        QFile::remove(old);
    else
        QFile::rename(old, m_filePath);
}

LoginItem::~LoginItem() = default;

void LoginItem::refresh()
{
    QFile file(m_filePath);
    // A folder or anything else in the file's place starts nothing.
    if (!QFileInfo(m_filePath).isFile() || !file.open(QIODevice::ReadOnly)) {
        setEnabled(false);
        return;
    }
    // An autostart entry is a few hundred bytes; a huge file is not ours to read whole.
    setEnabled(detail::autostartEntryEnabled(file.read(64 * 1024)));
}

std::optional<QString> LoginItem::set(bool on)
{
    std::optional<QString> error = on ? write() : remove();
    refresh();
    return error;
}

std::optional<QString> LoginItem::write()
{
    if (!QDir().mkpath(m_folder))
        return u"無法建立自動啟動資料夾「%1」。"_s.arg(QDir::toNativeSeparators(m_folder));
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(detail::autostartEntry(m_executable)) < 0 || !file.commit())
        return u"無法寫入自動啟動檔案「%1」。"_s.arg(QDir::toNativeSeparators(m_filePath));
    return std::nullopt;
}

std::optional<QString> LoginItem::remove()
{
    const QFileInfo info(m_filePath);
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    if (!QFile::remove(m_filePath))
        return u"無法移除自動啟動檔案「%1」。"_s.arg(QDir::toNativeSeparators(m_filePath));
    return std::nullopt;
}

void LoginItem::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    Q_EMIT enabledChanged(enabled);
}

} // namespace brenvox
