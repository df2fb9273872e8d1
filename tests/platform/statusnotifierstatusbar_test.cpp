// The StatusNotifier status area against a watcher of this test on a private session bus. The
// scenarios run in a child of this test under dbus-run-session, whose bus goes away with the child;
// the desktop's own session bus is never used.
#include "support/childprocess.h"

#include "platform/linux/statusnotifierstatusbar.h"
#include "platform/linux/systemtraystatusbar.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

namespace mivo {

namespace {

constexpr char kChildVariable[] = "MIVO_STATUS_NOTIFIER_CHILD";
constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";

bool isChild()
{
    return !qEnvironmentVariableIsEmpty(kChildVariable);
}

// A StatusNotifierWatcher as the freedesktop StatusNotifierItem reference describes it, on a
// connection of its own: it notes each item that registers.
class FakeWatcher final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")

public:
    FakeWatcher() : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name()))
    {
        connection_.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                   QDBusConnection::ExportScriptableContents);
        registered_ = connection_.registerService(QLatin1String(kWatcherService));
    }
    ~FakeWatcher() override
    {
        connection_.unregisterService(QLatin1String(kWatcherService));
        connection_.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        QDBusConnection::disconnectFromBus(name());
    }
    bool registered() const { return registered_; }

    QStringList items;

public Q_SLOTS:
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString& service)
    {
        // A service may be given as a bus name or as an object path on the caller's name.
        items.append(service.startsWith(QLatin1Char('/')) ? message().service() : service);
    }

private:
    static QString name() { return QStringLiteral("fake-watcher"); }
    QDBusConnection connection_;
    bool registered_ = false;
};

// Counts a D-Bus signal.
class SignalCounter final : public QObject {
    Q_OBJECT
public:
    int count = 0;
public Q_SLOTS:
    void received() { ++count; }
};

// The item answers on this thread: calls wait in an event loop.
QVariant property(const QString& service, const QString& name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << QLatin1String(kItemInterface) << name;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::BlockWithGui, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

struct Image {
    int width = 0;
    int height = 0;
    QByteArray pixels;
};

QList<Image> images(const QVariant& value)
{
    QList<Image> result;
    const auto argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        Image image;
        argument.beginStructure();
        argument >> image.width >> image.height >> image.pixels;
        argument.endStructure();
        result.append(image);
    }
    argument.endArray();
    return result;
}

QImage filled(QRgb colour)
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

} // namespace

TEST(StatusNotifierChild, ItemRegistersAndShowsItsPropertiesAndIsClicked)
{
    if (!isChild())
        GTEST_SKIP() << "runs only as the child of StatusNotifierStatusBar.OnAPrivateSessionBus";
    FakeWatcher watcher;
    ASSERT_TRUE(watcher.registered());
    EXPECT_EQ(&desktopStatusBar(), static_cast<StatusBar*>(&statusNotifierStatusBar()));

    std::unique_ptr<StatusItem> item = statusNotifierStatusBar().makeItem();
    ASSERT_TRUE(item);
    int activations = 0;
    item->onActivated = [&] { ++activations; };
    item->setToolTip(QStringLiteral("Mivo: focus session running"));
    item->setImage(filled(qRgba(0xff, 0x20, 0x40, 0xff)), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher.items.isEmpty(); }, 5000));
    const QString service = watcher.items.constLast();
    EXPECT_TRUE(service.startsWith(QStringLiteral("org.kde.StatusNotifierItem-%1-").arg(::getpid()))) << service.toStdString();

    EXPECT_EQ(property(service, QStringLiteral("Id")).toString(), QStringLiteral("com.dorvanest.mivo"));
    EXPECT_EQ(property(service, QStringLiteral("Title")).toString(), QStringLiteral("Mivo"));
    EXPECT_EQ(property(service, QStringLiteral("Status")).toString(), QStringLiteral("Active"));
    EXPECT_EQ(property(service, QStringLiteral("Category")).toString(), QStringLiteral("ApplicationStatus"));
    EXPECT_EQ(property(service, QStringLiteral("ItemIsMenu")), QVariant(false));

    // ARGB32 in network byte order: alpha, red, green, blue.
    const QList<Image> icons = images(property(service, QStringLiteral("IconPixmap")));
    ASSERT_FALSE(icons.isEmpty());
    for (const Image& icon : icons) {
        ASSERT_GT(icon.width, 0);
        ASSERT_EQ(icon.pixels.size(), qsizetype(icon.width) * icon.height * 4);
        // The middle of the picture (its edge is the outline that every tray picture gets).
        const qsizetype middle = (qsizetype(icon.height / 2) * icon.width + icon.width / 2) * 4;
        EXPECT_EQ(icon.pixels.mid(middle, 4), QByteArray("\xff\xff\x20\x40", 4));
    }

    // ToolTip is (icon name, icon images, title, text).
    const auto toolTip = property(service, QStringLiteral("ToolTip")).value<QDBusArgument>();
    QString iconName, title, text;
    toolTip.beginStructure();
    toolTip >> iconName;
    toolTip.beginArray();
    while (!toolTip.atEnd()) {
        Image ignored;
        toolTip.beginStructure();
        toolTip >> ignored.width >> ignored.height >> ignored.pixels;
        toolTip.endStructure();
    }
    toolTip.endArray();
    toolTip >> title >> text;
    toolTip.endStructure();
    EXPECT_EQ(title, QStringLiteral("Mivo: focus session running"));

    // A new image and a new tool tip are announced.
    SignalCounter newIcon, newToolTip;
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.connect(service, QStringLiteral("/StatusNotifierItem"), QLatin1String(kItemInterface),
                            QStringLiteral("NewIcon"), &newIcon, SLOT(received())));
    ASSERT_TRUE(bus.connect(service, QStringLiteral("/StatusNotifierItem"), QLatin1String(kItemInterface),
                            QStringLiteral("NewToolTip"), &newToolTip, SLOT(received())));
    QImage mask(32, 32, QImage::Format_ARGB32);
    mask.fill(Qt::transparent);
    mask.setPixel(16, 16, qRgba(0, 0, 0, 0xff));
    item->setImage(mask, true);
    item->setToolTip(QStringLiteral("Mivo"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return newIcon.count == 1 && newToolTip.count == 1; }, 5000));
    // The template is drawn in one opaque colour, keeping its shape.
    const QList<Image> tinted = images(property(service, QStringLiteral("IconPixmap")));
    ASSERT_FALSE(tinted.isEmpty());
    EXPECT_EQ(tinted.constLast().pixels.left(4), QByteArray(4, '\0'));

    // A click on the icon, at the point the host says.
    EXPECT_EQ(item->geometry(), std::nullopt);
    QDBusMessage click = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                        QLatin1String(kItemInterface), QStringLiteral("Activate"));
    click << 10 << 20;
    EXPECT_EQ(bus.call(click, QDBus::BlockWithGui, 5000).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(item->geometry(), QRect(10, 20, 1, 1));
    // The context menu request opens the panel too; a host that does not know the point says 0,0.
    QDBusMessage menu = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                       QLatin1String(kItemInterface), QStringLiteral("ContextMenu"));
    menu << 0 << 0;
    EXPECT_EQ(bus.call(menu, QDBus::BlockWithGui, 5000).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(activations, 2);
    EXPECT_EQ(item->geometry(), std::nullopt);

    // Gone with the item.
    item.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bus.interface()->isServiceRegistered(service).value(); }, 5000));
}

TEST(StatusNotifierChild, ItemRegistersAgainWithANewWatcher)
{
    if (!isChild())
        GTEST_SKIP() << "runs only as the child of StatusNotifierStatusBar.OnAPrivateSessionBus";
    auto watcher = std::make_unique<FakeWatcher>();
    ASSERT_TRUE(watcher->registered());
    std::unique_ptr<StatusItem> item = statusNotifierStatusBar().makeItem();
    ASSERT_TRUE(item);
    // Not in the status area before it has an image.
    QTest::qWait(50);
    EXPECT_TRUE(watcher->items.isEmpty());
    item->setImage(filled(qRgb(0, 0, 0xff)), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher->items.size() == 1; }, 5000));
    const QString service = watcher->items.constFirst();

    watcher.reset();
    watcher = std::make_unique<FakeWatcher>();
    ASSERT_TRUE(watcher->registered());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher->items.isEmpty(); }, 5000));
    EXPECT_EQ(watcher->items, QStringList{service});
}

TEST(StatusNotifierChild, WithoutAWatcherTheX11TrayIsChosen)
{
    if (!isChild())
        GTEST_SKIP() << "runs only as the child of StatusNotifierStatusBar.OnAPrivateSessionBus";
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(QLatin1String(kWatcherService)).value());
    EXPECT_FALSE(statusNotifierStatusBar().isAvailable());
    EXPECT_EQ(statusNotifierStatusBar().makeItem(), nullptr);
    EXPECT_EQ(&desktopStatusBar(), static_cast<StatusBar*>(&systemTrayStatusBar()));
}

TEST(StatusNotifierStatusBar, OnAPrivateSessionBus)
{
    if (isChild())
        GTEST_SKIP() << "the parent of the scenarios";
    const QString runSession = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    if (runSession.isEmpty())
        GTEST_SKIP() << "no dbus-run-session here";
    QProcess child;
    test::endWithTestProcess(child);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kChildVariable), QStringLiteral("1"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    child.setProcessEnvironment(environment);
    child.start(runSession, {QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                             QStringLiteral("--gtest_filter=StatusNotifierChild.*"),
                             QStringLiteral("--gtest_shuffle")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAllStandardOutput();
    const QByteArray errors = child.readAllStandardError();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.right(4000).toStdString() << errors.right(4000).toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 3 tests.")) << output.right(4000).toStdString();
}

} // namespace mivo

#include "statusnotifierstatusbar_test.moc"
