// The built Mivo program as a user starts it: "--help" and "--version" answer and exit without
// starting anything, unknown options and a snapshot prefix that names no screen fail, and of two
// copies of one user only the first runs: the second hands over and quits, leaving the first
// copy's session alone, or says that it could not and fails within seconds. Qt's own options are
// taken, and a program of another user on the channel keeps no copy from running.
#include "programfixture.h"

#include "platform/linux/localsocketchannel.h"

#include <QLocalSocket>
#include <QRegularExpression>
#include <QTimer>

namespace mivo::test {
namespace {

TEST_F(Program, HelpAndVersionAnswerAndExitWithoutStartingTheApplication)
{
    struct Case {
        QString argument;
        QRegularExpression answer;
    };
    const QList<Case> cases{
        {QStringLiteral("--help"), QRegularExpression(QStringLiteral("^Usage: Mivo .*--version"),
                                                       QRegularExpression::DotMatchesEverythingOption)},
        {QStringLiteral("-h"), QRegularExpression(QStringLiteral("^Usage: Mivo "))},
        {QStringLiteral("--version"), QRegularExpression(QStringLiteral("^Mivo [0-9]+\\.[0-9]+\\.[0-9]+\n$"))},
    };
    // With a display, and without one (where the application itself refuses to start).
    QProcessEnvironment withoutDisplay = environment();
    withoutDisplay.remove(QStringLiteral("QT_QPA_PLATFORM"));
    for (const Case& c : cases)
        for (const QProcessEnvironment& env : {environment(), withoutDisplay}) {
            SCOPED_TRACE(c.argument.toStdString());
            QProcess& mivo = start({c.argument}, env);
            EXPECT_TRUE(exitedCleanly(mivo, 20000)) << mivo.exitCode();
            const QString output = QString::fromUtf8(mivo.readAll());
            EXPECT_TRUE(c.answer.match(output).hasMatch()) << output.toStdString();
        }
    // Nothing of the application ran: no data folder, no channel.
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/data/Mivo")));
    EXPECT_TRUE(QDir(home + QStringLiteral("/runtime")).isEmpty());
}

TEST_F(Program, UnknownOptionsAreNamedAndEndWithStatus2)
{
    // With a display, and without one: the options are looked at before anything else.
    QProcessEnvironment withoutDisplay = environment();
    withoutDisplay.remove(QStringLiteral("QT_QPA_PLATFORM"));
    struct Case {
        QStringList arguments;
        QString unknown;
    };
    const QList<Case> cases{
        {{QStringLiteral("--bogus")}, QStringLiteral("--bogus")},
        {{QStringLiteral("-x"), QStringLiteral("mivo://test-end")}, QStringLiteral("-x")},
        {{QStringLiteral("mivo://test-end"), QStringLiteral("--snapshots")}, QStringLiteral("--snapshots")},
        {{QStringLiteral("--version"), QStringLiteral("--verbose")}, QStringLiteral("--verbose")},
    };
    for (const Case& c : cases)
        for (const QProcessEnvironment& env : {environment(), withoutDisplay}) {
            SCOPED_TRACE(c.arguments.join(u' ').toStdString());
            QProcess& mivo = start(c.arguments, env);
            EXPECT_TRUE(exitedWith(mivo, 2, 20000)) << mivo.exitCode();
            const QString output = QString::fromUtf8(mivo.readAll());
            EXPECT_TRUE(output.startsWith(QStringLiteral("Mivo: unknown option '") + c.unknown +
                                          QStringLiteral("'\nTry 'Mivo --help' for the options.\n")))
                << output.toStdString();
        }
    // Nothing of the application ran.
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/data/Mivo")));
    EXPECT_TRUE(QDir(home + QStringLiteral("/runtime")).isEmpty());

    // Qt's own options, with one dash or two, with their values, are no unknown options.
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--version")},
          QStringList{QStringLiteral("--reverse"), QStringLiteral("-qwindowtitle"), QStringLiteral("-x"),
                      QStringLiteral("--version")},
          QStringList{QStringLiteral("-qmljsdebugger=port:3768"), QStringLiteral("--version")}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        QProcess& mivo = start(arguments);
        EXPECT_TRUE(exitedCleanly(mivo, 20000)) << mivo.exitCode();
        EXPECT_TRUE(QString::fromUtf8(mivo.readAll()).startsWith(QStringLiteral("Mivo ")));
    }
}

// Qt reads the value of its options as the next argument; "-name=value" only for the QML debugger.
// The other form, which Qt would leave unapplied, is named with the form it reads, and Mivo exits
// with status 2 without starting, display or not.
TEST_F(Program, QtOptionsWrittenWithAnEqualsSignThatQtDoesNotReadAreRefused)
{
    QProcessEnvironment withoutDisplay = environment();
    withoutDisplay.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const std::pair<const char*, const char*> cases[] = {
        {"-platform=offscreen", "-platform offscreen"}, {"--style=fusion", "--style fusion"},
        {"-stylesheet=/nowhere.qss", "-stylesheet /nowhere.qss"}, {"--display=:0", "--display :0"},
        {"-qwindowgeometry=100x100+0+0", "-qwindowgeometry 100x100+0+0"}, {"-name=", "-name "},
    };
    for (const auto& [argument, form] : cases)
        for (const QProcessEnvironment& env : {environment(), withoutDisplay}) {
            SCOPED_TRACE(argument);
            QProcess& mivo = start({QLatin1String(argument), QStringLiteral("--version")}, env);
            EXPECT_TRUE(exitedWith(mivo, 2, 20000)) << mivo.exitCode();
            const QString output = QString::fromUtf8(mivo.readAll());
            EXPECT_EQ(output, QStringLiteral("Mivo: option '") + QLatin1String(argument) +
                                  QStringLiteral("' is not read in that form; write it as '") + QLatin1String(form) +
                                  QStringLiteral("'\nTry 'Mivo --help' for the options.\n"));
        }
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/data/Mivo")));
}

// Every option that Qt's application object or its X11 (xcb) plugin reads from the command line,
// or that Qt documents for all Qt applications, is taken with its value, if any, and nothing more:
// an unknown option after it is the one named.
TEST_F(Program, QtAndItsPlatformPluginsOptionsAreAccepted)
{
    const QList<QStringList> options{
        {"-platform", "offscreen"}, {"-platformpluginpath", "/nowhere"}, {"-platformtheme", "none"},
        {"-plugin", "none"}, {"-qwindowgeometry", "100x100+0+0"}, {"-qwindowtitle", "Mivo"},
        {"-qwindowicon", "/nowhere.png"}, {"-session", "s1"}, {"-reverse"}, {"-testability"},
        {"-qmljsdebugger=port:3768"}, {"-qmljsdebugger", "port:3768"}, {"-style", "fusion"},
        {"-stylesheet", "/nowhere.qss"}, {"-widgetcount"}, {"-dialogs", "none"}, {"-fontengine", "freetype"},
        {"-display", ":0"}, {"--display", ":0"}, {"-geometry", "100x100"}, {"-title", "Mivo"},
        {"-icon", "/nowhere.png"}, {"-name", "mivo"}, {"-visual", "0x21"}, {"-ncols", "16"}, {"-cmap"},
        {"-nograb"}, {"--dograb"}, {"-sync"}, {"-fn", "fixed"}, {"-font", "fixed"}, {"-bg", "white"},
        {"-background", "white"}, {"-fg", "black"}, {"-foreground", "black"}, {"-btn", "grey"},
        {"-button", "grey"}, {"-im", "ibus"}, {"-inputstyle", "onthespot"}, {"-noxim"},
    };
    // The first unknown option is the one named: the one after Qt's.
    for (const QStringList& option : options) {
        SCOPED_TRACE(option.join(u' ').toStdString());
        QProcess& mivo = start(option + QStringList{QStringLiteral("--bogus")});
        EXPECT_TRUE(exitedWith(mivo, 2, 20000)) << mivo.exitCode();
        const QString output = QString::fromUtf8(mivo.readAll());
        EXPECT_TRUE(output.startsWith(QStringLiteral("Mivo: unknown option '--bogus'"))) << output.toStdString();
    }

    // The X11 options that Qt's offscreen platform leaves alone reach the application, which
    // takes them for neither a command URL nor a snapshot prefix.
    QProcess& snapshot = start({QStringLiteral("-visual"), QStringLiteral("0x21"), QStringLiteral("-ncols"),
                                QStringLiteral("16"), QStringLiteral("-cmap"), QStringLiteral("--snapshot"),
                                QStringLiteral("nothing")});
    EXPECT_TRUE(exitedWith(snapshot, 1)) << snapshot.exitCode();
    EXPECT_TRUE(QString::fromUtf8(snapshot.readAll())
                    .contains(QStringLiteral("Mivo: no screen's name begins with \"nothing\"; no snapshots written\n")));
}

TEST_F(Program, ASnapshotPrefixThatNamesNoScreenWritesNothingAndFails)
{
    QProcess& nothing = start({QStringLiteral("--snapshot"), QStringLiteral("nothing")});
    EXPECT_TRUE(exitedWith(nothing, 1)) << nothing.exitCode();
    const QString output = QString::fromUtf8(nothing.readAll());
    EXPECT_TRUE(output.contains(QStringLiteral("Mivo: no screen's name begins with \"nothing\"; no snapshots written\n")))
        << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("snapshots written to"))) << output.toStdString();
    EXPECT_TRUE(appLog().contains(QStringLiteral("snapshots: no screen's name begins with \"nothing\"; nothing written "
                                                 "(the screens: panel-active, panel-idle, ")))
        << appLog().toStdString();
    const QString folder = dataFile(QStringLiteral("snapshots"));
    EXPECT_FALSE(QFileInfo::exists(folder));

    // A prefix that names a screen writes its images.
    QProcess& toast = start({QStringLiteral("--snapshot"), QStringLiteral("toast")});
    EXPECT_TRUE(exitedCleanly(toast)) << toast.readAll().toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), (QStringList{QStringLiteral("toast-dark.png"),
                                                                QStringLiteral("toast-light.png")}));
}

TEST_F(Program, ASecondCopyHandsOverAndQuitsWithoutTouchingTheFirstCopysSession)
{
    QProcess& first = start();
    LocalSocketChannel channel(home + QStringLiteral("/runtime/com.dorvanest.mivo.show"));
    ASSERT_TRUE(waitUntil([&] { return appLog().contains(QStringLiteral(" started from ")); }))
        << first.readAll().toStdString();
    ASSERT_TRUE(channel.otherCopyAnswers());

    // A test session in the first copy: a copy that began the session controller would end it
    // ("test ended (relaunch)").
    ASSERT_EQ(channel.sendURL(QStringLiteral("mivo://test?minutes=5&sites=example.com")), Delivery::delivered);
    ASSERT_TRUE(waitUntil([&] { return !session().isEmpty(); })) << appLog().toStdString();
    const QString running = session();

    QProcess& second = start();
    EXPECT_TRUE(exitedCleanly(second)) << second.readAll().toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    const QString log = appLog();
    EXPECT_TRUE(log.contains(QStringLiteral("another copy of Mivo is running; this one hands over to it and quits")))
        << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral(" started from ")), 1) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("relaunch"))) << log.toStdString();
    EXPECT_EQ(session(), running);

    // The first copy still answers, and still owns the session: a URL handed over by a third
    // copy ends it there.
    QProcess& third = start({QStringLiteral("mivo://test-end")});
    EXPECT_TRUE(exitedCleanly(third)) << third.readAll().toStdString();
    EXPECT_TRUE(waitUntil([&] { return session().isEmpty(); })) << appLog().toStdString();
    EXPECT_TRUE(appLog().contains(QStringLiteral("test ended"))) << appLog().toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
}

// While the running copy's connections are all held (by programs that keep them open), a copy
// started with a URL is turned away: it says so and fails at once, instead of ending as if the
// URL had been delivered. Once a connection is free, the same URL goes through.
TEST_F(Program, ACopyWhoseURLTheRunningCopyTurnsAwaySaysSoAndFails)
{
    QProcess& first = start();
    const QString path = home + QStringLiteral("/runtime/com.dorvanest.mivo.show");
    ASSERT_TRUE(waitUntil([&] { return appLog().contains(QStringLiteral(" started from ")); }))
        << first.readAll().toStdString();

    // Sixteen connections, each sending a byte now and then, so that none is closed as idle.
    std::vector<std::unique_ptr<QLocalSocket>> held;
    for (int i = 0; i < LocalSocketChannel::maxConnections; ++i) {
        held.push_back(std::make_unique<QLocalSocket>());
        held.back()->connectToServer(path);
        ASSERT_TRUE(held.back()->waitForConnected(5000));
    }
    QTimer keepAlive;
    QObject::connect(&keepAlive, &QTimer::timeout, [&] {
        for (const auto& connection : held) {
            connection->write("x");
            connection->flush();
        }
    });
    keepAlive.start(500);
    // Full once one more connection is answered "busy" and closed.
    const auto full = [&] {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (!probe.waitForConnected(1000))
            return false;
        waitUntil([&] { return probe.state() != QLocalSocket::ConnectedState || probe.bytesAvailable() > 0; }, 1000);
        return probe.readAll() == QByteArray("busy\n");
    };
    ASSERT_TRUE(waitUntil(full, 20000));

    const QStringList url{QStringLiteral("mivo://test?minutes=5&sites=example.com")};
    expectSaysAndFails(url, environment(),
                       QStringLiteral("the URL was not delivered: the running copy turned it away (it has too many "
                                      "open connections)"));
    EXPECT_TRUE(session().isEmpty());
    EXPECT_EQ(first.state(), QProcess::Running);

    // A free connection: the URL goes through.
    keepAlive.stop();
    held.clear();
    QProcess& third = start(url);
    EXPECT_TRUE(exitedCleanly(third)) << third.readAll().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !session().isEmpty(); })) << appLog().toStdString();
}

// Without a runtime folder the channel's socket is in the shared temporary folder, where a program
// of another user can take its name first. A second copy of the user, which finds the first one
// running (it holds the data folder), sends nothing to that program: it says that its requests
// were not delivered and fails at once, instead of trying for 15 s.
TEST_F(Program, ASecondCopyWhoseChannelAnotherUserHoldsSaysSoAndFails)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to listen as another user (nobody)";
    QProcessEnvironment env = environment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    const QString temporary = home + QStringLiteral("/tmp");
    ASSERT_TRUE(QDir().mkpath(temporary));
    env.insert(QStringLiteral("TMPDIR"), temporary);
    OtherUsersListener other(temporary + QStringLiteral("/com.dorvanest.mivo.show-") + QString::number(::getuid()));
    ASSERT_TRUE(other.listening());

    QProcess& first = start({}, env);
    ASSERT_TRUE(waitUntil([&] { return appLog().contains(QStringLiteral(" started from ")); }))
        << first.readAll().toStdString();
    EXPECT_TRUE(appLog().contains(QStringLiteral("instance channel: cannot listen"))) << appLog().toStdString();

    expectSaysAndFails({QStringLiteral("mivo://test?minutes=5&sites=example.com")}, env,
                       QStringLiteral("hand-over: a program of another user holds the channel; the show request and "
                                      "the URL were not delivered"));
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(session().isEmpty());
    // Not one byte reached the other user's program.
    EXPECT_TRUE(other.bytesReceived().isEmpty());
}

// Without a runtime folder, a program of another user took the channel's name, listens and never
// takes a connection. Its socket file is that user's: the copy the user starts runs (whether the
// service manager started it or the user did) and resumes the session kept for it, instead of
// standing by for a copy that is not there or handing over to it; a second copy says that a program
// of another user holds the channel and fails at once, as with a listener that answers.
TEST_F(Program, AListenerOfAnotherUserThatNeverTakesAConnectionKeepsNoCopyFromRunning)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to listen as another user (nobody)";
    QProcessEnvironment env = endingCleanly(environment());
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    const QString temporary = home + QStringLiteral("/tmp");
    ASSERT_TRUE(QDir().mkpath(temporary));
    env.insert(QStringLiteral("TMPDIR"), temporary);
    const QString path = temporary + QStringLiteral("/com.dorvanest.mivo.show-") + QString::number(::getuid());
    OtherUsersListener other(path, OtherUsersListener::Takes::nothing);
    ASSERT_TRUE(other.listening());
    // A connection neither gets through nor is refused.
    QLocalSocket probe;
    probe.connectToServer(path);
    ASSERT_FALSE(probe.waitForConnected(500));
    ASSERT_NE(probe.error(), QLocalSocket::ConnectionRefusedError);

    const SessionRecord kept = keepSession();
    QProcessEnvironment agentEnv = env;
    agentEnv.insert(QStringLiteral("MIVO_AGENT"), QStringLiteral("1"));
    int runs = 0;
    for (const QProcessEnvironment& firstEnv : {agentEnv, env}) {
        SCOPED_TRACE(firstEnv.contains(QStringLiteral("MIVO_AGENT")) ? "the always-running copy" : "a copy started by hand");
        QProcess& first = start({}, firstEnv);
        ++runs;
        ASSERT_TRUE(waitUntil([&] { return appLog().count(QStringLiteral(" started from ")) == runs; }))
            << appLog().toStdString() << first.readAll().toStdString();
        const QString log = appLog();
        EXPECT_EQ(log.count(QStringLiteral("session ") + kept.id.left(8) + QStringLiteral(" resumed after relaunch")), runs)
            << log.toStdString();
        EXPECT_EQ(log.count(QStringLiteral("instance channel: cannot listen")), runs) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("this one takes over when it ends"))) << log.toStdString();

        expectSaysAndFails({}, env,
                           QStringLiteral("hand-over: a program of another user holds the channel; the show request "
                                          "was not delivered"));
        EXPECT_EQ(first.state(), QProcess::Running);
        EXPECT_EQ(dataJson(QStringLiteral("session.json")).value(QStringLiteral("id")).toString(), kept.id);
        first.terminate();
        EXPECT_TRUE(exitedCleanly(first)) << first.readAll().toStdString();
    }
}

} // namespace
} // namespace mivo::test
