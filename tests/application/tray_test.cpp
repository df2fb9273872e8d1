// The real program on an X server with a window manager and a system tray (Xvfb, openbox and
// trayer), as a user meets it: the tray icon's click opens the panel under it, the next click on
// the icon closes it and a click elsewhere closes it, and either way it stays closed; a show
// request opens the main window; without a tray the main window opens at launch and the log says
// so once. Skipped, with a message, where Xvfb, openbox, trayer or xdotool are not installed
// (scripts/install-deps.sh installs them).
#include "platform/linux/localsocketchannel.h"
#include "support/childprocess.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <unistd.h>

namespace mivo::test {
namespace {

// Generous: a sanitized Mivo starting its window beside other test programs on a busy machine can
// take tens of seconds; a condition that holds returns at once.
bool waitUntil(const std::function<bool()>& condition, int ms = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return condition();
}

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "openbox", "trayer", "xdotool"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (packages xvfb, openbox, trayer, xdotool)";
        if (!QFileInfo::exists(program))
            GTEST_SKIP() << "the Mivo program is not built";
        ASSERT_TRUE(home.isValid());
        // The server picks a free display number itself and writes it to its standard output
        // once it accepts clients: two of these tests running at once never share a display. It
        // must not reset when its last client leaves (xdotool's check below is such a client):
        // while it resets, a client that connects, such as the window manager, is refused.
        xvfb = std::make_unique<QProcess>();
        test::endWithTestProcess(*xvfb);
        xvfb->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"), QStringLiteral("-screen"),
                                             QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                             QStringLiteral("tcp")});
        ASSERT_TRUE(xvfb->waitForStarted(5000));
        ASSERT_TRUE(waitUntil([&] { return xvfb->canReadLine() || xvfb->state() == QProcess::NotRunning; }))
            << xvfb->readAllStandardError().toStdString();
        bool numbered = false;
        const int number = QString::fromLatin1(xvfb->readLine()).trimmed().toInt(&numbered);
        ASSERT_TRUE(numbered) << xvfb->readAllStandardError().toStdString();
        display = QStringLiteral(":%1").arg(number);
        ASSERT_FALSE(xdotool({QStringLiteral("getdisplaygeometry")}).isEmpty()) << xvfb->readAllStandardError().toStdString();
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The window manager, with its default settings (the home is empty); ready once it
        // answers for the desktops.
        // Its themes come from the system's data folders, which the tests' environment hides.
        QProcessEnvironment managerEnvironment = environment();
        managerEnvironment.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/local/share:/usr/share"));
        windowManager = start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, managerEnvironment);
        ASSERT_TRUE(waitUntil([&] { return xdotool({QStringLiteral("get_num_desktops")}).toInt() > 0; }))
            << windowManager->readAll().toStdString();
    }

    void TearDown() override
    {
        for (auto* process : {mivo.get(), trayer.get(), windowManager.get(), xvfb.get()})
            if (process && process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(5000))
                    process->kill();
                process->waitForFinished(5000);
            }
    }

    std::unique_ptr<QProcess> start(const QString& command, const QStringList& arguments,
                                    std::optional<QProcessEnvironment> env = std::nullopt)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env ? *env : environment());
        process->setProcessChannelMode(QProcess::MergedChannels);
        test::endWithTestProcess(*process);
        process->start(command, arguments);
        EXPECT_TRUE(process->waitForStarted(5000)) << command.toStdString();
        return process;
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("MIVO_AGENT"), QStringLiteral("1"));
        env.insert(QStringLiteral("MIVO_BUNDLE_PATH"), QStringLiteral("/Applications/Mivo.app"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        return env;
    }
    QString runtime() const { return home.path() + QStringLiteral("/runtime"); }

    QString appLog() const
    {
        QFile file(home.path() + QStringLiteral("/data/Mivo/mivo-app.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // xdotool's answer, trimmed; empty when it finds nothing.
    QString xdotool(const QStringList& arguments) const
    {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.start(QStringLiteral("xdotool"), arguments);
        tool.waitForFinished(5000);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }
    bool visible(const QString& title) const
    {
        return !xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                         QStringLiteral("^") + title + QStringLiteral("$")})
                    .isEmpty();
    }

    // A window's place on the screen, from xdotool.
    QRect geometry(const QString& window) const
    {
        int x = 0, y = 0, w = 0, h = 0;
        const QString shell = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
        for (const QString& line : shell.split(u'\n')) {
            const QString value = line.section(u'=', 1);
            if (line.startsWith(QStringLiteral("X=")))
                x = value.toInt();
            else if (line.startsWith(QStringLiteral("Y=")))
                y = value.toInt();
            else if (line.startsWith(QStringLiteral("WIDTH=")))
                w = value.toInt();
            else if (line.startsWith(QStringLiteral("HEIGHT=")))
                h = value.toInt();
        }
        return QRect(x, y, w, h);
    }

    // True when the window stays hidden for the whole time (it may come back a moment after a
    // click that closed it).
    bool staysHidden(const QString& title, int ms = 1500) const
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            if (visible(title))
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        }
        return !visible(title);
    }

    void click(int x, int y) const
    {
        xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y), QStringLiteral("click"),
                 QStringLiteral("1")});
    }

    void startMivo()
    {
        mivo = start(program, {});
        ASSERT_TRUE(waitUntil([&] { return appLog().contains(QStringLiteral(" started from ")); }))
            << mivo->readAll().toStdString();
    }

    const QString program = QStringLiteral(MIVO_BINARY_DIR "/Mivo.app/Contents/MacOS/Mivo");
    QTemporaryDir home;
    QString display;
    std::unique_ptr<QProcess> xvfb;
    std::unique_ptr<QProcess> windowManager;
    std::unique_ptr<QProcess> trayer;
    std::unique_ptr<QProcess> mivo;
};

TEST_F(TrayTest, TheIconOpensAndClosesThePanelAndShowOpensTheMainWindow)
{
    trayer = start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                              QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                                              QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--SetDockType"),
                                              QStringLiteral("true")});
    ASSERT_TRUE(waitUntil([&] { return !xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^panel$")}).isEmpty(); }))
        << trayer->readAll().toStdString() << xvfb->readAllStandardError().toStdString();
    startMivo();
    EXPECT_FALSE(appLog().contains(QStringLiteral("no system tray")));
    EXPECT_FALSE(visible(QStringLiteral("Mivo"))); // the tray is the way in
    // The rest of the set-up went on once the icon was drawn in the tray (it waits 2 s at most).
    EXPECT_FALSE(appLog().contains(QStringLiteral("status icon: the tray has not shown it"))) << appLog().toStdString();
    // One icon: the one shown before the program loaded its views is the one it goes on with.
    EXPECT_EQ(xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Mivo status icon$")})
                  .split(u'\n', Qt::SkipEmptyParts)
                  .size(),
              1);

    // The icon sits in trayer's panel: click its middle.
    const QString panel = xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^panel$")}).split(u'\n').value(0);
    ASSERT_TRUE(waitUntil([&] {
        return xdotool({QStringLiteral("getwindowgeometry"), panel}).contains(QStringLiteral("Geometry: 24x24")) ||
               !xdotool({QStringLiteral("getwindowgeometry"), panel}).contains(QStringLiteral("Geometry: 1x"));
    }));
    const QRect tray = geometry(panel);
    const int x = tray.x(), y = tray.y(), w = tray.width(), h = tray.height();
    ASSERT_GT(w, 0);
    const QString panelTitle = QStringLiteral("Mivo panel");
    const QPoint icon(x + w / 2, y + h / 2);

    // The icon again closes the panel, and it stays closed.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        click(icon.x(), icon.y());
        ASSERT_TRUE(waitUntil([&] { return visible(panelTitle); })) << mivo->readAll().toStdString();
        click(icon.x(), icon.y());
        EXPECT_TRUE(waitUntil([&] { return !visible(panelTitle); }));
        EXPECT_TRUE(staysHidden(panelTitle));
    }

    // A click elsewhere on the screen closes it, and it stays closed.
    click(icon.x(), icon.y());
    ASSERT_TRUE(waitUntil([&] { return visible(panelTitle); }));
    click(300, 600);
    EXPECT_TRUE(waitUntil([&] { return !visible(panelTitle); }));
    EXPECT_TRUE(staysHidden(panelTitle));
    // The icon still opens it afterwards.
    click(icon.x(), icon.y());
    EXPECT_TRUE(waitUntil([&] { return visible(panelTitle); }));
    click(icon.x(), icon.y());
    EXPECT_TRUE(waitUntil([&] { return !visible(panelTitle); }));

    // A second copy's show request opens the main window.
    LocalSocketChannel channel(runtime() + QStringLiteral("/com.dorvanest.mivo.show"));
    ASSERT_EQ(channel.postShow(), Delivery::delivered);
    QElapsedTimer waited;
    waited.start();
    EXPECT_TRUE(waitUntil([&] { return visible(QStringLiteral("Mivo")); }))
        << waited.elapsed() << " ms\n" << appLog().toStdString() << mivo->readAll().toStdString();
    ASSERT_EQ(channel.sendURL(QStringLiteral("mivo://join?c=abc")), Delivery::delivered);
    EXPECT_TRUE(waitUntil([&] { return visible(QStringLiteral("Mivo")); }));

    // A click into the main window (centred on the screen) closes the panel, which stays closed.
    // The main window may still be coming to the front for the URL (which closes a panel opened
    // meanwhile): the icon is clicked again until the panel shows.
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
        click(icon.x(), icon.y());
        opened = waitUntil([&] { return visible(panelTitle); }, 5000);
    }
    ASSERT_TRUE(opened);
    const QRect main = geometry(xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                         QStringLiteral("^Mivo$")}).split(u'\n').value(0));
    ASSERT_GT(main.width(), 0);
    click(main.x() + 80, main.y() + main.height() / 2); // the sidebar's empty middle
    EXPECT_TRUE(waitUntil([&] { return !visible(panelTitle); }));
    EXPECT_TRUE(staysHidden(panelTitle));
    EXPECT_TRUE(visible(QStringLiteral("Mivo")));
    EXPECT_EQ(mivo->state(), QProcess::Running);
}

TEST_F(TrayTest, WithoutATrayTheMainWindowOpensAtLaunch)
{
    startMivo();
    EXPECT_EQ(appLog().count(QStringLiteral("no system tray")), 1);
    EXPECT_TRUE(waitUntil([&] { return visible(QStringLiteral("Mivo")); }));
    LocalSocketChannel channel(runtime() + QStringLiteral("/com.dorvanest.mivo.show"));
    EXPECT_EQ(channel.postShow(), Delivery::delivered);
    EXPECT_EQ(appLog().count(QStringLiteral("no system tray")), 1);
}

} // namespace
} // namespace mivo::test
