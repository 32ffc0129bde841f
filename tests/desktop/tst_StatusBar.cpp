// The tray item against a real StatusNotifierWatcher on a session bus of the test's own: this
// executable started again with --tray-host is the watcher and its host (a separate process, since
// a D-Bus peer in the same thread would deadlock on blocking calls). The test reads what the item
// publishes (tool tip, icon, dbusmenu layout) the way a desktop's tray does.

#include "DesktopFakes.h"
#include "SettingsKeys.h"
#include "TestSupport.h"
#include "TokenStore.h"
#include "platform/LoginItem.h"
#include "session/Session.h"
#include "shell/StatusBar.h"

#include <QApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <unistd.h>
#include <vector>

using namespace brenvox;
using namespace Qt::StringLiterals;

namespace {

// Names and paths of the StatusNotifierWatcher and the item and menu interfaces that both the host
// process and the test's probes use.
const QString watcherService = u"org.kde.StatusNotifierWatcher"_s;
const QString watcherPath = u"/StatusNotifierWatcher"_s;
const QString itemInterface = u"org.kde.StatusNotifierItem"_s;
const QString menuInterface = u"com.canonical.dbusmenu"_s;

// --- The tray host process -------------------------------------------------------------------

// A minimal StatusNotifierWatcher that also counts as its own host: it keeps the list of items
// and drops an item whose bus name goes away.
class WatcherAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    // Starts with no service watched; a name is added to the watch list only when it registers.
    explicit WatcherAdaptor(QObject *parent)
        : QDBusAbstractAdaptor(parent)
        , m_names(QString(), QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForUnregistration)
    {
        connect(&m_names, &QDBusServiceWatcher::serviceUnregistered, this, &WatcherAdaptor::nameVanished);
    }

    QStringList items() const { return m_items; }
    // Always true, so the watcher also stands in as the host that Qt looks for before it shows an
    // item.
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    // Qt registers its item by bus name (other items may send an object path instead).
    void RegisterStatusNotifierItem(const QString &service)
    {
        // Registrations made by object path are ignored, and so are repeat registrations of a name
        // already listed.
        if (service.startsWith(u'/') || m_items.contains(service))
            return;
        // The name is watched before its presence is checked. If it vanishes after this line, the
        // unregistration signal removes it; if it vanished before, the check below catches it.
        m_names.addWatchedService(service);
        // An item that went away before its registration arrived is not listed.
        if (!QDBusConnection::sessionBus().interface()->isServiceRegistered(service)) {
            m_names.removeWatchedService(service);
            return;
        }
        m_items.append(service);
        Q_EMIT StatusNotifierItemRegistered(service);
    }
    // Host registrations are accepted and ignored.
    void RegisterStatusNotifierHost(const QString &) { }

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();

private:
    // Stops watching the name. The Unregistered signal is sent only if the name was actually
    // listed.
    void nameVanished(const QString &service)
    {
        m_names.removeWatchedService(service);
        if (m_items.removeAll(service) > 0)
            Q_EMIT StatusNotifierItemUnregistered(service);
    }

    QStringList m_items;
    QDBusServiceWatcher m_names;
};

// Runs in the second process started with --tray-host. It exports the watcher on the session bus
// and claims a host name carrying its own pid.
int runTrayHost(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    QObject object;
    new WatcherAdaptor(&object);
    // If registration fails, the host exits with 1 and startHost times out waiting for the watcher
    // name.
    if (!bus.registerObject(watcherPath, &object) || !bus.registerService(watcherService))
        return 1;
    bus.registerService(u"org.kde.StatusNotifierHost-"_s + QString::number(getpid()));
    // Goes with the test process, also when that one dies.
    const pid_t parent = getppid();
    QTimer orphan;
    QObject::connect(&orphan, &QTimer::timeout, &app, [parent] {
        if (getppid() != parent)
            QCoreApplication::quit();
    });
    // The parent is checked every 200 ms.
    orphan.start(200);
    return app.exec();
}

// --- What the tray reads from the item -------------------------------------------------------

// The item lives in this process on its own connection: calls to it must not block this thread.
QDBusMessage callWithoutBlocking(const QDBusMessage &message)
{
    // The call times out at 5 s and the loop at 6 s, so the call's own timeout has time to deliver
    // its reply. qWait keeps this thread's event loop running, which is what lets the item in this
    // process answer.
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(message, 5000);
    QDeadlineTimer deadline(6000);
    while (!pending.isFinished() && !deadline.hasExpired())
        QTest::qWait(5);
    return pending.reply();
}

// Reads one property of the item through org.freedesktop.DBus.Properties.Get and unwraps the
// variant. An error or an empty reply gives an invalid QVariant.
QVariant itemProperty(const QString &service, const QString &name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(service, u"/StatusNotifierItem"_s,
                                                      u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get.setArguments({ itemInterface, name });
    const QDBusMessage reply = callWithoutBlocking(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// One entry of the icon's pixmap array: its size and its ARGB bytes.
struct Pixmap
{
    int width = 0;
    int height = 0;
    QByteArray argb;
};

// Reads an array of (width, height, bytes) structures until the array ends.
QList<Pixmap> readPixmaps(const QDBusArgument &argument)
{
    QList<Pixmap> pixmaps;
    argument.beginArray();
    while (!argument.atEnd()) {
        Pixmap p;
        argument.beginStructure();
        argument >> p.width >> p.height >> p.argb;
        argument.endStructure();
        pixmaps.append(p);
    }
    argument.endArray();
    return pixmaps;
}

// The tool tip's title: (icon name, pixmaps, title, text).
QString toolTipTitle(const QString &service)
{
    // When there is no tool tip structure, a placeholder text is returned, and it will not match
    // any expected title.
    const QVariant value = itemProperty(service, u"ToolTip"_s);
    if (!value.canConvert<QDBusArgument>())
        return u"<no tool tip>"_s;
    const QDBusArgument argument = value.value<QDBusArgument>();
    QString iconName, title, text;
    argument.beginStructure();
    argument >> iconName;
    // The pixmaps are read only to move past them to the title.
    readPixmaps(argument);
    argument >> title >> text;
    argument.endStructure();
    return title;
}

// The largest pixmap the item publishes, as an image.
QImage largestIcon(const QString &service)
{
    // Returns a null image when the property is missing or is not a structure.
    const QVariant value = itemProperty(service, u"IconPixmap"_s);
    if (!value.canConvert<QDBusArgument>())
        return {};
    QImage best;
    for (const Pixmap &p : readPixmaps(value.value<QDBusArgument>())) {
        // Keeps only a pixmap wider than the best so far whose byte count matches its size: for
        // example, 22×22 needs 22*22*4 = 1936 bytes. Any positive width beats the null start.
        if (p.width <= best.width() || p.argb.size() != qsizetype(p.width) * p.height * 4)
            continue;
        QImage image(p.width, p.height, QImage::Format_ARGB32);
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x) {
                // Network byte order: A, R, G, B.
                const auto *px = reinterpret_cast<const uchar *>(p.argb.constData()) + (y * p.width + x) * 4;
                // Byte 0 holds alpha, so the bytes are passed to qRgba in R, G, B, A order.
                image.setPixel(x, y, qRgba(px[1], px[2], px[3], px[0]));
            }
        }
        best = image;
    }
    return best;
}

// True as soon as any nearly opaque pixel is strongly red with little green or blue.
bool hasBadgeRed(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (qAlpha(c) > 200 && qRed(c) > 180 && qGreen(c) < 90 && qBlue(c) < 90)
                return true;
        }
    }
    return false;
}

// The same picture, give or take the rounding of the tray's pixel format.
bool samePicture(const QImage &a, const QImage &b)
{
    // Images of different sizes, or a null image, never count as the same picture.
    if (a.size() != b.size() || a.isNull())
        return false;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            // Alpha may differ by at most 3. Colour channels are compared only where alpha is
            // above 40, so fainter pixels are judged by alpha alone. For example, red 180 against
            // 184 at alpha 200 differs by 4 and fails.
            if (qAbs(qAlpha(p) - qAlpha(q)) > 3
                || (qAlpha(p) > 40
                    && (qAbs(qRed(p) - qRed(q)) > 3 || qAbs(qGreen(p) - qGreen(q)) > 3
                        || qAbs(qBlue(p) - qBlue(q)) > 3)))
                return false;
        }
    }
    return true;
}

struct MenuEntry
{
    int id = 0;
    QString label; // "-" for a separator
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
};

// Walks a dbusmenu layout node: id, properties, then child variants. The root itself is not
// listed, and a hidden node is left out while its children are still walked. Visible and enabled
// default to true; toggle-state 1 means checked.
void readLayout(const QDBusArgument &argument, QList<MenuEntry> &entries, bool root)
{
    int id = 0;
    QVariantMap properties;
    argument.beginStructure();
    argument >> id >> properties;
    if (!root && properties.value(u"visible"_s, true).toBool()) {
        MenuEntry entry;
        entry.id = id;
        entry.label
            = properties.value(u"type"_s).toString() == u"separator" ? u"-"_s : properties.value(u"label"_s).toString();
        entry.enabled = properties.value(u"enabled"_s, true).toBool();
        entry.checkable = properties.value(u"toggle-type"_s).toString() == u"checkmark";
        entry.checked = properties.value(u"toggle-state"_s).toInt() == 1;
        entries.append(entry);
    }
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        // Each child is a variant wrapping another layout structure, read recursively.
        readLayout(child.variant().value<QDBusArgument>(), entries, false);
    }
    argument.endArray();
    argument.endStructure();
}

// Opens the item's menu as a tray does (AboutToShow, then GetLayout) and reads its entries.
QList<MenuEntry> openMenu(const QString &service)
{
    // An item without a Menu path gives an empty list.
    const QString path = itemProperty(service, u"Menu"_s).value<QDBusObjectPath>().path();
    if (path.isEmpty())
        return {};
    QDBusMessage about = QDBusMessage::createMethodCall(service, path, menuInterface, u"AboutToShow"_s);
    // AboutToShow on the root (id 0) comes before GetLayout, so the layout read reflects the state
    // at the moment the menu opens.
    about.setArguments({ 0 });
    callWithoutBlocking(about);
    QDBusMessage layout = QDBusMessage::createMethodCall(service, path, menuInterface, u"GetLayout"_s);
    // The whole tree from the root, at any depth, with every property.
    layout.setArguments({ 0, -1, QStringList() });
    const QDBusMessage reply = callWithoutBlocking(layout);
    QList<MenuEntry> entries;
    // The reply holds the revision and then the layout, so only a reply with two arguments is
    // walked.
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2)
        readLayout(reply.arguments().at(1).value<QDBusArgument>(), entries, true);
    return entries;
}

QStringList labels(const QList<MenuEntry> &entries)
{
    QStringList out;
    for (const MenuEntry &e : entries)
        out.append(e.label);
    return out;
}

void clickEntry(const QString &service, int id)
{
    const QString path = itemProperty(service, u"Menu"_s).value<QDBusObjectPath>().path();
    QDBusMessage event = QDBusMessage::createMethodCall(service, path, menuInterface, u"Event"_s);
    // A "clicked" event carrying empty data and a zero timestamp, as a tray sends it.
    event.setArguments({ id, u"clicked"_s, QVariant::fromValue(QDBusVariant(0)), 0u });
    callWithoutBlocking(event);
}

// --- Stand-ins -------------------------------------------------------------------------------

class FakeUnread : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int badgeCount READ badgeCount NOTIFY badgeCountChanged)
public:
    int badgeCount() const { return m_count; }
    // Emits on every call, even when the count is unchanged.
    void set(int count)
    {
        m_count = count;
        Q_EMIT badgeCountChanged(count);
    }
Q_SIGNALS:
    void badgeCountChanged(int count);

private:
    int m_count = 0;
};

// The current store is 201 even when the store list is empty. The listed stores take ids counting
// up from 201, and only the first has the flag at that position set.
Me meWithStores(int stores)
{
    Me me;
    me.user.identityId = 1;
    me.user.displayName = u"林美玲"_s;
    me.store = { 201, u"巷口麵店 士林店"_s };
    for (int i = 0; i < stores; ++i)
        me.availableStores.append({ 201 + i, u"店 %1"_s.arg(i + 1), std::nullopt, i == 0, std::nullopt });
    return me;
}

// The menu expected whenever the session is not signed in; "-" marks a separator.
const QStringList signedOutMenu
    = { u"開啟 brenvox"_s, u"-"_s, u"設定…"_s, u"開機時自動啟動"_s, u"-"_s, u"結束 brenvox"_s };

} // namespace

// The skip returns from the function it stands in, so this is a macro.
#define REQUIRE_TRAY()                                                                                                 \
    do {                                                                                                               \
        if (!m_trayPossible)                                                                                           \
            BRENVOX_SKIP_OUTSIDE_RIG("needs an X display and a bus");                                                  \
    } while (false)

// Builds a StatusBar against a recording command sink, a fake unread count, a real Session and a
// LoginItem in a scratch folder. Tests that need the tray read what the item publishes over D-Bus.
class tst_StatusBar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void labelsAndToolTips_data();
    void labelsAndToolTips();
    void quickItems_data();
    void quickItems();

    void shownWithoutStoredSetting();
    void storedSetting_data();
    void storedSetting();
    void countShowsInIconAndToolTip_data();
    void countShowsInIconAndToolTip();
    void hidingAndShowingRecreatesWithCurrentCount();
    void signedOutMenu_data();
    void signedOutMenu();
    void signedInMenu_data();
    void signedInMenu();
    void launchAtLoginCheckMarkIsReadAfresh();
    void menuItemsReachTheCommands_data();
    void menuItemsReachTheCommands();
    void clickShowsTheWindow();
    void trayVanishesAndReturns();
    void alertMarkUntilCleared();

private:
    bool startHost();
    // The bus name of the one item registered with the watcher, once there is one.
    QString registeredItem();
    QStringList registeredItems();
    std::unique_ptr<StatusBar> makeStatusBar();

    test::ScratchConfigFolder m_config;
    // Set once in initTestCase. When it is false, the REQUIRE_TRAY tests are skipped.
    bool m_trayPossible = false;
    std::unique_ptr<QProcess> m_host;
    test::RecordingOpener m_opener;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<LoginItem> m_loginItem;
    FakeUnread m_unread;
    test::RecordingCommands m_commands;
};

// Restarts this executable as the host, with its output forwarded. It returns true only once the
// watcher name shows up on the bus, within about 5 s.
bool tst_StatusBar::startHost()
{
    m_host = std::make_unique<QProcess>();
    m_host->setProcessChannelMode(QProcess::ForwardedChannels);
    m_host->start(QCoreApplication::applicationFilePath(), { u"--tray-host"_s });
    if (!m_host->waitForStarted(5000))
        return false;
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    QDeadlineTimer deadline(5000);
    while (!bus->isServiceRegistered(watcherService) && !deadline.hasExpired())
        QTest::qWait(10);
    return bus->isServiceRegistered(watcherService);
}

// An empty list on any failure, including a host that is not running.
QStringList tst_StatusBar::registeredItems()
{
    QDBusMessage get
        = QDBusMessage::createMethodCall(watcherService, watcherPath, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get.setArguments({ watcherService, u"RegisteredStatusNotifierItems"_s });
    const QDBusMessage reply = callWithoutBlocking(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusVariant>().variant().toStringList();
}

// Polls until exactly one item is listed, for up to 5 s. Zero items or more than one give an empty
// name.
QString tst_StatusBar::registeredItem()
{
    QDeadlineTimer deadline(5000);
    QStringList items = registeredItems();
    while (items.size() != 1 && !deadline.hasExpired()) {
        QTest::qWait(20);
        items = registeredItems();
    }
    return items.size() == 1 ? items.first() : QString();
}

void tst_StatusBar::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(u"brenvox-tests"_s);
    QCoreApplication::setApplicationName(u"tst_StatusBar"_s);
    QVERIFY(m_config.isValid());
    // Qt decides once per process whether the desktop has a D-Bus tray: the watcher must be
    // there before the first question.
    m_trayPossible = QGuiApplication::platformName() == u"xcb" && QDBusConnection::sessionBus().isConnected();
    if (m_trayPossible) {
        QVERIFY(startHost());
        // Asked only after the watcher is running, because the answer is settled at the first
        // question.
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
    }
}

void tst_StatusBar::cleanupTestCase()
{
    // There is no host when the tray was not possible.
    if (m_host) {
        m_host->kill();
        m_host->waitForFinished(5000);
    }
}

void tst_StatusBar::init()
{
    // Clearing the settings leaves showTrayIcon unset, so each test starts from the default.
    QSettings().clear();
    SessionOptions options;
    options.apiBase = QUrl(u"https://127.0.0.1:9/restaurant/app-api"_s);
    options.tokens = std::make_shared<MemoryTokenStore>();
    options.opener = &m_opener;
    m_session = std::make_unique<Session>(options);
    // Each test starts logged out; tests that need another phase set it themselves.
    m_session->setPhase(SessionPhase::loggedOut());
    // Removing the autostart file makes launch-at-login start off.
    QFile::remove(m_config.autostartFile());
    m_loginItem = std::make_unique<LoginItem>(m_config.autostartFolder(), u"/bin/true"_s);
    m_unread.set(0);
    m_commands.calls.clear();
}

void tst_StatusBar::cleanup()
{
    // Closes any popup left by a test, so none carries over into the next test.
    if (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
    m_session.reset();
    m_loginItem.reset();
    QSettings().clear();
    // Each test starts with no item left from the one before.
    if (m_trayPossible && m_host && m_host->state() == QProcess::Running) {
        QDeadlineTimer deadline(5000);
        while (!registeredItems().isEmpty() && !deadline.hasExpired())
            QTest::qWait(20);
    }
}

std::unique_ptr<StatusBar> tst_StatusBar::makeStatusBar()
{
    return std::make_unique<StatusBar>(&m_commands, &m_unread, m_session.get(), m_loginItem.get());
}

void tst_StatusBar::labelsAndToolTips_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("toolTip");
    // A count of zero or below shows no label and a plain tool tip. Counts above 99 are labelled
    // "99+", while the tool tip keeps the full number.
    QTest::newRow("negative") << -3 << QString() << u"brenvox"_s;
    QTest::newRow("0") << 0 << QString() << u"brenvox"_s;
    QTest::newRow("1") << 1 << u"1"_s << u"brenvox：1 則未讀"_s;
    QTest::newRow("99") << 99 << u"99"_s << u"brenvox：99 則未讀"_s;
    QTest::newRow("100") << 100 << u"99+"_s << u"brenvox：100 則未讀"_s;
    QTest::newRow("12345") << 12345 << u"99+"_s << u"brenvox：12345 則未讀"_s;
}

void tst_StatusBar::labelsAndToolTips()
{
    QFETCH(int, count);
    QFETCH(QString, label);
    QFETCH(QString, toolTip);
    QCOMPARE(StatusBar::label(count), label);
    QCOMPARE(StatusBar::toolTip(count), toolTip);
    // Drawn for whatever size is asked, badge or not.
    for (const int side : { 16, 22, 37, 128 }) {
        const QImage image = StatusBar::icon(count).pixmap(QSize(side, side)).toImage();
        QCOMPARE(image.size(), QSize(side, side));
        // The red badge is drawn exactly when there is a label.
        QCOMPARE(hasBadgeRed(image), !label.isEmpty());
    }
}

void tst_StatusBar::quickItems_data()
{
    QTest::addColumn<int>("phase");
    // -1 means setMe is never called.
    QTest::addColumn<int>("stores"); // -1: no user record yet
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("items");
    const int signedIn = int(SessionPhase::Kind::signedIn);
    // Outside the signed-in phase there are no quick items, whatever the stores and count.
    QTest::newRow("signed out") << int(SessionPhase::Kind::loggedOut) << 2 << 3 << QStringList();
    QTest::newRow("selecting") << int(SessionPhase::Kind::selecting) << 2 << 3 << QStringList();
    QTest::newRow("signed in, no record yet")
        << signedIn << -1 << 0 << QStringList { u"沒有未讀通知"_s, u"-"_s, u"通知中心"_s };
    QTest::newRow("one store") << signedIn << 1 << 3
                               << QStringList { u"目前公司：巷口麵店 士林店"_s, u"3 則未讀"_s, u"-"_s, u"通知中心"_s };
    // A second store adds the switch entry, and 250 is written in full here rather than capped.
    QTest::newRow("two stores") << signedIn << 2 << 250
                                << QStringList { u"目前公司：巷口麵店 士林店"_s, u"250 則未讀"_s, u"-"_s, u"通知中心"_s,
                                                 u"切換公司…"_s };
}

void tst_StatusBar::quickItems()
{
    QFETCH(int, phase);
    QFETCH(int, stores);
    QFETCH(int, count);
    QFETCH(QStringList, items);
    // The logged-out row falls through to default and keeps the phase set in init.
    switch (SessionPhase::Kind(phase)) {
    case SessionPhase::Kind::signedIn:
        m_session->setPhase(SessionPhase::signedIn());
        break;
    case SessionPhase::Kind::selecting:
        m_session->setPhase(SessionPhase::selecting(u"t"_s, {}));
        break;
    default:
        break;
    }
    if (stores >= 0)
        m_session->setMe(meWithStores(stores));
    // Set before the bar is made, so the bar starts from this count.
    m_unread.set(count);
    const auto bar = makeStatusBar();
    QMenu menu;
    bar->addQuickItems(&menu);
    QStringList found;
    for (QAction *action : menu.actions()) {
        found.append(action->isSeparator() ? u"-"_s : action->text());
        // The two information lines are not commands.
        if (action->text().startsWith(u"目前公司") || action->text().endsWith(u"未讀"_s)
            || action->text() == u"沒有未讀通知")
            QVERIFY(!action->isEnabled());
        // No quick item has a keyboard shortcut.
        QVERIFY(action->shortcut().isEmpty());
    }
    QCOMPARE(found, items);
}

void tst_StatusBar::shownWithoutStoredSetting()
{
    REQUIRE_TRAY();
    const auto bar = makeStatusBar();
    QVERIFY(bar->isTrayAvailable());
    QVERIFY(bar->visible());
    QVERIFY(bar->trayIcon());
    QVERIFY(!registeredItem().isEmpty());
    // The default is not written back.
    QVERIFY(!QSettings().contains(SettingsKeys::showTrayIcon));
}

void tst_StatusBar::storedSetting_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("visible");
    QTest::newRow("false") << QVariant(false) << false;
    QTest::newRow("true") << QVariant(true) << true;
    // Only a stored false hides the icon. A string, or even the number 0, leaves it shown.
    QTest::newRow("not a Boolean") << QVariant(u"sometimes"_s) << true;
    QTest::newRow("a number") << QVariant(0) << true;
}

void tst_StatusBar::storedSetting()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, visible);
    QSettings().setValue(SettingsKeys::showTrayIcon, stored);
    // Written out before the StatusBar reads the setting.
    QSettings().sync();
    const auto bar = makeStatusBar();
    QCOMPARE(bar->visible(), visible);
    // Without a tray there is never an icon object, so that part is checked only where the tray is
    // possible.
    if (m_trayPossible)
        QCOMPARE(bool(bar->trayIcon()), visible);
}

void tst_StatusBar::countShowsInIconAndToolTip_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<bool>("badge");
    QTest::newRow("0") << 0 << u"brenvox"_s << false;
    QTest::newRow("5") << 5 << u"brenvox：5 則未讀"_s << true;
    QTest::newRow("99") << 99 << u"brenvox：99 則未讀"_s << true;
    QTest::newRow("100") << 100 << u"brenvox：100 則未讀"_s << true;
    QTest::newRow("250") << 250 << u"brenvox：250 則未讀"_s << true;
}

void tst_StatusBar::countShowsInIconAndToolTip()
{
    REQUIRE_TRAY();
    QFETCH(int, count);
    QFETCH(QString, toolTip);
    QFETCH(bool, badge);
    const auto bar = makeStatusBar();
    const QString item = registeredItem();
    QVERIFY(!item.isEmpty());
    // The count arrives while the item is shown, as the workspace publishes it.
    m_unread.set(count == 0 ? 3 : 0);
    m_unread.set(count);
    QCOMPARE(bar->count(), count);
    QCOMPARE(bar->trayIcon()->toolTip(), toolTip);
    QCOMPARE(toolTipTitle(item), toolTip);
    const QImage icon = largestIcon(item);
    QVERIFY(!icon.isNull());
    QCOMPARE(hasBadgeRed(icon), badge);
}

void tst_StatusBar::hidingAndShowingRecreatesWithCurrentCount()
{
    REQUIRE_TRAY();
    m_unread.set(4);
    const auto bar = makeStatusBar();
    QVERIFY(!registeredItem().isEmpty());
    // Expects two changes: one for hiding and one for showing.
    QSignalSpy visibleChanged(bar.get(), &StatusBar::visibleChanged);

    bar->setVisible(false);
    QVERIFY(!bar->trayIcon());
    // Hiding removes the item from the watcher and stores false.
    QTRY_VERIFY(registeredItems().isEmpty());
    QCOMPARE(QSettings().value(SettingsKeys::showTrayIcon).toBool(), false);

    // Changed while hidden, so the item made when shown again must start with 7.
    m_unread.set(7);
    bar->setVisible(true);
    QCOMPARE(visibleChanged.count(), 2);
    QVERIFY(bar->trayIcon());
    const QString item = registeredItem();
    QVERIFY(!item.isEmpty());
    QCOMPARE(toolTipTitle(item), u"brenvox：7 則未讀"_s);
    QVERIFY(hasBadgeRed(largestIcon(item)));
    QCOMPARE(QSettings().value(SettingsKeys::showTrayIcon).toBool(), true);
}

void tst_StatusBar::signedOutMenu_data()
{
    QTest::addColumn<bool>("selecting");
    QTest::newRow("logged out") << false;
    QTest::newRow("selecting a store") << true;
}

void tst_StatusBar::signedOutMenu()
{
    REQUIRE_TRAY();
    QFETCH(bool, selecting);
    if (selecting)
        m_session->setPhase(SessionPhase::selecting(u"token"_s, {}));
    // Even with a user record and an unread count present, the menu stays the signed-out one.
    m_session->setMe(meWithStores(2)); // a stale record must not show either
    m_unread.set(5);
    const auto bar = makeStatusBar();
    const QString item = registeredItem();
    const QList<MenuEntry> entries = openMenu(item);
    QCOMPARE(labels(entries), ::signedOutMenu);
}

void tst_StatusBar::signedInMenu_data()
{
    QTest::addColumn<int>("stores");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("one store") << 1
                               << QStringList { u"開啟 brenvox"_s,
                                                u"目前公司：巷口麵店 士林店"_s,
                                                u"2 則未讀"_s,
                                                u"-"_s,
                                                u"通知中心"_s,
                                                u"-"_s,
                                                u"設定…"_s,
                                                u"開機時自動啟動"_s,
                                                u"-"_s,
                                                u"結束 brenvox"_s };
    QTest::newRow("three stores") << 3
                                  << QStringList { u"開啟 brenvox"_s,
                                                   u"目前公司：巷口麵店 士林店"_s,
                                                   u"2 則未讀"_s,
                                                   u"-"_s,
                                                   u"通知中心"_s,
                                                   u"切換公司…"_s,
                                                   u"-"_s,
                                                   u"設定…"_s,
                                                   u"開機時自動啟動"_s,
                                                   u"-"_s,
                                                   u"結束 brenvox"_s };
}

void tst_StatusBar::signedInMenu()
{
    REQUIRE_TRAY();
    QFETCH(int, stores);
    QFETCH(QStringList, items);
    const auto bar = makeStatusBar();
    const QString item = registeredItem();
    // The menu follows the state at the moment it opens, not when the item was made.
    QCOMPARE(labels(openMenu(item)), ::signedOutMenu);
    m_session->setPhase(SessionPhase::signedIn());
    m_session->setMe(meWithStores(stores));
    m_unread.set(2);
    const QList<MenuEntry> entries = openMenu(item);
    QCOMPARE(labels(entries), items);
    // Entries 1 and 2 are the information lines, which are disabled; entry 4 is the notifications
    // command, which is enabled.
    QVERIFY(!entries.at(1).enabled);
    QVERIFY(!entries.at(2).enabled);
    QVERIFY(entries.at(4).enabled);
}

void tst_StatusBar::launchAtLoginCheckMarkIsReadAfresh()
{
    REQUIRE_TRAY();
    const auto bar = makeStatusBar();
    const QString item = registeredItem();
    // Reopens the menu on each call, so each call reads the state afresh.
    auto launchEntry = [&] {
        for (const MenuEntry &e : openMenu(item)) {
            if (e.label == u"開機時自動啟動")
                return e;
        }
        return MenuEntry {};
    };
    QVERIFY(launchEntry().checkable);
    QVERIFY(!launchEntry().checked);
    // Switched on outside the app (another tool wrote the autostart file): the next opening shows it.
    {
        LoginItem other(m_config.autostartFolder(), u"/bin/true"_s);
        QCOMPARE(other.set(true), std::nullopt);
    }
    // The app's own LoginItem has not looked at the file yet; opening the menu makes it read the
    // file, as the next two checks show.
    QVERIFY(!m_loginItem->enabled());
    QVERIFY(launchEntry().checked);
    QVERIFY(m_loginItem->enabled());
}

void tst_StatusBar::menuItemsReachTheCommands_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("command");
    QTest::newRow("open") << u"開啟 brenvox"_s << u"showMainWindow"_s;
    QTest::newRow("settings") << u"設定…"_s << u"openSettings"_s;
    QTest::newRow("launch at login") << u"開機時自動啟動"_s << u"toggleLaunchAtLogin"_s;
    QTest::newRow("quit") << u"結束 brenvox"_s << u"quit"_s;
    QTest::newRow("notifications") << u"通知中心"_s << u"openNotifications"_s;
    QTest::newRow("switch company") << u"切換公司…"_s << u"openStorePicker"_s;
}

void tst_StatusBar::menuItemsReachTheCommands()
{
    REQUIRE_TRAY();
    QFETCH(QString, title);
    QFETCH(QString, command);
    // Signed in with two stores, so the switch entry is present in the menu.
    m_session->setPhase(SessionPhase::signedIn());
    m_session->setMe(meWithStores(2));
    const auto bar = makeStatusBar();
    const QString item = registeredItem();
    int id = -1;
    for (const MenuEntry &e : openMenu(item)) {
        if (e.label == title)
            id = e.id;
    }
    // The root's id is 0 and the root is never listed, so a found entry has an id above 0.
    QVERIFY(id > 0);
    clickEntry(item, id);
    // The Event call is handled on the item's side, so this waits for the recorded command.
    QTRY_COMPARE(m_commands.calls, QStringList { command });
}

void tst_StatusBar::clickShowsTheWindow()
{
    REQUIRE_TRAY();
    const auto bar = makeStatusBar();
    const QString item = registeredItem();
    QSignalSpy activated(bar->trayIcon(), &QSystemTrayIcon::activated);
    // The other button asks for the menu: nothing of ours runs, the host shows the exported menu.
    QDBusMessage context
        = QDBusMessage::createMethodCall(item, u"/StatusNotifierItem"_s, itemInterface, u"ContextMenu"_s);
    context.setArguments({ 10, 10 });
    callWithoutBlocking(context);
    // ContextMenu raises activated too, but no command is recorded for it; only Activate leads to
    // showMainWindow.
    QTRY_COMPARE(activated.count(), 1);
    QDBusMessage activate
        = QDBusMessage::createMethodCall(item, u"/StatusNotifierItem"_s, itemInterface, u"Activate"_s);
    activate.setArguments({ 10, 10 });
    callWithoutBlocking(activate);
    QTRY_COMPARE(activated.count(), 2);
    QCOMPARE(m_commands.calls, QStringList { u"showMainWindow"_s });
    // No menu of our own at the pointer: on Wayland it would open anywhere.
    QVERIFY(!QApplication::activePopupWidget());
}

void tst_StatusBar::trayVanishesAndReturns()
{
    REQUIRE_TRAY();
    m_unread.set(12);
    const auto bar = makeStatusBar();
    QVERIFY(!registeredItem().isEmpty());
    QSignalSpy available(bar.get(), &StatusBar::trayAvailableChanged);

    // Killing the watcher must make the bar report the tray gone and drop its icon.
    m_host->kill();
    m_host->waitForFinished(5000);
    QTRY_COMPARE(available.count(), 1);
    QCOMPARE(available.last().first().toBool(), false);
    QVERIFY(!bar->isTrayAvailable());
    QVERIFY(!bar->trayIcon());
    // The setting is untouched and still reads and writes.
    QVERIFY(bar->visible());
    bar->setVisible(false);
    // Toggling visibility without a tray changes the setting but creates no icon.
    bar->setVisible(true);
    QVERIFY(!bar->trayIcon());

    QVERIFY(startHost());
    // A new watcher brings the tray back, and the item returns with the count it had before the
    // watcher went away.
    QTRY_COMPARE(available.count(), 2);
    QCOMPARE(available.last().first().toBool(), true);
    QVERIFY(bar->trayIcon());
    const QString item = registeredItem();
    QVERIFY(!item.isEmpty());
    QCOMPARE(toolTipTitle(item), u"brenvox：12 則未讀"_s);
}

void tst_StatusBar::alertMarkUntilCleared()
{
    // Drawn at every size, in place of the count; BRENVOX_ICON_DIR keeps the pictures to look at.
    for (const int side : { 16, 22, 64 }) {
        const QImage alert = StatusBar::icon(0, true).pixmap(QSize(side, side)).toImage();
        QVERIFY(hasBadgeRed(alert));
        // An alert icon replaces the count: it differs from the count picture for 7, and it
        // matches the alert picture whatever the count.
        QVERIFY(!samePicture(alert, StatusBar::icon(7, false).pixmap(QSize(side, side)).toImage()));
        QVERIFY(samePicture(StatusBar::icon(7, true).pixmap(QSize(side, side)).toImage(), alert));
        if (const auto dir = qEnvironmentVariable("BRENVOX_ICON_DIR"); !dir.isEmpty()) {
            alert.save(dir + u"/tray-alert-%1.png"_s.arg(side));
            StatusBar::icon(7, false).pixmap(QSize(side, side)).toImage().save(dir + u"/tray-count-%1.png"_s.arg(side));
        }
    }
    // Placed after the icon checks, so those checks run even where no tray exists.
    REQUIRE_TRAY();
    m_unread.set(3);
    const auto bar = makeStatusBar();
    const QString item = registeredItem();
    QVERIFY(!item.isEmpty());
    bar->setAlert(true);
    QVERIFY(bar->alert());
    // While the alert is set, it takes over the tool tip and the first menu entry.
    QCOMPARE(toolTipTitle(item), u"brenvox：登入已失效，請重新登入。"_s);
    QCOMPARE(labels(openMenu(item)).first(), u"登入已失效，請重新登入。"_s);
    QImage shown = largestIcon(item);
    // Compared at the size the item published.
    QVERIFY(samePicture(shown, StatusBar::icon(0, true).pixmap(shown.size()).toImage()));

    bar->setAlert(false);
    QCOMPARE(toolTipTitle(item), u"brenvox：3 則未讀"_s);
    // Clearing the alert brings back the count tool tip and the signed-out menu.
    QCOMPARE(labels(openMenu(item)), ::signedOutMenu);
    shown = largestIcon(item);
    QVERIFY(samePicture(shown, StatusBar::icon(3, false).pixmap(shown.size()).toImage()));
}

int main(int argc, char *argv[])
{
    // The host process takes this branch and never runs the tests.
    if (argc > 1 && qstrcmp(argv[1], "--tray-host") == 0)
        return runTrayHost(argc, argv);
    // A bus of its own: another test's tray item or watcher on a shared bus would change what
    // this one sees. When dbus-run-session is missing, the shared bus serves.
    if (!qEnvironmentVariableIsSet("BRENVOX_TRAY_TEST_BUS")) {
        // The variable is set before exec, so the run under dbus-run-session does not exec again.
        // If execvp fails, it returns and the tests continue on the bus already present.
        qputenv("BRENVOX_TRAY_TEST_BUS", "1");
        // The command line becomes dbus-run-session -- followed by the original arguments, ending
        // in the null pointer that execvp requires.
        std::vector<char *> args { const_cast<char *>("dbus-run-session"), const_cast<char *>("--") };
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        execvp(args.front(), args.data());
    }
    // A tray needs a real display: the offscreen platform has none.
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    // The platform is chosen before QApplication exists. Under offscreen, m_trayPossible stays
    // false and the tray tests skip.
    QApplication app(argc, argv);
    tst_StatusBar test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_StatusBar.moc"
