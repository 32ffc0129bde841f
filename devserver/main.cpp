// brenvox-devserver: see DevServer.h and devserver/README.md.
#include "DevServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;
using brenvox::devserver::DevServer;
using brenvox::devserver::DevServerOptions;

namespace {

// The signal handler writes to the write end while a QSocketNotifier watches the read end, turning
// a signal into an event-loop event. Both ends stay -1 if pipe() fails.
int s_signalPipe[2] = { -1, -1 };

// The handler only calls write(), which is async-signal-safe, unlike quitting the application
// directly. The result is ignored because one pending byte is enough.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(s_signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"brenvox-devserver"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Reference application server and demo web workspace for brenvox desktop."_s);
    parser.addHelpOption();
    const QCommandLineOption port(u"port"_s, u"Port on 127.0.0.1 (0 picks a free one)."_s, u"port"_s, u"0"_s);
    const QCommandLineOption dataDir(u"data-dir"_s, u"Folder of the CA and server certificate."_s, u"dir"_s);
    const QCommandLineOption fixture(u"fixture"_s, u"Fixture JSON file (default: the built-in one)."_s, u"file"_s);
    const QCommandLineOption accessTtl(u"access-token-lifetime"_s, u"Access token lifetime in seconds."_s, u"s"_s,
                                       u"900"_s);
    const QCommandLineOption handoffTtl(u"handoff-lifetime"_s, u"Web handoff code lifetime in seconds."_s, u"s"_s,
                                        u"60"_s);
    const QCommandLineOption lineTtl(u"line-code-lifetime"_s, u"LINE code lifetime in seconds."_s, u"s"_s, u"300"_s);
    const QCommandLineOption orders(u"order-interval"_s, u"Seconds between demo orders (0: on demand only)."_s, u"s"_s,
                                    u"30"_s);
    parser.addOptions({ port, dataDir, fixture, accessTtl, handoffTtl, lineTtl, orders });
    parser.process(app);

    // Accepts whole numbers from 0 to max and exits with status 2 otherwise, so --port 70000 or
    // --order-interval -1 end the program.
    auto number = [&parser](const QCommandLineOption &option, int max) {
        bool ok = false;
        const int value = parser.value(option).toInt(&ok);
        if (!ok || value < 0 || value > max) {
            QTextStream(stderr) << "brenvox-devserver: bad value for --" << option.names().first() << '\n';
            ::exit(2);
        }
        return value;
    };
    DevServerOptions options;
    // The range check above makes the cast to quint16 lossless.
    options.port = static_cast<quint16>(number(port, 65535));
    options.dataDir = parser.value(dataDir);
    options.fixtureFile = parser.value(fixture);
    options.accessTokenLifetime = number(accessTtl, 86400 * 30);
    options.handoffLifetime = number(handoffTtl, 86400);
    options.lineCodeLifetime = number(lineTtl, 86400);
    options.orderInterval = number(orders, 86400);

    DevServer server(options);
    // A failed start exits with status 1, unlike the 2 used for bad options.
    if (!server.start()) {
        QTextStream(stderr) << "brenvox-devserver: " << server.errorString() << '\n';
        return 1;
    }

    // The first line carries the port, so that a parent can read it as soon as it appears.
    QTextStream out(stdout);
    // Qt::endl flushes the stream, so a reading parent sees "ready" at once.
    out << "port=" << server.port() << '\n'
        << "second-port=" << server.secondPort() << '\n'
        << "api-base=" << server.apiBase() << '\n'
        << "ca-file=" << server.caFile() << '\n'
        << "control-token=" << server.controlToken() << '\n'
        << "ready" << Qt::endl;

    // SIGINT and SIGTERM end the event loop, so that the server closes its sockets cleanly.
    if (::pipe(s_signalPipe) == 0) {
        // The notifier is owned by app, and any byte on the pipe quits the event loop.
        auto *notifier = new QSocketNotifier(s_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
    return app.exec();
}
