#include "platform/LoginItem.h"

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
    text += u' ' + QLatin1StringView(LoginItem::quietStartArgument);
    text += u"\nIcon="_s;
    text += AppConfig::desktopId();
    text += u"\nTerminal=false\n"_s
            u"X-GNOME-Autostart-enabled=true\n"_s;
    return text.toUtf8();
}

QByteArray hiddenAutostartEntry(const QString &executable)
{
    return autostartEntry(executable) + "Hidden=true\n";
}

namespace {

// The value of a key in the [Desktop Entry] group, as written (absent when missing).
std::optional<QByteArray> entryValue(const QByteArray &text, const QByteArray &wanted)
{
    bool inEntry = false;
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (inEntry && eq >= 0 && line.left(eq).trimmed() == wanted)
            return line.mid(eq + 1).trimmed();
    }
    return std::nullopt;
}

} // namespace

QString autostartEntryProgram(const QByteArray &text)
{
    const auto exec = entryValue(text, "Exec");
    if (!exec)
        return {};
    // The string-level escapes first, then the Exec key's own quoting.
    const QString value = QString::fromUtf8(*exec);
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'\\' && i + 1 < value.size()) {
            const QChar next = value[++i];
            unescaped += next == u's' ? QChar(u' ') : next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t') : next;
        } else {
            unescaped += value[i];
        }
    }
    QString program;
    if (unescaped.startsWith(u'"')) {
        for (qsizetype i = 1; i < unescaped.size(); ++i) {
            const QChar c = unescaped[i];
            if (c == u'"')
                return program.replace(u"%%"_s, u"%"_s);
            if (c == u'\\' && i + 1 < unescaped.size())
                program += unescaped[++i];
            else
                program += c;
        }
        return {}; // no closing quote: the desktop refuses the entry
    }
    program = unescaped.section(u' ', 0, 0);
    return program.replace(u"%%"_s, u"%"_s);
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
    : LoginItem(autostartFolder, executable, defaultSystemFolders(), parent)
{
}

LoginItem::LoginItem(const QString &autostartFolder, const QString &executable, const QStringList &systemFolders,
                     QObject *parent)
    : QObject(parent)
    , m_folder(autostartFolder)
    , m_systemFolders(systemFolders)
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

QStringList LoginItem::defaultSystemFolders()
{
    QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (dirs.isEmpty())
        dirs = u"/etc/xdg"_s;
    QStringList folders;
    for (const auto &dir : dirs.split(u':', Qt::SkipEmptyParts))
        folders << dir + u"/autostart"_s;
    return folders;
}

QString LoginItem::systemEntry() const
{
    const QString name = QFileInfo(m_filePath).fileName();
    for (const auto &folder : m_systemFolders) {
        const QString path = folder + u'/' + name;
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

bool LoginItem::startsThisExecutable(const QString &program) const
{
    if (program.isEmpty())
        return false;
    // A bare name is looked up in PATH at login, as the session does.
    const QString path = program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
    const QString started = QFileInfo(path).canonicalFilePath();
    return !started.isEmpty() && QFileInfo(path).isExecutable()
        && started == QFileInfo(m_executable).canonicalFilePath();
}

void LoginItem::refresh()
{
    // Ours, when there is one, hides a system entry of the same name; a folder or anything else
    // in its place starts nothing.
    const QFileInfo ours(m_filePath);
    const QString path = ours.exists() || ours.isSymLink() ? m_filePath : systemEntry();
    QFile file(path);
    if (path.isEmpty() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        setEnabled(false);
        return;
    }
    // An autostart entry is a few hundred bytes; a huge file is not ours to read whole.
    const QByteArray text = file.read(64 * 1024);
    setEnabled(detail::autostartEntryEnabled(text) && startsThisExecutable(detail::autostartEntryProgram(text)));
}

std::optional<QString> LoginItem::set(bool on)
{
    std::optional<QString> error;
    if (on)
        error = write(detail::autostartEntry(m_executable));
    else if (!systemEntry().isEmpty())
        // Removing ours would bring the system entry back into force.
        error = write(detail::hiddenAutostartEntry(m_executable));
    else
        error = remove();
    refresh();
    return error;
}

std::optional<QString> LoginItem::write(const QByteArray &text)
{
    if (!QDir().mkpath(m_folder))
        return u"無法建立自動啟動資料夾「%1」。"_s.arg(QDir::toNativeSeparators(m_folder));
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) < 0 || !file.commit())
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
