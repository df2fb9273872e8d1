#include "platform/linux/statusnotifierstatusbar.h"

#include "platform/linux/sessionbus.h"
#include "platform/linux/systemtraystatusbar.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QtEndian>

#include <atomic>

#include <unistd.h>

namespace mivo {

namespace {
constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kItemPath[] = "/StatusNotifierItem";
} // namespace

// One image of an icon: width, height and ARGB32 pixels in network byte order.
struct SniIcon {
    int width = 0;
    int height = 0;
    QByteArray pixels;
};
using SniIconList = QList<SniIcon>;

// Icon name, icon images, title and text of the item's tool tip.
struct SniToolTip {
    QString iconName;
    SniIconList icon;
    QString title;
    QString text;
};

} // namespace mivo

Q_DECLARE_METATYPE(mivo::SniIcon)
Q_DECLARE_METATYPE(mivo::SniToolTip)

namespace mivo {

static QDBusArgument& operator<<(QDBusArgument& argument, const SniIcon& icon)
{
    argument.beginStructure();
    argument << icon.width << icon.height << icon.pixels;
    argument.endStructure();
    return argument;
}

static const QDBusArgument& operator>>(const QDBusArgument& argument, SniIcon& icon)
{
    argument.beginStructure();
    argument >> icon.width >> icon.height >> icon.pixels;
    argument.endStructure();
    return argument;
}

static QDBusArgument& operator<<(QDBusArgument& argument, const SniToolTip& toolTip)
{
    argument.beginStructure();
    argument << toolTip.iconName << toolTip.icon << toolTip.title << toolTip.text;
    argument.endStructure();
    return argument;
}

static const QDBusArgument& operator>>(const QDBusArgument& argument, SniToolTip& toolTip)
{
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.icon >> toolTip.title >> toolTip.text;
    argument.endStructure();
    return argument;
}

namespace {

void registerTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<SniIcon>();
        qDBusRegisterMetaType<SniIconList>();
        qDBusRegisterMetaType<SniToolTip>();
        return true;
    }();
    (void)registered;
}

// The desktop's text colour, the one meant to read on its panels. The StatusNotifier hosts show
// images as they are, so the picture is drawn as the X11 tray icon's is (`trayPicture`): a template
// in this colour, and an outline of the opposite lightness that holds up on either kind of panel.
QColor textColour()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance())
        ? QGuiApplication::palette().color(QPalette::WindowText)
        : QColor(Qt::black);
}

// The image in the sizes panels commonly ask for, so that the host need not scale much.
SniIconList iconImages(const QImage& source)
{
    SniIconList icons;
    if (source.isNull())
        return icons;
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        const QImage scaled = source
                                  .scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                  .convertToFormat(QImage::Format_ARGB32);
        SniIcon icon;
        icon.width = scaled.width();
        icon.height = scaled.height();
        icon.pixels.resize(qsizetype(icon.width) * icon.height * 4);
        auto* out = reinterpret_cast<uchar*>(icon.pixels.data());
        for (int y = 0; y < scaled.height(); ++y) {
            const auto* line = reinterpret_cast<const quint32*>(scaled.constScanLine(y));
            for (int x = 0; x < scaled.width(); ++x, out += 4)
                qToBigEndian<quint32>(line[x], out);
        }
        icons.append(icon);
    }
    return icons;
}

} // namespace

// The org.kde.StatusNotifierItem interface of one item.
class StatusNotifierAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ emptyName)
    Q_PROPERTY(mivo::SniIconList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ emptyName)
    Q_PROPERTY(mivo::SniIconList OverlayIconPixmap READ noPixmap)
    Q_PROPERTY(QString AttentionIconName READ emptyName)
    Q_PROPERTY(mivo::SniIconList AttentionIconPixmap READ noPixmap)
    Q_PROPERTY(QString AttentionMovieName READ emptyName)
    Q_PROPERTY(mivo::SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    explicit StatusNotifierAdaptor(QObject* parent) : QDBusAbstractAdaptor(parent)
    {
        setAutoRelaySignals(false);
    }

    std::function<void(int, int)> onActivate;
    SniIconList icons;
    QString toolTipText;

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("com.dorvanest.mivo"); }
    QString title() const { return QStringLiteral("Mivo"); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString emptyName() const { return {}; }
    SniIconList iconPixmap() const { return icons; }
    SniIconList noPixmap() const { return {}; }
    SniToolTip toolTip() const { return {QString(), {}, toolTipText, QString()}; }
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(QStringLiteral("/NO_DBUSMENU")); }

public Q_SLOTS:
    void Activate(int x, int y) { activate(x, y); }
    // The item has no menu: asking for one opens the panel, as a click does.
    void ContextMenu(int x, int y) { activate(x, y); }
    void SecondaryActivate(int, int) {}
    void Scroll(int, const QString&) {}

Q_SIGNALS:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    void activate(int x, int y)
    {
        if (onActivate)
            onActivate(x, y);
    }
};

namespace {

class NotifierItem final : public StatusItem {
public:
    NotifierItem()
        : connectionName_(QStringLiteral("mivo-status-notifier-%1").arg(number_)),
          serviceName_(QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(::getpid()).arg(number_)),
          connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_))
    {
        registerTypes();
        adaptor_ = new StatusNotifierAdaptor(&object_);
        adaptor_->onActivate = [this](int x, int y) {
            // Hosts that do not know where the icon is (Wayland ones) say 0,0.
            if (x != 0 || y != 0)
                point_ = QPoint(x, y);
            else
                point_.reset();
            if (onActivated)
                onActivated();
        };
        connection_.registerObject(QLatin1String(kItemPath), &object_);
        connection_.registerService(serviceName_);
        watcher_.setConnection(connection_);
        watcher_.setWatchMode(QDBusServiceWatcher::WatchForRegistration);
        watcher_.addWatchedService(QLatin1String(kWatcherService));
        QObject::connect(&watcher_, &QDBusServiceWatcher::serviceRegistered, &object_, [this] {
            registerWithWatcher();
        });
    }
    ~NotifierItem() override
    {
        connection_.unregisterService(serviceName_);
        connection_.unregisterObject(QLatin1String(kItemPath));
        QDBusConnection::disconnectFromBus(connectionName_);
    }

    void setImage(const QImage& image, bool isTemplate) override
    {
        adaptor_->icons = iconImages(trayPicture(image, isTemplate, textColour()));
        emit adaptor_->NewIcon();
        // Shown once it has its image.
        if (!shown_) {
            shown_ = true;
            registerWithWatcher();
        }
    }
    void setToolTip(const QString& text) override
    {
        if (adaptor_->toolTipText == text)
            return;
        adaptor_->toolTipText = text;
        emit adaptor_->NewToolTip();
    }
    std::optional<QRect> geometry() const override
    {
        if (!point_)
            return std::nullopt;
        return QRect(*point_, QSize(1, 1));
    }

private:
    static int nextNumber()
    {
        static std::atomic<int> counter{0};
        return ++counter;
    }
    void registerWithWatcher()
    {
        if (!shown_)
            return;
        QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kWatcherService), QLatin1String(kWatcherPath),
                                                           QLatin1String(kWatcherService),
                                                           QStringLiteral("RegisterStatusNotifierItem"));
        call << serviceName_;
        connection_.asyncCall(call);
    }

    int number_ = nextNumber();
    QString connectionName_;
    QString serviceName_;
    QDBusConnection connection_;
    QObject object_;
    StatusNotifierAdaptor* adaptor_ = nullptr;
    QDBusServiceWatcher watcher_;
    std::optional<QPoint> point_;
    bool shown_ = false;
};

} // namespace

bool StatusNotifierStatusBar::isAvailable()
{
    // No desktop session bus: nothing to ask (asking would only have D-Bus start a bus).
    if (!sessionBusExpected())
        return false;
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    return bus.interface()->isServiceRegistered(QLatin1String(kWatcherService)).value();
}

std::unique_ptr<StatusItem> StatusNotifierStatusBar::makeItem()
{
    if (!isAvailable())
        return nullptr;
    return std::make_unique<NotifierItem>();
}

StatusNotifierStatusBar& statusNotifierStatusBar()
{
    static StatusNotifierStatusBar bar;
    return bar;
}

StatusBar& desktopStatusBar()
{
    if (statusNotifierStatusBar().isAvailable())
        return statusNotifierStatusBar();
    return systemTrayStatusBar();
}

} // namespace mivo

#include "statusnotifierstatusbar.moc"
