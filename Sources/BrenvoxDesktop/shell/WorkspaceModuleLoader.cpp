/*
 * Finds the workspace module at a build-time path relative to the executable's folder and loads it
 * with QPluginLoader. The loader and the module are kept in function statics, so the module is
 * loaded once per process and its URL schemes are registered once. A separate library supplies a
 * web content probe through one exported factory.
 */
#include "shell/WorkspaceModuleLoader.h"

#include "workspace/WorkspaceModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>
#include <QPluginLoader>

using namespace Qt::StringLiterals;

namespace brenvox {
namespace {

Q_LOGGING_CATEGORY(lcLoader, "brenvox.workspace.module", QtWarningMsg)

QString besideExecutable(const QString &relativePath)
{
    // cleanPath folds any "." or ".." segments in the relative path.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + u'/' + relativePath);
}

} // namespace

QString WorkspaceModuleLoader::relativePath()
{
    return QString::fromUtf8(BRENVOX_WORKSPACE_MODULE_PATH);
}

QString WorkspaceModuleLoader::path()
{
    return besideExecutable(relativePath());
}

QString WorkspaceModuleLoader::webContentProbeRelativePath()
{
    return QString::fromUtf8(BRENVOX_WEB_CONTENT_PROBE_PATH);
}

QString WorkspaceModuleLoader::webContentProbePath()
{
    return besideExecutable(webContentProbeRelativePath());
}

QWidget *WorkspaceModuleLoader::createWebContentProbe(QWidget *parent, const QString &library)
{
    using CreateProbe = QWidget *(*)(QWidget *);
    // QLibrary::resolve loads the library and looks up the factory; null when either is missing.
    const auto create = reinterpret_cast<CreateProbe>(QLibrary::resolve(library, "brenvoxCreateWebContentProbe"));
    if (!create) {
        qCWarning(lcLoader, "no web content probe in %s: the window is replaced when the web view comes",
                  qPrintable(library));
        return nullptr;
    }
    return create(parent);
}

WorkspaceModule *WorkspaceModuleLoader::load(QString *error)
{
    // Loaded once and kept: the module's classes live as long as the process.
    static QPluginLoader *loader = nullptr;
    static WorkspaceModule *module = nullptr;
    // A module already loaded is returned at once; after a failure, the next call tries again.
    if (module)
        return module;
    const QString file = path();
    // Checked first, so a missing file gives its own message instead of the loader's.
    if (!QFileInfo::exists(file)) {
        if (error)
            *error = file + u": no such file"_s;
        return nullptr;
    }
    QElapsedTimer timer;
    timer.start();
    // One loader for the process, reused by every retry.
    if (!loader)
        loader = new QPluginLoader(file);
    QObject *instance = loader->instance();
    auto *loaded = qobject_cast<WorkspaceModule *>(instance);
    if (!loaded) {
        if (error)
            *error = instance ? file + u": not the workspace module"_s : loader->errorString();
        return nullptr;
    }
    // Registered before the module is kept, so any module handed out has its schemes.
    loaded->registerUrlSchemes();
    module = loaded;
    // Logged at info level, which the category's warning default hides.
    qCInfo(lcLoader, "loaded %s in %lld ms", qPrintable(file), qint64(timer.elapsed()));
    return module;
}

} // namespace brenvox
