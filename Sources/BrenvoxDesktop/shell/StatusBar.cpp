#include "shell/StatusBar.h"

#include "SettingsKeys.h"
#include "StoredSettings.h"
#include "platform/LoginItem.h"
#include "screens/PlainText.h"
#include "screens/ScreenTheme.h"
#include "session/Session.h"
#include "shell/AppCommands.h"
#include "workspace/DownloadList.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QIconEngine>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace brenvox {

using namespace Qt::StringLiterals;

namespace {

constexpr char watcherService[] = "org.kde.StatusNotifierWatcher";
constexpr char watcherPath[] = "/StatusNotifierWatcher";
constexpr std::chrono::milliseconds trayRecheckDelay(500);

// The bell in a unit square, drawn at the size the tray asks for, so it is sharp at every size.
QPainterPath bellPath()
{
    QPainterPath bell;
    bell.moveTo(0.5, 0.17);
    bell.cubicTo(0.31, 0.17, 0.23, 0.33, 0.23, 0.48);
    bell.lineTo(0.23, 0.61);
    bell.cubicTo(0.23, 0.67, 0.17, 0.71, 0.12, 0.75);
    bell.lineTo(0.88, 0.75);
    bell.cubicTo(0.83, 0.71, 0.77, 0.67, 0.77, 0.61);
    bell.lineTo(0.77, 0.48);
    bell.cubicTo(0.77, 0.33, 0.69, 0.17, 0.5, 0.17);
    bell.closeSubpath();
    bell.addEllipse(QPointF(0.5, 0.13), 0.055, 0.055);
    bell.addEllipse(QPointF(0.5, 0.84), 0.085, 0.07);
    return bell.simplified();
}

// A white bell with a dark outline reads on light and dark panels alike; the badge is a red pill
// with the count in white.
class BellIconEngine : public QIconEngine
{
public:
    explicit BellIconEngine(int count, bool alert = false)
        : m_count(count)
        , m_alert(alert)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        const qreal side = std::min(rect.width(), rect.height());
        if (side <= 0)
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::TextAntialiasing);
        painter->translate(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2);
        if (mode == QIcon::Disabled)
            painter->setOpacity(0.5);

        const qreal stroke = std::max<qreal>(1.0, side / 16);
        const QTransform toSide = QTransform::fromScale(side, side);
        painter->setPen(QPen(theme::trayColors().bellOutline, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(theme::trayColors().bellFill);
        painter->drawPath(toSide.map(bellPath()));

        const QString text = StatusBar::label(m_count);
        if (m_alert)
            paintAlert(painter, side);
        else if (!text.isEmpty())
            paintBadge(painter, side, text);
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QIconEngine *clone() const override { return new BellIconEngine(m_count, m_alert); }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        // What trays commonly ask for; any other size is drawn on demand just as well.
        return { QSize(16, 16), QSize(22, 22), QSize(24, 24),  QSize(32, 32),
                 QSize(48, 48), QSize(64, 64), QSize(128, 128) };
    }

    QString key() const override { return u"brenvox-bell"_s; }

private:
    // A red disc with a white "!" drawn as shapes, so that it reads at 16 pixels without a font.
    static void paintAlert(QPainter *painter, qreal side)
    {
        const qreal d = side * 0.6;
        const QRectF disc(side - d, 0, d, d);
        painter->setPen(QPen(Qt::white, std::max<qreal>(1.0, side / 24)));
        painter->setBrush(theme::trayColors().badge);
        painter->drawEllipse(disc);
        painter->setPen(Qt::NoPen);
        painter->setBrush(Qt::white);
        const qreal w = d * 0.16;
        const qreal cx = disc.center().x();
        painter->drawRoundedRect(QRectF(cx - w / 2, d * 0.18, w, d * 0.42), w / 2, w / 2);
        painter->drawEllipse(QPointF(cx, d * 0.76), w * 0.6, w * 0.6);
    }

    static void paintBadge(QPainter *painter, qreal side, const QString &text)
    {
        const qreal height = side * 0.56;
        QFont font = QApplication::font();
        font.setBold(true);
        qreal pixelSize = height * 0.78;
        font.setPixelSize(std::max(1, qRound(pixelSize)));
        // "99+" must fit inside the icon: shrink the type rather than cut the number.
        while (pixelSize > 4 && QFontMetricsF(font).horizontalAdvance(text) + height * 0.4 > side) {
            pixelSize -= 0.5;
            font.setPixelSize(std::max(1, qRound(pixelSize)));
        }
        const qreal width = std::clamp(QFontMetricsF(font).horizontalAdvance(text) + height * 0.4, height, side);
        const QRectF pill(side - width, 0, width, height);
        painter->setPen(Qt::NoPen);
        painter->setBrush(theme::trayColors().badge);
        painter->drawRoundedRect(pill, height / 2, height / 2);
        painter->setPen(Qt::white);
        painter->setFont(font);
        painter->drawText(pill, Qt::AlignCenter, text);
    }

    int m_count;
    bool m_alert;
};

} // namespace

StatusBar::StatusBar(AppCommands *target, QObject *unread, std::function<int()> readCount, Session *session,
                     LoginItem *loginItem, QObject *parent)
    : QObject(parent)
    , m_target(target)
    , m_web(unread)
    , m_readCount(std::move(readCount))
    , m_session(session)
    , m_loginItem(loginItem)
{
    // Read once; the initial value is not written back.
    m_visible = storedBool(QSettings().value(SettingsKeys::showTrayIcon)).value_or(true);

    m_count = unreadCount();
    m_trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    watchTray();
    apply();
}

StatusBar::~StatusBar()
{
    // The item refers to its menu: it goes first.
    m_item.reset();
    m_menu.reset();
}

void StatusBar::setVisible(bool visible)
{
    QSettings().setValue(SettingsKeys::showTrayIcon, visible);
    if (m_visible == visible)
        return;
    m_visible = visible;
    apply();
    Q_EMIT visibleChanged(visible);
}

bool StatusBar::isTrayAvailable() const
{
    return m_trayAvailable;
}

QString StatusBar::label(int count)
{
    if (count < 1)
        return {};
    return count > 99 ? u"99+"_s : QString::number(count);
}

QString StatusBar::toolTip(int count)
{
    if (count < 1)
        return u"brenvox"_s;
    return u"brenvox："_s + QString::number(count) + u" 則未讀"_s;
}

QIcon StatusBar::icon(int count)
{
    return icon(count, false);
}

QIcon StatusBar::icon(int count, bool alert)
{
    return QIcon(new BellIconEngine(std::max(0, count), alert));
}

void StatusBar::setAlert(bool alert)
{
    if (m_alert == alert)
        return;
    m_alert = alert;
    updateButton(m_count);
}

void StatusBar::setDownloads(DownloadList *downloads)
{
    m_downloads = downloads;
}

void StatusBar::addDownloadItems(QMenu *menu) const
{
    if (!m_downloads)
        return;
    const QList<DownloadStatus> running = m_downloads->running();
    const QStringList recent = m_downloads->recent();
    if (running.isEmpty() && recent.isEmpty())
        return;
    menu->addSeparator();
    for (const DownloadStatus &download : running) {
        const auto percent = download.percent();
        const QString state = percent ? u"下載中 "_s + QString::number(*percent) + u'%' : u"下載中"_s;
        menu->addAction(plainMenuText(QFileInfo(download.path).fileName()) + u"（"_s + state + u"）"_s)
            ->setEnabled(false);
    }
    DownloadList *downloads = m_downloads;
    for (const QString &path : recent) {
        QMenu *file = menu->addMenu(plainMenuText(QFileInfo(path).fileName()));
        QAction *reveal = file->addAction(u"顯示於資料夾"_s);
        // Moved or deleted since: nothing to show.
        reveal->setEnabled(QFileInfo::exists(path));
        connect(reveal, &QAction::triggered, downloads, [downloads, path] { downloads->reveal(path); });
    }
}

void StatusBar::addQuickItems(QMenu *menu) const
{
    if (!menu || !m_session || !m_session->phase().is(SessionPhase::Kind::signedIn))
        return;
    const std::optional<Me> me = m_session->me();
    if (me)
        menu->addAction(u"目前公司："_s + plainMenuText(me->store.name))->setEnabled(false);
    const int count = unreadCount();
    menu->addAction(count < 1 ? u"沒有未讀通知"_s : QString::number(count) + u" 則未讀"_s)->setEnabled(false);
    menu->addSeparator();
    addCommand(menu, Commands::notifications, m_target, WithKeys::no);
    if (me && me->availableStores.size() >= 2)
        addCommand(menu, Commands::storePicker, m_target, WithKeys::no);
}

// No item of the tray's menu shows keys: the keys are the window's.
void StatusBar::fillMenu(QMenu *menu)
{
    menu->clear();
    // clear() leaves the submenus of the last opening (the downloads') behind as children.
    qDeleteAll(menu->findChildren<QMenu *>(Qt::FindDirectChildrenOnly));
    if (m_loginItem)
        m_loginItem->refresh();
    if (m_alert)
        menu->addAction(QString::fromUtf8(Session::expiredNotice))->setEnabled(false);
    addCommand(menu, Commands::open, m_target, WithKeys::no);
    addQuickItems(menu);
    addDownloadItems(menu);
    menu->addSeparator();
    addCommand(menu, Commands::settings, m_target, WithKeys::no);
    QAction *launch = addCommand(menu, Commands::launchAtLogin, m_target, WithKeys::no);
    launch->setCheckable(true);
    launch->setChecked(m_loginItem && m_loginItem->enabled());
    menu->addSeparator();
    addCommand(menu, Commands::quit, m_target, WithKeys::no);
}

void StatusBar::apply()
{
    const bool shown = m_visible && m_trayAvailable;
    if (shown && !m_item) {
        m_menu = std::make_unique<QMenu>();
        connect(m_menu.get(), &QMenu::aboutToShow, this, [this] { fillMenu(m_menu.get()); });
        // Filled now too: some trays read the menu before they announce that it opens.
        fillMenu(m_menu.get());
        m_item = std::make_unique<QSystemTrayIcon>();
        m_item->setContextMenu(m_menu.get());
        connect(m_item.get(), &QSystemTrayIcon::activated, this, &StatusBar::activated);
        updateButton(unreadCount());
        m_item->show();
    } else if (!shown && m_item) {
        m_item.reset();
        m_menu.reset();
    }
}

void StatusBar::updateButton(int count)
{
    m_count = count;
    if (!m_item)
        return;
    m_item->setIcon(icon(count, m_alert));
    m_item->setToolTip(m_alert ? u"brenvox："_s + QString::fromUtf8(Session::expiredNotice) : toolTip(count));
}

void StatusBar::countChanged()
{
    updateButton(unreadCount());
}

int StatusBar::unreadCount() const
{
    return m_web ? m_readCount() : m_count;
}

void StatusBar::activated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::DoubleClick:
        // The click (a StatusNotifierItem's Activate) brings the window; the menu is the tray's
        // own on the other button, where the tray places it.
        if (m_target)
            m_target->showMainWindow();
        return;
    case QSystemTrayIcon::Context:
    case QSystemTrayIcon::MiddleClick:
    case QSystemTrayIcon::Unknown:
        return;
    }
}

void StatusBar::watchTray()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        const QString service = QLatin1StringView(watcherService);
        auto *watcher = new QDBusServiceWatcher(
            service, bus, QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
            this);
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &StatusBar::checkTrayAvailable);
        connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, &StatusBar::checkTrayAvailable);
        const QString path = QLatin1StringView(watcherPath);
        bus.connect(service, path, service, u"StatusNotifierHostRegistered"_s, this, SLOT(checkTrayAvailable()));
        bus.connect(service, path, service, u"StatusNotifierHostUnregistered"_s, this, SLOT(checkTrayAvailable()));
    }
    // An XEmbed tray tells nobody that it arrived: look again whenever the app comes forward
    // (once there is one, Qt follows it by itself). The look is a blocking D-Bus round trip, so
    // it waits until the window that came forward has been drawn.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && !m_trayAvailable)
            QTimer::singleShot(trayRecheckDelay, this, &StatusBar::checkTrayAvailable);
    });
}

void StatusBar::checkTrayAvailable()
{
    const bool available = QSystemTrayIcon::isSystemTrayAvailable();
    if (available == m_trayAvailable)
        return;
    m_trayAvailable = available;
    apply();
    Q_EMIT trayAvailableChanged(available);
}

} // namespace brenvox
