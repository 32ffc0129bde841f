/*
 * Process-level helpers for tests. Log capture works through one static pointer and a process-wide
 * message handler, so only one capture may exist at a time. The thread wait and the capability
 * scope use Linux's /proc and raw capability system calls, and elsewhere they do nothing or report
 * success. The private bus launches a dbus-daemon child and reads the bus address it prints.
 */
#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QThread>

#ifdef Q_OS_LINUX
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace brenvox::test {

namespace {
LogCapture *s_capture = nullptr;
} // namespace

LogCapture::LogCapture(const char *category)
    : m_category(category)
{
    Q_ASSERT(!s_capture);
    s_capture = this;
    // The previous handler is kept so messages of other categories still reach it, and it is put
    // back on destruction.
    m_previous = qInstallMessageHandler(&LogCapture::handle);
    // setFilterRules replaces every current rule, and the destructor clears them all again.
    QLoggingCategory::setFilterRules(QString::fromLatin1(m_category) + u".debug=true");
}

LogCapture::~LogCapture()
{
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(m_previous);
    s_capture = nullptr;
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Compares the category by content. A message of the captured category is stored whatever its
    // type; any other goes to the saved handler.
    if (s_capture && s_capture->m_category == context.category)
        s_capture->m_lines.append(message);
    else if (s_capture && s_capture->m_previous)
        s_capture->m_previous(type, context, message);
}

void awaitOtherThreadsEnded()
{
#ifdef Q_OS_LINUX
    const QDir tasks(u"/proc/self/task"_s);
    const QDeadlineTimer deadline(10'000);
    qsizetype threads = 0;
    // Each entry in /proc/self/task is one thread, so three entries mean two others remain. The
    // count is polled every millisecond for at most ten seconds.
    while ((threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()) > 1) {
        if (deadline.hasExpired()) {
            qWarning("threads still running at exit: %d", int(threads - 1));
            return;
        }
        QThread::msleep(1);
    }
#endif
}

QNetworkAccessManager *sharedNetworkManager()
{
    static QNetworkAccessManager *const manager = new QNetworkAccessManager;
    return manager;
}

#ifdef Q_OS_LINUX
namespace {

// glibc has no wrapper for these; capabilities are per thread, which is what we want here.
bool capabilities(bool set, __user_cap_data_struct (&data)[2])
{
    // Version 3 takes two data structs, for capability bits 0–31 and 32–63; pid 0 means the
    // calling thread.
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

// All three capabilities sit below bit 32, so only data[0] needs touching.
constexpr std::uint32_t fileOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

} // namespace

WithoutFileOverrides::WithoutFileOverrides()
{
    __user_cap_data_struct data[2] {};
    if (!capabilities(false, data))
        return;
    m_effective[0] = data[0].effective;
    m_effective[1] = data[1].effective;
    // None of them is effective, so there is nothing to drop. m_changed stays false and the
    // destructor restores nothing.
    if (!(data[0].effective & fileOverrides)) {
        m_ok = true;
        return;
    }
    // Only the effective set shrinks; the permitted set is untouched, which is what allows raising
    // them again later.
    data[0].effective &= ~fileOverrides;
    m_ok = m_changed = capabilities(true, data);
}

WithoutFileOverrides::~WithoutFileOverrides()
{
    __user_cap_data_struct data[2] {};
    // The current sets are read fresh and only the effective masks are written back.
    if (!m_changed || !capabilities(false, data))
        return;
    data[0].effective = m_effective[0];
    data[1].effective = m_effective[1];
    capabilities(true, data);
}
#else
WithoutFileOverrides::WithoutFileOverrides()
    : m_ok(true)
{
}

WithoutFileOverrides::~WithoutFileOverrides() = default;
#endif

bool PrivateBus::start()
{
    const auto daemon = QStandardPaths::findExecutable(u"dbus-daemon"_s);
    if (daemon.isEmpty())
        return false;
    // --print-address=1 writes the bus address to standard output, where QProcess reads it.
    m_process.start(daemon, { u"--session"_s, u"--nofork"_s, u"--nopidfile"_s, u"--print-address=1"_s });
    if (!m_process.waitForStarted(5000))
        return false;
    // Waits up to 50 × 100 ms for a complete line before reading.
    for (int i = 0; i < 50 && !m_process.canReadLine(); ++i)
        m_process.waitForReadyRead(100);
    address = QString::fromUtf8(m_process.readLine()).trimmed();
    return !address.isEmpty();
}

PrivateBus::~PrivateBus()
{
    // Sends SIGTERM and waits up to three seconds for the daemon to exit.
    m_process.terminate();
    m_process.waitForFinished(3000);
}

} // namespace brenvox::test
