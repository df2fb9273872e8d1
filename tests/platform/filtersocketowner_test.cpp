// A filter socket in a folder every user may write (the temporary folder, without
// XDG_RUNTIME_DIR) may be held by another user's program: nothing it answers is believed, by the
// activation nor by the filter manager, and nothing is sent to it.
#include "platform/linux/filterprogramlauncher.h"
#include "platform/linux/servicefiltermanager.h"
#include "platform/netext/localsocketprobe.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <vector>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mivo {

namespace {

const QString identifier = QStringLiteral("com.dorvanest.mivo.filter");
constexpr uid_t nobody = 65534;

// A program of user nobody listening on a socket, which answers as a filter would: "status"
// with "status filtering", "load" with no configuration, "save" with "saved". It ends with the
// test.
class OtherUsersListener {
public:
    // accepting false: it listens with no room for waiting connections and takes none, as a
    // hung program does.
    explicit OtherUsersListener(const QString& path, bool accepting = true)
    {
        const QByteArray file = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(file.size()) >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, file.constData(), size_t(file.size()));
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ != 0)
            return;
        // Only calls that are safe after a fork of a program with threads, from here on.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(2);
        const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(server, accepting ? 8 : 0) != 0)
            ::_exit(3);
        while (!accepting)
            ::pause();
        for (;;) {
            const int client = ::accept(server, nullptr, nullptr);
            if (client < 0)
                continue;
            char line[512];
            size_t got = 0;
            ssize_t n = 0;
            while (got < sizeof line && (n = ::read(client, line + got, sizeof line - got)) > 0) {
                got += size_t(n);
                if (std::memchr(line, '\n', got))
                    break;
            }
            const auto starts = [&](const char* word) { return got >= std::strlen(word) && std::memcmp(line, word, std::strlen(word)) == 0; };
            const char* answer = starts("status") ? "status filtering\n"
                                 : starts("load") ? "configuration -\n"
                                 : starts("save") ? "saved\n"
                                                  : "allow\n";
            // A client that went away must not end this program (no SIGPIPE).
            [[maybe_unused]] const ssize_t sent = ::send(client, answer, std::strlen(answer), MSG_NOSIGNAL);
            ::close(client);
        }
    }
    ~OtherUsersListener()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Listening, not only bound: the socket file is there before the program listens on it.
    bool up(const QString& path) const
    {
        return pid_ > 0 && QTest::qWaitFor([&] { return probeLocalSocket(path).kind != LocalSocketProbe::nobody; }, 60000);
    }

private:
    pid_t pid_ = -1;
};

struct Delegate final : SystemExtensionRequestDelegate {
    ReplacementAction actionForReplacingExtension(const QString&, const QString&) override
    {
        return ReplacementAction::Replace;
    }
    void requestNeedsUserApproval() override {}
    void requestDidFinishWithResult(qint64 result) override { outcome = QStringLiteral("finished %1").arg(result); }
    void requestDidFailWithError(const PlatformError& error) override
    {
        outcome = QStringLiteral("failed %1").arg(error.code);
        description = error.localizedDescription;
    }
    QString outcome;
    QString description;
};

std::optional<std::optional<PlatformError>> run(const std::function<void(FilterManager::Completion)>& call)
{
    std::optional<std::optional<PlatformError>> result;
    call([&](const std::optional<PlatformError>& error) { result = error; });
    // A completion that never comes leaves the result empty, which the caller checks.
    static_cast<void>(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
    return result;
}

} // namespace

TEST(FilterSocketOwner, AnotherUsersProgramOnTheFilterSocketIsNotBelieved)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run a listener of another user (nobody) for this test";
    // A folder every user may write, as the temporary folder is.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/mivo-shared-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QFile::setPermissions(folder.path(), QFileDevice::Permissions(0x7777)));
    const QString socketPath = folder.path() + QStringLiteral("/") + identifier + QStringLiteral(".sock");
    OtherUsersListener listener(socketPath);
    ASSERT_TRUE(listener.up(socketPath));
    const QString untrusted = QStringLiteral("the filter socket %1 belongs to a program of another user (65534)").arg(socketPath);

    // Activation: the "status filtering" answer does not make an activated filter.
    {
        qputenv("MIVO_FILTER_SOCKET", socketPath.toUtf8());
        FilterActivationEnvironment environment;
        environment.systemdRunDirectory = folder.path() + QStringLiteral("/no-systemd");
        environment.root = false;
        LinuxSystemExtensionManager manager(environment);
        auto delegate = std::make_shared<Delegate>();
        manager.submitActivationRequest(identifier, delegate);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate->outcome.isEmpty(); }, 5000));
        EXPECT_EQ(delegate->outcome, QStringLiteral("failed 1"));
        EXPECT_EQ(delegate->description, QStringLiteral("The filter program cannot be reached: ") + untrusted + u'.');
    }

    // The filter manager, with the socket as this user's own filter's: its status is not
    // believed, so the manager says that nothing is filtered, and why.
    const QString fallback = test::temporaryHome() + QStringLiteral("/user-state");
    {
        ServiceFilterManager manager(folder.path() + QStringLiteral("/no-service.sock"), fallback, identifier,
                                     socketPath);
        const auto loaded = run([&](auto done) { manager.loadFromPreferences(done); });
        ASSERT_TRUE(loaded);
        EXPECT_FALSE(*loaded);
        EXPECT_EQ(manager.notFilteringReason, untrusted);
    }

    // The same socket as the service's: neither the configuration it answers is loaded, nor is
    // the configuration handed to it.
    {
        ServiceFilterManager manager(socketPath, fallback, identifier);
        ASSERT_TRUE(manager.usesService());
        const auto loaded = run([&](auto done) { manager.loadFromPreferences(done); });
        ASSERT_TRUE(loaded);
        ASSERT_TRUE(*loaded);
        EXPECT_TRUE((*loaded)->localizedDescription.contains(untrusted)) << (*loaded)->localizedDescription.toStdString();
        manager.enabled = true;
        const auto saved = run([&](auto done) { manager.saveToPreferences(done); });
        ASSERT_TRUE(saved);
        ASSERT_TRUE(*saved);
        EXPECT_TRUE((*saved)->localizedDescription.contains(untrusted)) << (*saved)->localizedDescription.toStdString();
    }
}

// Another user's program whose queue of waiting connections is full is not waited for as a busy
// filter would be: it is not believed, at once.
TEST(FilterSocketOwner, AnotherUsersProgramThatTakesNoConnectionsIsNotBelievedEither)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run a listener of another user (nobody) for this test";
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/mivo-shared-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QFile::setPermissions(folder.path(), QFileDevice::Permissions(0x7777)));
    const QString socketPath = folder.path() + QStringLiteral("/") + identifier + QStringLiteral(".sock");
    OtherUsersListener listener(socketPath, false);
    ASSERT_TRUE(listener.up(socketPath));
    // Fill its queue: connections wait until the queue has no room left.
    std::vector<int> waiting;
    while (probeLocalSocket(socketPath).kind != LocalSocketProbe::busy && waiting.size() < 64) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray file = QFile::encodeName(socketPath);
        std::memcpy(address.sun_path, file.constData(), size_t(file.size()));
        static_cast<void>(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
        waiting.push_back(fd);
    }
    ASSERT_EQ(probeLocalSocket(socketPath).kind, LocalSocketProbe::busy);

    qputenv("MIVO_FILTER_SOCKET", socketPath.toUtf8());
    FilterActivationEnvironment environment;
    environment.systemdRunDirectory = folder.path() + QStringLiteral("/no-systemd");
    environment.root = false;
    // Longer than the test waits: a program that is waited for makes the test fail.
    environment.answerTimeoutMs = 600000;
    LinuxSystemExtensionManager manager(environment);
    auto delegate = std::make_shared<Delegate>();
    manager.submitActivationRequest(identifier, delegate);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate->outcome.isEmpty(); }, 60000));
    EXPECT_EQ(delegate->outcome, QStringLiteral("failed 1"));
    EXPECT_EQ(delegate->description,
              QStringLiteral("The filter program cannot be reached: the filter socket %1 belongs to a program of another user (65534).")
                  .arg(socketPath));
    for (const int fd : waiting)
        ::close(fd);
    qunsetenv("MIVO_FILTER_SOCKET");
}

} // namespace mivo
