#pragma once

#include "BuildConfig.h"

#include <QCoro/QCoroTask>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <variant>

class QNetworkAccessManager;

// Skips a test that needs something of the desktop (a display, a bus, a tool) when it is missing;
// inside the test rig (scripts/with-session.sh), which provides all of it, the same absence is a
// fault and fails the test. A macro, as QSKIP and QFAIL return from the function they stand in.
#define BRENVOX_SKIP_OUTSIDE_RIG(reason)                                                                               \
    do {                                                                                                               \
        if (qEnvironmentVariableIsSet("BRENVOX_IN_SESSION"))                                                           \
            QFAIL("missing inside the test rig: " reason);                                                             \
        QSKIP(reason);                                                                                                 \
    } while (false)

// QTEST_GUILESS_MAIN for a test that makes TLS connections: the process exits only once the threads
// it ended have ended. Qt's threads are detached, so QThread::wait() returns before a thread has run
// its exit handlers; one that runs them after OpenSSL's cleanup at exit leaves its per-thread state
// behind, and the leak checker reports it.
#define BRENVOX_TLS_TEST_MAIN(TestObject)                                                                              \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        int result = 0;                                                                                                \
        {                                                                                                              \
            QCoreApplication app(argc, argv);                                                                          \
            app.setAttribute(Qt::AA_Use96Dpi, true);                                                                   \
            TestObject tc;                                                                                             \
            QTEST_SET_MAIN_SOURCE_PATH                                                                                 \
            result = QTest::qExec(&tc, argc, argv);                                                                    \
        }                                                                                                              \
        brenvox::test::awaitOtherThreadsEnded();                                                                       \
        return result;                                                                                                 \
    }

namespace brenvox::test {

// Waits, ten seconds at most, until this thread is the process's only one.
void awaitOtherThreadsEnded();

// While it lives, the debug messages of one logging category (off by default in the app) are on
// and collected here instead of printed. One at a time.
class LogCapture
{
public:
    explicit LogCapture(const char *category);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const { return m_lines; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QByteArray m_category;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

// While it lives, the calling thread meets permission bits as any user does: the superuser's
// capabilities to read, write and search past them are out of its effective set (still permitted,
// so they come back on destruction). Without those capabilities to begin with, it changes nothing.
class WithoutFileOverrides
{
public:
    WithoutFileOverrides();
    ~WithoutFileOverrides();
    WithoutFileOverrides(const WithoutFileOverrides &) = delete;
    WithoutFileOverrides &operator=(const WithoutFileOverrides &) = delete;

    // False when the capabilities could not be dropped (then permission bits may not stop us).
    bool ok() const { return m_ok; }

private:
    bool m_ok = false;
    [[maybe_unused]] bool m_changed = false;
    [[maybe_unused]] std::uint32_t m_effective[2] = {};
};

// One manager for the whole test run, never destroyed: Qt's HTTP thread can leave OpenSSL objects
// behind (a leak report) when a manager goes away just before the process exits.
QNetworkAccessManager *sharedNetworkManager();

// A configuration folder of the test's own, standing in for $XDG_CONFIG_HOME, and the autostart
// entry of launch at login inside it (neither created until something writes there).
class ScratchConfigFolder
{
public:
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString autostartFolder() const { return m_dir.filePath(QStringLiteral("autostart")); }
    QString autostartFile() const
    {
        return autostartFolder() + u'/' + QLatin1StringView(build::desktopId) + QStringLiteral(".desktop");
    }

private:
    QTemporaryDir m_dir;
};

// Removes a folder that QtWebEngine used for a profile, once its pages and profile are gone. The
// engine writes into it for a moment after letting it go, so an early removal leaves files behind.
inline bool removeProfileFolder(QTemporaryDir &dir)
{
    QTest::qWait(200);
    for (int i = 0; i < 30; ++i) {
        if (dir.remove())
            return true;
        QTest::qWait(100);
    }
    return false;
}

// QCoro 0.8's waitFor never returns when the awaited task throws, so tests await through this
// wrapper: the value, or the exception that ended the task.
template<class T> struct Outcome
{
    std::optional<T> value;
    std::exception_ptr error;

    bool ok() const { return value.has_value(); }

    // The thrown exception as E, or nothing when the task succeeded or threw something else.
    template<class E> std::optional<E> errorAs() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const E &e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
};

template<class T> QCoro::Task<Outcome<T>> capture(QCoro::Task<T> task)
{
    Outcome<T> out;
    try {
        out.value.emplace(co_await std::move(task));
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

inline QCoro::Task<Outcome<std::monostate>> capture(QCoro::Task<void> task)
{
    Outcome<std::monostate> out;
    try {
        co_await std::move(task);
        out.value.emplace();
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

// Runs the task to completion on a nested loop (tests only) and returns its outcome.
template<class T> auto run(QCoro::Task<T> task)
{
    return QCoro::waitFor(capture(std::move(task)));
}

// A dbus-daemon of our own, standing in for a bus a test must not share (the system bus).
class PrivateBus
{
public:
    bool start();
    ~PrivateBus();
    QString address;

private:
    QProcess m_process;
};

} // namespace brenvox::test
