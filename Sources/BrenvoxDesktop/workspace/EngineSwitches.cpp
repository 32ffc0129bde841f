/*
 * Sets the environment switches that Qt Quick, the X11 platform plugin and the web engine's
 * Chromium read at startup. Each Chromium switch is merged into QTWEBENGINE_CHROMIUM_FLAGS, and a
 * switch already listed there is not added twice. preferSoftwareRenderingWithoutGpu and
 * forgetStartupDisplaySwitches share a flag, so the later call unsets only an X11 GL integration
 * that the earlier one set itself.
 */
#include "workspace/EngineSwitches.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QtGlobal>

namespace brenvox {

using namespace Qt::StringLiterals;

QByteArray backgroundThrottlingSwitches()
{
    return "--disable-background-timer-throttling --disable-renderer-backgrounding "
           "--disable-backgrounding-occluded-windows "
           "--disable-features=IntensiveWakeUpThrottling"_ba;
}

namespace {

// Whether preferSoftwareRenderingWithoutGpu() chose the X11 OpenGL integration itself.
bool glIntegrationChosen = false;

void addChromiumSwitches(const QByteArray &switches)
{
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").trimmed();
    const auto wanted = switches.split(' ');
    // Each switch is checked against the flags as extended so far. For example, with
    // "--disable-gpu" present, adding "--disable-gpu --x" gives "--disable-gpu --x".
    for (const auto &flag : wanted) {
        if (flags.split(' ').contains(flag))
            continue;
        if (!flags.isEmpty())
            flags += ' ';
        flags += flag;
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

} // namespace

void keepHiddenPagesRunning()
{
    addChromiumSwitches(backgroundThrottlingSwitches());
}

void startFewerEngineProcesses()
{
    addChromiumSwitches("--no-unsandboxed-zygote"_ba);
}

bool hasGpuDevice(const QString &devRoot)
{
    const QDir dri(devRoot + u"/dri"_s);
    // Device nodes are not regular files, so QDir::System is needed to list them.
    const QStringList nodes = dri.entryList({ u"renderD*"_s, u"card*"_s }, QDir::System | QDir::Files);
    return !nodes.isEmpty() || QFile::exists(devRoot + u"/nvidia0"_s);
}

void preferSoftwareRenderingWithoutGpu()
{
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND")
        || hasGpuDevice(u"/dev"_s))
        return;
    qputenv("QT_QUICK_BACKEND", "software");
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) {
        qputenv("QT_XCB_GL_INTEGRATION", "none");
        glIntegrationChosen = true;
    }
    addChromiumSwitches("--disable-gpu"_ba);
}

void forgetStartupDisplaySwitches()
{
    // A value the user set before start is left alone.
    if (glIntegrationChosen)
        qunsetenv("QT_XCB_GL_INTEGRATION");
    glIntegrationChosen = false;
}

} // namespace brenvox
