// The user that scripts/run.sh starts Mivo as: scripts/desktop-user.sh run by bash with a display's
// sockets, sudo's variables and a stand-in for loginctl, as root and as an ordinary user.
#include "support/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace mivo::test {
namespace {

// The name of the user running this test.
QString currentUser()
{
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

struct ScriptRun {
    int status = -1;
    QString output;
};

class DesktopUser : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // Every folder the unprivileged user must reach is open to it.
        QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                 QFile::ReadOther | QFile::ExeOther);
        x11 = folder.path() + QStringLiteral("/x11");
        runtime = folder.path() + QStringLiteral("/runtime");
        bin = folder.path() + QStringLiteral("/bin");
        for (const QString& path : {x11, runtime, bin})
            ASSERT_TRUE(QDir().mkpath(path));
        sessions(""); // no login sessions unless a case has some
        // The checkout itself may be closed to other users (a clone in a private folder): the
        // unprivileged runs source a copy of the script.
        script = bin + QStringLiteral("/desktop-user.sh");
        QFile source(QStringLiteral(MIVO_SOURCE_DIR "/scripts/desktop-user.sh"));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        writeExecutable(script, source.readAll());
    }

    // A stand-in for loginctl: `sessions` lines for list-sessions, and for show-session <id> the
    // properties in the file <id>.session.
    void sessions(const QByteArray& list)
    {
        writeExecutable(bin + QStringLiteral("/loginctl"),
                        "#!/bin/sh\n"
                        "case \"$1\" in\n"
                        "  list-sessions) printf '%s' '" + list + "' ;;\n"
                        "  show-session) cat \"" + bin.toUtf8() + "/$2.session\" 2>/dev/null ;;\n"
                        "esac\n");
    }
    void session(const char* id, const QByteArray& properties)
    {
        QFile file(bin + u'/' + QLatin1String(id) + QStringLiteral(".session"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(properties);
    }

    static void writeExecutable(const QString& path, const QByteArray& content)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                            QFile::ExeOther);
    }

    // A listening socket at the path, belonging to the user (when this test may give it away).
    std::unique_ptr<QLocalServer> socketOf(const QString& path, const char* user)
    {
        auto server = std::make_unique<QLocalServer>();
        EXPECT_TRUE(server->listen(path)) << path.toStdString();
        if (::geteuid() == 0) {
            const passwd* entry = ::getpwnam(user);
            EXPECT_TRUE(entry);
            if (entry) {
                EXPECT_EQ(::lchown(QFile::encodeName(path).constData(), entry->pw_uid, entry->pw_gid), 0);
            }
        }
        return server;
    }

    // Runs `command` in bash after sourcing the script, with only these variables, optionally as
    // another user (through setpriv).
    ScriptRun run(const QString& command, const QMap<QString, QString>& variables, const char* asUser = nullptr)
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/sbin:/usr/bin:/sbin:/bin"));
        environment.insert(QStringLiteral("MIVO_X11_SOCKET_DIR"), x11);
        environment.insert(QStringLiteral("MIVO_RUNTIME_DIRS"), runtime);
        for (auto it = variables.begin(); it != variables.end(); ++it)
            environment.insert(it.key(), it.value());
        QProcess bash;
        bash.setProcessEnvironment(environment);
        QStringList arguments{QStringLiteral("-c"), QStringLiteral("source '%1' && %2").arg(script, command)};
        if (asUser) {
            arguments.prepend(QStringLiteral("bash"));
            arguments = QStringList{QStringLiteral("--reuid=") + QLatin1String(asUser),
                                    QStringLiteral("--regid=") + QLatin1String(asUser == QByteArray("nobody") ? "nogroup" : asUser),
                                    QStringLiteral("--clear-groups")} + arguments;
            bash.start(QStringLiteral("setpriv"), arguments);
        } else {
            bash.start(QStringLiteral("bash"), arguments);
        }
        EXPECT_TRUE(bash.waitForFinished(30000));
        ScriptRun result;
        result.status = bash.exitStatus() == QProcess::NormalExit ? bash.exitCode() : -1;
        result.output = QString::fromLocal8Bit(bash.readAllStandardOutput()).trimmed();
        const QByteArray errors = bash.readAllStandardError();
        EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
        return result;
    }

    QTemporaryDir folder{QDir::tempPath() + QStringLiteral("/mivo-desktopuser-XXXXXX")};
    QString x11, runtime, bin, script;
};

TEST_F(DesktopUser, TheDisplaysUserIsFoundFromItsSocketsOrItsLoginSession)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the choice for root is tried as root; an ordinary user is tried below";
    // The display's sockets: X11 display 77 and a Wayland socket, each the desktop user's; X11
    // display 78 started by root (as a bare X server often is).
    const auto x77 = socketOf(x11 + QStringLiteral("/X77"), "nobody");
    const auto x78 = socketOf(x11 + QStringLiteral("/X78"), "root");
    const auto wayland = socketOf(runtime + QStringLiteral("/wayland-9"), "nobody");
    struct Case {
        const char* name;
        QMap<QString, QString> variables;
        QByteArray sessions;
        const char* expected; // null: none found
    };
    const Case cases[] = {
        {"X11 display :77", {{"DISPLAY", ":77"}}, "", "nobody"},
        {"with a screen", {{"DISPLAY", ":77.0"}}, "", "nobody"},
        {"with a host", {{"DISPLAY", "unix:77.0"}}, "", "nobody"},
        {"sudo's caller", {{"DISPLAY", ":78"}, {"SUDO_USER", "nobody"}}, "", "nobody"},
        {"sudo by root itself", {{"DISPLAY", ":77"}, {"SUDO_USER", "root"}}, "", "nobody"},
        {"Wayland", {{"WAYLAND_DISPLAY", "wayland-9"}}, "", "nobody"},
        {"Wayland by path", {{"WAYLAND_DISPLAY", runtime + QStringLiteral("/wayland-9")}}, "", "nobody"},
        {"a display without a socket", {{"DISPLAY", ":79"}}, "", nullptr},
        {"root's own X server", {{"DISPLAY", ":78"}}, "", nullptr},
        {"root's X server, the login session on it", {{"DISPLAY", ":78"}}, "4 65534 nobody seat0 tty7\n", "nobody"},
        {"an odd display name", {{"DISPLAY", ":../../etc"}}, "", nullptr},
        {"no display at all", {}, "4 65534 nobody seat0 tty7\n", nullptr},
    };
    session("4", "Name=nobody\nType=x11\nActive=yes\nDisplay=:78\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sessions(c.sessions);
        const ScriptRun result = run(QStringLiteral("mivo_desktop_user"), c.variables);
        if (c.expected) {
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.output, QLatin1String(c.expected));
        } else {
            EXPECT_NE(result.status, 0);
            EXPECT_EQ(result.output, QString());
        }
    }

    // Login sessions: only an active graphical one of a user other than root counts, the one on
    // this display first.
    session("1", "Name=root\nType=x11\nActive=yes\nDisplay=:78\n");
    session("2", "Name=daemon\nType=tty\nActive=yes\n");
    session("3", "Name=daemon\nType=wayland\nActive=no\n");
    session("5", "Name=bin\nType=wayland\nActive=yes\n");
    sessions("1 0 root seat0 tty1\n2 1 daemon - pts/0\n3 1 daemon seat0 tty2\n5 2 bin seat0 tty3\n4 65534 nobody seat0 tty7\n");
    EXPECT_EQ(run(QStringLiteral("mivo_desktop_user"), {{"DISPLAY", ":78"}}).output, QStringLiteral("nobody"));
    EXPECT_EQ(run(QStringLiteral("mivo_desktop_user"), {{"DISPLAY", ":80"}}).output, QStringLiteral("bin"));
}

TEST_F(DesktopUser, AnOrdinaryUserIsTheDesktopUserAndRootStartsProgramsAsItWithoutSudo)
{
    // A sudo that would betray its use.
    writeExecutable(bin + QStringLiteral("/sudo"), "#!/bin/sh\necho sudo >&2\nexit 1\n");
    if (::geteuid() != 0) {
        const ScriptRun self = run(QStringLiteral("mivo_desktop_user"), {{"DISPLAY", ":77"}, {"SUDO_USER", "root"}});
        EXPECT_EQ(self.status, 0);
        EXPECT_EQ(self.output, currentUser());
        return;
    }
    const ScriptRun nobody = run(QStringLiteral("mivo_desktop_user"), {{"DISPLAY", ":77"}}, "nobody");
    EXPECT_EQ(nobody.status, 0);
    EXPECT_EQ(nobody.output, QStringLiteral("nobody"));
    // Root runs the command as the user, in the user's session.
    const ScriptRun started = run(QStringLiteral("mivo_as_user nobody sh -c 'echo \"$(id -un) $DISPLAY $XDG_RUNTIME_DIR\"'"),
                            {{"DISPLAY", ":77"}});
    EXPECT_EQ(started.status, 0);
    EXPECT_EQ(started.output, QStringLiteral("nobody :77 /run/user/65534"));
    // The user's own command runs directly.
    const ScriptRun same = run(QStringLiteral("mivo_as_user root id -un"), {});
    EXPECT_EQ(same.output, QStringLiteral("root"));
}

} // namespace
} // namespace mivo::test
