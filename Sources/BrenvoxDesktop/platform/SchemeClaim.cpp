#include "platform/SchemeClaim.h"

#include "LineWebLogin.h"
#include "LoadPolicy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {

// Asks xdg-mime for each scheme's handler and claims the scheme when it is not ours, one call at a
// time: xdg-mime rewrites mimeapps.list as a whole, so two calls at once can undo each other.
// Deletes itself when done, so that nothing waits on it.
class SchemeClaimJob : public QObject
{
public:
    SchemeClaimJob(const QString &xdgMime, const QStringList &schemes, QObject *owner)
        : QObject(owner)
        , m_xdgMime(xdgMime)
        , m_pending(schemes)
    {
        next();
    }

private:
    using Step = void (SchemeClaimJob::*)(QProcess *);

    void next()
    {
        if (m_pending.isEmpty()) {
            deleteLater();
            return;
        }
        m_mimeType = u"x-scheme-handler/"_s + m_pending.takeFirst();
        run({ u"query"_s, u"default"_s, m_mimeType }, &SchemeClaimJob::onQueryFinished);
    }

    void run(const QStringList &arguments, Step then)
    {
        auto *process = new QProcess(this);
        process->setStandardInputFile(QProcess::nullDevice());
        connect(process, &QProcess::finished, this, [this, process, then] {
            process->deleteLater();
            (this->*then)(process);
        });
        // A crash still ends in finished(); a process that never ran does not, and the rest would
        // not run either.
        connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                deleteLater();
        });
        process->start(m_xdgMime, arguments);
    }

    void onQueryFinished(QProcess *query)
    {
        const bool answered = query->exitStatus() == QProcess::NormalExit && query->exitCode() == 0;
        const QString current = answered ? QString::fromUtf8(query->readAllStandardOutput()).trimmed() : QString();
        if (detail::shouldClaim(true, current))
            run({ u"default"_s, detail::desktopEntryName.toString(), m_mimeType }, &SchemeClaimJob::onClaimFinished);
        else
            next();
    }

    void onClaimFinished(QProcess *) { next(); }

    QString m_xdgMime;
    QStringList m_pending;
    QString m_mimeType;
};

} // namespace

void claimUrlSchemesIfInstalled()
{
    detail::claimUrlSchemes(QCoreApplication::applicationFilePath(), QStandardPaths::findExecutable(u"xdg-mime"_s),
                            QCoreApplication::instance());
}

namespace detail {

bool runsInstalled(const QString &executablePath)
{
    const QFileInfo executable(executablePath);
    const QDir bin = executable.absoluteDir();
    if (executablePath.isEmpty() || bin.dirName() != u"bin")
        return false;
    const QString entry = QDir::cleanPath(bin.absoluteFilePath(u"../share/applications/"_s + desktopEntryName));
    return QFileInfo(entry).isFile();
}

bool shouldClaim(bool installed, QStringView currentHandler)
{
    return installed && currentHandler != desktopEntryName;
}

bool claimUrlSchemes(const QString &executablePath, const QString &xdgMime, QObject *owner)
{
    if (xdgMime.isEmpty() || !owner || !runsInstalled(executablePath))
        return false;
    new SchemeClaimJob(xdgMime, { urlScheme.toString(), LineWebLogin::callbackScheme }, owner);
    return true;
}

} // namespace detail

} // namespace brenvox
