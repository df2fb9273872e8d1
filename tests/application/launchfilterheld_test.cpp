// The built Mivo program, run by root without systemd, and a filter program that is held, hung or
// busy (in a network namespace of the test's own):
//  - its own filter program stopped during a session: the state leaves "on" and the log says so,
//    and once the program has been silent too long it is ended and replaced;
//  - the program of a copy that has just been killed, held past every activation try: it is never
//    ended, and once it has gone the session runs with a program of Mivo's own;
//  - a hung program whose queue of waiting connections is full is not taken for gone: nothing is
//    started beside it (whose socket file it would remove on its way out), and once it has gone
//    Mivo's own program takes its place.
#include "launchfilterfixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

namespace mivo::test {
namespace {

class LaunchFilterHeld : public LaunchFilter {
protected:
    void SetUp() override
    {
        LaunchFilter::SetUp();
        if (IsSkipped())
            return;
        if (const std::optional<std::string> why = network.enter())
            GTEST_SKIP() << *why;
        if (!QFileInfo::exists(filterProgram))
            GTEST_SKIP() << "the filter program is not built";
        storeInactiveConfiguration();
        storeKeyedSession();
    }

    // The copies' filter programs end with them, on their way out removing the socket file that
    // the next test's program may already have put in its place: they are waited for.
    void TearDown() override
    {
        std::vector<pid_t> programs;
        for (const auto& copy : copies)
            if (copy->state() != QProcess::NotRunning)
                for (const pid_t pid : filterChildrenOf(*copy))
                    programs.push_back(pid);
        for (const pid_t pid : programs) {
            // One held by a test that failed ends too.
            ::kill(pid, SIGCONT);
        }
        LaunchFilter::TearDown();
        for (const pid_t pid : programs)
            EXPECT_TRUE(waitUntil([pid] { return ended(pid); })) << pid;
    }

    // Gone, or a zombie nobody has reaped yet.
    static bool ended(pid_t pid)
    {
        if (::kill(pid, 0) != 0)
            return true;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        const QByteArray line = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
        const qsizetype close = line.lastIndexOf(')');
        return close < 0 || line.mid(close + 2, 1) == "Z";
    }

    // The filter programs the copy runs as its children, answering or not.
    std::vector<pid_t> filterChildrenOf(const QProcess& copy) const
    {
        std::vector<pid_t> children;
        struct stat program{};
        if (::stat(QFile::encodeName(filterProgram).constData(), &program) != 0)
            return children;
        for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool number = false;
            const pid_t pid = pid_t(name.toInt(&number));
            struct stat running{};
            if (number && parentOf(pid) == pid_t(copy.processId())
                && ::stat(QFile::encodeName(QStringLiteral("/proc/%1/exe").arg(pid)).constData(), &running) == 0
                && running.st_dev == program.st_dev && running.st_ino == program.st_ino)
                children.push_back(pid);
        }
        return children;
    }

    std::optional<ino_t> socketFile() const
    {
        struct stat info{};
        if (::stat(QFile::encodeName(socketPath).constData(), &info) != 0)
            return std::nullopt;
        return info.st_ino;
    }

    std::string said() const { return output() + "\n" + appLog().toStdString(); }

    TestNetwork network;
};

// A program of root on the filter socket that never takes a connection, with as many waiting as
// its queue holds: a hung program. On SIGTERM it removes its socket file and ends, as a program on
// its way out does.
class HungListener {
public:
    explicit HungListener(const QString& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        child_ = ::fork();
        if (child_ == 0) {
            // Only system calls from here on: the test process has other threads.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            static char file[sizeof address.sun_path];
            std::memcpy(file, address.sun_path, sizeof file);
            struct sigaction leave{};
            leave.sa_handler = [](int) {
                ::unlink(file);
                ::_exit(0);
            };
            ::sigaction(SIGTERM, &leave, nullptr);
            const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
                || ::listen(listener, 0) != 0)
                ::_exit(1);
            for (int waiting = 0; waiting < 64; ++waiting) {
                const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                if (connection < 0 || ::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                    break;
            }
            (void)::write(ready[1], "r", 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char answer = 0;
        if (child_ < 0 || ::read(ready[0], &answer, 1) != 1)
            child_ = -1;
        ::close(ready[0]);
    }
    ~HungListener() { end(SIGKILL); }
    pid_t pid() const { return child_; }
    void end(int signal = SIGTERM)
    {
        if (child_ <= 0)
            return;
        ::kill(child_, signal);
        ::waitpid(child_, nullptr, 0);
        child_ = -1;
    }

private:
    pid_t child_ = -1;
};

// Its own filter program stops answering during the session (held with SIGSTOP): the state leaves
// "on" and the log says that it does not answer; once it has been silent longer than its main
// loop may be held up, it is ended and a new one filters, and the state is "on" again.
TEST_F(LaunchFilterHeld, AFilterProgramOfItsOwnThatStopsAnsweringIsNoticedThenEndedAndReplaced)
{
    QProcess& copy = start({}, environment(filterProgram));
    std::optional<pid_t> before;
    ASSERT_TRUE(waitUntil([&] { return bool(before = filteringChildOf(copy)); }, 60000)) << said();
    ASSERT_TRUE(waitUntil([&] { return filterState() == QStringLiteral("on"); })) << filterState().toStdString();

    ::kill(*before, SIGSTOP);
    EXPECT_TRUE(waitUntil([&] { return filterState().startsWith(QStringLiteral("error: ")); })) << said();
    std::optional<pid_t> after;
    ASSERT_TRUE(waitUntil([&] { return (after = filteringChildOf(copy)) && *after != *before; }, 120000)) << said();
    EXPECT_TRUE(waitUntil([&] { return ended(*before); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return filterState() == QStringLiteral("on"); })) << said();
    // And the app log says so, in that order.
    const QStringList lines{
        QStringLiteral("filter: the filter program (process %1) does not answer").arg(*before),
        QStringLiteral("filter: the filter program (process %1) has not answered for").arg(*before),
        QStringLiteral("filter: the filter program (process %1) ended; starting it again in ").arg(*before),
        QStringLiteral("filter: the filter program runs again"),
    };
    EXPECT_TRUE(waitUntil([&] {
        const QString log = appLog();
        qsizetype at = 0;
        for (const QString& line : lines)
            if ((at = log.indexOf(line, at)) < 0)
                return false;
        return true;
    }, 30000)) << appLog().toStdString();
}

// The copy before was killed while its filter program was held (SIGSTOP): the next copy meets a
// program that neither answers nor ends for longer than all the first tries of activation take.
// It never ends it; once it has gone, the session runs with a program of the copy's own.
TEST_F(LaunchFilterHeld, AProgramHeldPastTheLastActivationTryIsReplacedOnceItHasGone)
{
    QProcess& first = start({}, environment(filterProgram));
    std::optional<pid_t> held;
    ASSERT_TRUE(waitUntil([&] { return bool(held = filteringChildOf(first)); }, 60000)) << said();
    // Whatever happens below, it does not stay held.
    const std::unique_ptr<void, std::function<void(void*)>> release(reinterpret_cast<void*>(1), [pid = *held](void*) {
        ::kill(pid, SIGCONT);
    });
    ::kill(*held, SIGSTOP);
    first.kill();
    ASSERT_TRUE(first.waitForFinished(20000));
    QProcess& copy = start({}, environment(filterProgram));
    // Held for longer than the five first tries take (the last one fails about 75 s after the
    // launch): the state says the filter is not working, and nothing is started beside it.
    QElapsedTimer holding;
    holding.start();
    EXPECT_TRUE(waitUntil([&] { return filterState().startsWith(QStringLiteral("error: ")); })) << said();
    (void)waitUntil([&] { return !filterChildrenOf(copy).empty(); }, int(std::max<qint64>(0, 90000 - holding.elapsed())));
    EXPECT_TRUE(filterChildrenOf(copy).empty()) << said();
    EXPECT_FALSE(ended(*held)) << "the held program was ended";
    // Let go, it ends (its copy is gone).
    ::kill(*held, SIGCONT);
    std::optional<pid_t> own;
    ASSERT_TRUE(waitUntil([&] { return bool(own = filteringChildOf(copy)); }, 90000)) << said();
    EXPECT_NE(*own, *held);
    EXPECT_TRUE(waitUntil([&] { return filterState() == QStringLiteral("on"); })) << said();
    EXPECT_TRUE(storedVendor().value(QStringLiteral("active")).toBool());
}

// A hung program whose queue of waiting connections is full holds the socket when Mivo starts:
// it is waited for, never ended, and no program is started beside it (its socket file stays, so
// that nothing removes a newer program's file). Once it has gone, Mivo's own program filters.
TEST_F(LaunchFilterHeld, AHungProgramWithAFullQueueIsNotTakenForGone)
{
    HungListener hung(socketPath);
    ASSERT_GT(hung.pid(), 0);
    const std::optional<ino_t> file = socketFile();
    ASSERT_TRUE(file);
    QProcess& copy = start({}, environment(filterProgram));
    EXPECT_TRUE(waitUntil([&] { return filterState().startsWith(QStringLiteral("error: ")); })) << said();
    // Past the first two tries (5 s apart).
    (void)waitUntil([&] { return !filterChildrenOf(copy).empty(); }, 10000);
    EXPECT_TRUE(filterChildrenOf(copy).empty()) << said();
    EXPECT_EQ(socketFile(), file);
    EXPECT_FALSE(ended(hung.pid())) << "the hung program was ended";

    hung.end();
    std::optional<pid_t> own;
    ASSERT_TRUE(waitUntil([&] { return bool(own = filteringChildOf(copy)); }, 90000)) << said();
    EXPECT_TRUE(waitUntil([&] { return filterState() == QStringLiteral("on"); })) << said();
}

} // namespace
} // namespace mivo::test
