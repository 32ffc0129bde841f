// brenvox-test-logind: logind's sleep signal on a private system bus, for tests that drive the
// real executable from outside. It owns org.freedesktop.login1 on DBUS_SYSTEM_BUS_ADDRESS, prints
// "ready", then for each line on standard input: "sleep" sends PrepareForSleep(true), "wake"
// PrepareForSleep(false); each is answered with "sent". It ends at the end of its input.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !bus.registerService(u"org.freedesktop.login1"_s)) {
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
        auto signal = QDBusMessage::createSignal(u"/org/freedesktop/login1"_s,
                                                 u"org.freedesktop.login1.Manager"_s,
                                                 u"PrepareForSleep"_s);
        signal << (command == "sleep");
        bus.send(signal);
        std::printf("sent\n");
        std::fflush(stdout);
    });
    return QCoreApplication::exec();
}
