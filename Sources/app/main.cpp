// The process entry: settles single instance, checks the configuration, then hands over to the
// shell. Everything else lives in BrenvoxDesktop; the web engine comes later, with the workspace
// module.
#include "AppConfig.h"
#include "BuildConfig.h"
#include "CaFile.h"
#include "InstanceMessage.h"
#include "platform/LoginItem.h"
#include "shell/AppDelegate.h"
#include "shell/SingleInstance.h"
#include "workspace/EngineSwitches.h"

#include <QApplication>
#include <QMessageBox>
#include <QPlatformSurfaceEvent>
#include <QTextStream>
#include <QTimer>
#include <cstdio>

using namespace Qt::StringLiterals;

using namespace brenvox;

namespace {

// The X11 plugin reads RESOURCE_NAME for WM_CLASS when the first native window is made (which
// may be after launch, when the keyring answers late or the start is hidden); from then on the
// name is taken off, so programs we start do not take it.
class ResourceNameRelease : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::PlatformSurface
            && static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType()
                == QPlatformSurfaceEvent::SurfaceCreated) {
            qunsetenv("RESOURCE_NAME");
            qApp->removeEventFilter(this);
        }
        return QObject::eventFilter(watched, event);
    }
};

// The process's exit status.
enum class ExitCode {
    ok = 0,
    instanceFailed = 1,
    configurationError = 2,
};

QStringList rawArguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

void printUsage()
{
    QTextStream(stdout) << "Usage: brenvox [--hidden] [URL…]\n"
                           "  Opens the brenvox desktop workspace. brenvox:// links are handed to the running\n"
                           "  instance when there is one.\n"
                           "  --hidden       start without showing the window (as at login); the tray\n"
                           "                 or the launcher shows it\n"
                           "  -h, --help     show this help\n"
                           "  -v, --version  show the version\n";
}

// Shown in a dialog when there is a screen to show it on; always written to standard error.
int reportConfigurationError(QApplication &app, const QString &setting, const QString &detail)
{
    QTextStream(stderr) << "brenvox: " << (detail.contains(setting) ? detail : setting + u": "_s + detail) << '\n';
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return int(ExitCode::configurationError);
    auto *box = new QMessageBox(QMessageBox::Critical, u"brenvox"_s, u"設定 %1 有誤，brenvox 無法啟動。"_s.arg(setting),
                                QMessageBox::Ok);
    box->setInformativeText(detail);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, &app, [&app] { app.exit(int(ExitCode::configurationError)); });
    box->open();
    app.exec();
    return int(ExitCode::configurationError);
}

} // namespace

int main(int argc, char *argv[])
{
    const QStringList arguments = rawArguments(argc, argv);
    if (arguments.contains(QLatin1String("-h")) || arguments.contains(QLatin1String("--help"))) {
        printUsage();
        return int(ExitCode::ok);
    }
    if (arguments.contains(QLatin1String("-v")) || arguments.contains(QLatin1String("--version"))) {
        QTextStream(stdout) << "brenvox " << build::version << " (" << build::buildNumber << ")\n";
        return int(ExitCode::ok);
    }

    // A first instance that answers takes the addresses; this process then ends without ever
    // opening a window.
    const QList<QUrl> urls = urlsFromArguments(arguments);
    // The launcher's token goes along: only the process with the window can use it.
    const ActivationToken activation = ActivationToken::fromEnvironment();
    const QString socketPath = SingleInstance::defaultSocketPath();
    switch (SingleInstance::forward(socketPath, urls, std::chrono::seconds(5), activation)) {
    case SingleInstance::Delivery::delivered:
        return int(ExitCode::ok);
    case SingleInstance::Delivery::unacknowledged:
        QTextStream(stderr) << "brenvox: another brenvox is running but did not answer.\n";
        return int(ExitCode::instanceFailed);
    case SingleInstance::Delivery::noAnswer:
        break;
    }

    // Before the application object: the web engine, loaded later with the workspace module,
    // reads them when it starts (it registers its URL schemes itself when loaded).
    keepHiddenPagesRunning();
    startFewerEngineProcesses();
    preferSoftwareRenderingWithoutGpu();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The instance part of WM_CLASS, which X11 docks match to our entry's StartupWMClass (the
    // class part is the application name, which also names the settings file).
    qputenv("RESOURCE_NAME", AppConfig::desktopId().toUtf8());
    QApplication app(argc, argv);
    forgetStartupDisplaySwitches();
    // The window hides on close; the process keeps receiving notifications until quit.
    QApplication::setQuitOnLastWindowClosed(false);
    // Set once, before anything reads settings, so that every part reads the same file.
    QCoreApplication::setOrganizationName(u"brenvox"_s);
    QCoreApplication::setApplicationName(u"brenvox"_s);
    QCoreApplication::setApplicationVersion(AppConfig::appVersion());
    // The Wayland app_id: ties the window to its entry, icon and launcher.
    QGuiApplication::setDesktopFileName(AppConfig::desktopId());

    if (const auto error = AppConfig::configurationError())
        return reportConfigurationError(app, AppConfig::hostSettingName(), *error);
    // Read once; the API client, the web views and the screens all trust the same certificates.
    const auto caFile = loadCaFileFromEnvironment();
    if (caFile && !caFile->ok())
        return reportConfigurationError(app, QLatin1String(caFileVariable), caFile->error);
    const QList<QSslCertificate> trusted = caFile ? caFile->certificates : QList<QSslCertificate>();

    SingleInstance instance(socketPath);
    switch (instance.settle(urls, std::chrono::seconds(5), activation)) {
    case SingleInstance::Role::forwarded:
        return int(ExitCode::ok);
    case SingleInstance::Role::failed:
        QTextStream(stderr) << "brenvox: " << instance.errorString() << '\n';
        return int(ExitCode::instanceFailed);
    case SingleInstance::Role::primary:
        break;
    }

    AppOptions options = AppOptions::application(trusted);
    options.startHidden = arguments.contains(QLatin1String(LoginItem::quietStartArgument));
    AppDelegate delegate(std::move(options));
    delegate.attach(&instance);
    ResourceNameRelease resourceName;
    app.installEventFilter(&resourceName);
    delegate.launch();
    // Addresses this process was started with go the same way as those of a later launch.
    if (!urls.isEmpty())
        QTimer::singleShot(0, &instance, [&instance, urls] { instance.receive(urls); });
    return app.exec();
}
