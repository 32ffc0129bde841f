/*
 * Makes this application the default handler for its URL schemes through xdg-mime, but only when
 * it runs from an installed prefix. claimUrlSchemes checks the xdg-mime path, the owner and
 * runsInstalled, then starts one SchemeClaimJob per scheme. Each job runs "xdg-mime query
 * default". It runs "xdg-mime default" only when the answer is not desktopEntryName. Jobs are
 * children of the owner and delete themselves after finishing or failing to start, so no caller
 * waits on them.
 */
#include "SchemeClaim.h"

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

// One scheme: asks xdg-mime for the current handler, then claims the scheme when it is not ours.
// Deletes itself when done, so that nothing waits on it.
class SchemeClaimJob : public QObject
{
public:
    SchemeClaimJob(const QString &xdgMime, const QString &scheme, QObject *owner)
        : QObject(owner)
        , m_xdgMime(xdgMime)
        , m_mimeType(u"x-scheme-handler/"_s + scheme)
    {
        for (QProcess *process : { &m_query, &m_claim }) {
            // Input comes from the null device, so neither process can block waiting on stdin.
            process->setStandardInputFile(QProcess::nullDevice());
            connect(process, &QProcess::errorOccurred, this, &SchemeClaimJob::onError);
        }
        connect(&m_query, &QProcess::finished, this, &SchemeClaimJob::onQueryFinished);
        // The claim's exit code is ignored; finishing in any way ends the job.
        connect(&m_claim, &QProcess::finished, this, &QObject::deleteLater);
        m_query.start(m_xdgMime, { u"query"_s, u"default"_s, m_mimeType });
    }

private:
    void onQueryFinished(int exitCode, QProcess::ExitStatus status)
    {
        // A failed query counts as an empty answer, which differs from our entry, so the claim
        // still runs.
        const bool answered = status == QProcess::NormalExit && exitCode == 0;
        const QString current = answered ? QString::fromUtf8(m_query.readAllStandardOutput()).trimmed() : QString();
        // installed is passed as true because claimUrlSchemes checked it before creating the job.
        if (!detail::shouldClaim(true, current)) {
            deleteLater();
            return;
        }
        m_claim.start(m_xdgMime, { u"default"_s, detail::desktopEntryName.toString(), m_mimeType });
    }

    void onError(QProcess::ProcessError error)
    {
        // A crash or a time-out still ends in finished(); a process that never ran does not.
        if (error == QProcess::FailedToStart)
            deleteLater();
    }

    QString m_xdgMime;
    QString m_mimeType;
    QProcess m_query;
    QProcess m_claim;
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
    // The executable must sit in a folder named bin: <prefix>/bin/app looks for
    // <prefix>/share/applications/ plus desktopEntryName.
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
    // When any check fails, no job starts and false is returned.
    if (xdgMime.isEmpty() || !owner || !runsInstalled(executablePath))
        return false;
    // Each job is owned by owner and frees itself, so the pointer is not kept.
    for (const QString &scheme : { urlScheme.toString(), LineWebLogin::callbackScheme })
        new SchemeClaimJob(xdgMime, scheme, owner);
    return true;
}

} // namespace detail

} // namespace brenvox
