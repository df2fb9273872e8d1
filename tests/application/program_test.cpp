// The built Mivo program as a user starts it: "--help" and "--version" answer and exit without
// starting anything, and of two copies of one user only the first runs: the second hands over
// and quits, leaving the first copy's session alone.
#include "platform/linux/localsocketchannel.h"
#include "support/childprocess.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

namespace mivo::test {
namespace {

bool waitUntil(const std::function<bool()>& condition, int ms = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return condition();
}

class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo::exists(program))
            GTEST_SKIP() << "the Mivo program is not built";
        for (const char* folder : {"/data", "/config", "/cache", "/state", "/runtime", "/xdg-data-dirs"})
            QDir().mkpath(home + QLatin1String(folder));
        QFile::setPermissions(home + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void TearDown() override
    {
        for (const auto& process : copies)
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
    }

    // A user's session without systemd, a session bus, a tray or the filter program: Mivo runs
    // as a normal application, as on a plain desktop.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), home + QStringLiteral("/xdg-data-dirs"));
        env.insert(QStringLiteral("MIVO_BUNDLE_PATH"), QStringLiteral("/Applications/Mivo.app"));
        env.insert(QStringLiteral("MIVO_NETEXT_DIR"), home + QStringLiteral("/state/netext"));
        env.insert(QStringLiteral("MIVO_FILTER_SOCKET"), home + QStringLiteral("/runtime/mivo-filter.sock"));
        env.insert(QStringLiteral("MIVO_FILTER_PROGRAM"), home + QStringLiteral("/no-filter-program"));
        for (const char* name : {"MIVO_AGENT", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QLatin1String(name));
        return env;
    }

    QProcess& start(const QStringList& arguments, const QProcessEnvironment& env)
    {
        copies.push_back(std::make_unique<QProcess>());
        QProcess& process = *copies.back();
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        test::endWithTestProcess(process);
        process.start(program, arguments);
        return process;
    }
    QProcess& start(const QStringList& arguments = {}) { return start(arguments, environment()); }

    static bool exitedCleanly(QProcess& process, int ms = 60000) { return exitedWith(process, 0, ms); }
    static bool exitedWith(QProcess& process, int status, int ms = 60000)
    {
        return waitUntil([&] { return process.state() == QProcess::NotRunning; }, ms) &&
               process.exitStatus() == QProcess::NormalExit && process.exitCode() == status;
    }

    QString dataFile(const QString& name) const { return home + QStringLiteral("/data/Mivo/") + name; }
    QString appLog() const
    {
        QFile file(dataFile(QStringLiteral("mivo-app.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The running session's id and start; empty when there is none.
    QString session() const
    {
        QFile file(dataFile(QStringLiteral("session.json")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
        return record.value(QStringLiteral("id")).toString() + QLatin1Char(' ') +
               record.value(QStringLiteral("startedAt")).toVariant().toString();
    }

    const QString program = QStringLiteral(MIVO_BINARY_DIR "/Mivo.app/Contents/MacOS/Mivo");
    const QString home = temporaryHome() + QStringLiteral("/user");
    std::vector<std::unique_ptr<QProcess>> copies;
};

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
          QStringList{QStringLiteral("-style=fusion"), QStringLiteral("--version")}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        QProcess& mivo = start(arguments);
        EXPECT_TRUE(exitedCleanly(mivo, 20000)) << mivo.exitCode();
        EXPECT_TRUE(QString::fromUtf8(mivo.readAll()).startsWith(QStringLiteral("Mivo ")));
    }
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
    ASSERT_TRUE(channel.sendURL(QStringLiteral("mivo://test?minutes=5&sites=example.com")));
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

} // namespace
} // namespace mivo::test
