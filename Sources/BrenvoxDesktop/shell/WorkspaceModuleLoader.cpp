#include "shell/WorkspaceModuleLoader.h"

#include "workspace/WorkspaceModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPluginLoader>
#include <QPointer>
#include <thread>

using namespace Qt::StringLiterals;

namespace brenvox {
namespace {

Q_LOGGING_CATEGORY(lcLoader, "brenvox.workspace.module", QtWarningMsg)

// The preload's thread: joined by the first load(), or at exit (a dynamic load must not be cut
// off by the process's own teardown).
struct PreloadThread
{
    std::thread thread;
    ~PreloadThread()
    {
        if (thread.joinable())
            thread.join();
    }
};
PreloadThread preloadThread;

} // namespace

QString WorkspaceModuleLoader::relativePath()
{
    return QString::fromUtf8(BRENVOX_WORKSPACE_MODULE_PATH);
}

QString WorkspaceModuleLoader::path()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + u'/' + relativePath());
}

QString WorkspaceModuleLoader::webContentProbeRelativePath()
{
    return QString::fromUtf8(BRENVOX_WEB_CONTENT_PROBE_PATH);
}

QString WorkspaceModuleLoader::webContentProbePath()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + u'/' + webContentProbeRelativePath());
}

void WorkspaceModuleLoader::preload(QObject *context, std::function<void()> then)
{
    static bool started = false;
    if (std::exchange(started, true))
        return;
    const QString file = path();
    // Lives on this thread for as long as the process: what the preload hands back comes here
    // first, and goes on only if the context is still there.
    static QObject *const mainThread = new QObject;
    std::function<void()> done = [context = QPointer<QObject>(context), then = std::move(then)] {
        if (context && then)
            then();
    };
    preloadThread.thread = std::thread([file, done = std::move(done)] {
        QElapsedTimer timer;
        timer.start();
        // Only mapped: the plugin object is made by load(), on the main thread. The library stays
        // loaded after this loader goes, for load()'s loader to find it.
        QPluginLoader loader(file);
        const bool loaded = loader.load();
        qCInfo(lcLoader, "preloaded %s in %lld ms%s", qPrintable(file), qint64(timer.elapsed()),
               loaded ? "" : " (failed; load() says why)");
        QMetaObject::invokeMethod(mainThread, done, Qt::QueuedConnection);
    });
}

WorkspaceModule *WorkspaceModuleLoader::load(QString *error)
{
    // Loaded once and kept: the module's classes live as long as the process.
    static QPluginLoader *loader = nullptr;
    static WorkspaceModule *module = nullptr;
    if (module)
        return module;
    if (preloadThread.thread.joinable())
        preloadThread.thread.join();
    const QString file = path();
    if (!QFileInfo::exists(file)) {
        if (error)
            *error = file + u": no such file"_s;
        return nullptr;
    }
    QElapsedTimer timer;
    timer.start();
    if (!loader)
        loader = new QPluginLoader(file);
    QObject *instance = loader->instance();
    auto *loaded = qobject_cast<WorkspaceModule *>(instance);
    if (!loaded) {
        if (error)
            *error = instance ? file + u": not the workspace module"_s : loader->errorString();
        return nullptr;
    }
    loaded->registerUrlSchemes();
    module = loaded;
    qCInfo(lcLoader, "loaded %s in %lld ms", qPrintable(file), qint64(timer.elapsed()));
    return module;
}

} // namespace brenvox
