// brenvox-test-logind: logind's sleep signal and sleep locks on a private system bus, for tests
// that drive the real executable from outside. It owns org.freedesktop.login1 on
// DBUS_SYSTEM_BUS_ADDRESS, prints "ready", then for each line on standard input: "sleep" sends
// PrepareForSleep(true), "wake" PrepareForSleep(false); each is answered with "sent". It ends at
// the end of its input.
//
// Inhibit(what, who, why, mode) hands out a lock as logind does: a file descriptor that holds it
// until every copy is closed. With --report-locks it prints "locked WHAT MODE" when it hands one
// out and "released" when its holder lets go (or ends).

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QSocketNotifier>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

class Manager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    bool report = false;

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &, const QString &, const QString &mode)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return {};
        QDBusUnixFileDescriptor lock(ends[1]);
        ::close(ends[1]);
        // The read end reports a hang-up once the holder closed every copy.
        auto *watch = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
        connect(watch, &QSocketNotifier::activated, this, [this, watch, fd = ends[0]] {
            watch->setEnabled(false);
            watch->deleteLater();
            ::close(fd);
            if (report) {
                std::printf("released\n");
                std::fflush(stdout);
            }
        });
        if (report) {
            std::printf("locked %s %s\n", qPrintable(what), qPrintable(mode));
            std::fflush(stdout);
        }
        return lock;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::systemBus();
    Manager manager;
    manager.report = app.arguments().contains(u"--report-locks"_s);
    if (!bus.isConnected()
        || !bus.registerObject(u"/org/freedesktop/login1"_s, &manager, QDBusConnection::ExportAllSlots)
        || !bus.registerService(u"org.freedesktop.login1"_s)) {
        std::fprintf(stderr, "cannot own org.freedesktop.login1 on the system bus\n");
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&bus, &input] {
        char line[64] = {};
        const ssize_t n = ::read(STDIN_FILENO, line, sizeof(line) - 1);
        if (n <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        const QByteArray command = QByteArray(line, n).trimmed();
        if (command != "sleep" && command != "wake")
            return;
        auto signal = QDBusMessage::createSignal(u"/org/freedesktop/login1"_s, u"org.freedesktop.login1.Manager"_s,
                                                 u"PrepareForSleep"_s);
        signal << (command == "sleep");
        bus.send(signal);
        std::printf("sent\n");
        std::fflush(stdout);
    });
    return QCoreApplication::exec();
}

#include "brenvox-test-logind.moc"
