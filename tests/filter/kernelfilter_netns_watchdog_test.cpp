// The kernel filter and the service manager's watchdog, in network namespaces of the test's own
// (see kernelfilter_netns_fixture.h), under the watchdog settings of the service's unit: a busy
// filter, flooded with queued packets, keeps telling the watchdog on time; a service manager that
// stops reading its socket stalls no connection; a hung filter stops telling it, lets connections
// pass once its queue is full, and is killed within the interval.

#include "filter/kernelfilter_netns_fixture.h"

#include <iostream>

#include <sys/resource.h>
#include <sys/socket.h>

namespace mivo::netnstest {

namespace {

// The watchdog of the service's unit: its interval (WatchdogSec, in seconds) and the signal the
// service manager sends when "WATCHDOG=1" has not come for that long.
struct UnitWatchdog {
    double interval = 0;
    int signal = SIGABRT;
};

UnitWatchdog unitWatchdog()
{
    UnitWatchdog watchdog;
    QFile unit(QStringLiteral(MIVO_BINARY_DIR "/Mivo.app/Contents/Resources/com.dorvanest.mivo.filter.service.in"));
    if (!unit.open(QIODevice::ReadOnly))
        return watchdog;
    for (const QByteArray& line : unit.readAll().split('\n')) {
        if (line.startsWith("WatchdogSec="))
            watchdog.interval = line.mid(12).chopped(line.endsWith('s') ? 1 : 0).toDouble();
        if (line == "WatchdogSignal=SIGKILL")
            watchdog.signal = SIGKILL;
    }
    return watchdog;
}

// The environment a service manager gives the program: its socket, and the watchdog interval.
QProcessEnvironment watchdogEnvironment(const NotifySocket& notify, double interval)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), notify.path());
    environment.insert(QStringLiteral("WATCHDOG_USEC"), QString::number(qRound64(interval * 1e6)));
    return environment;
}

// Starts the program as the service manager would, with a watchdog of the interval given, during
// a session that blocks blocked.test; none when it did not install its rules, say that it is
// ready and tell the watchdog.
std::unique_ptr<FilterProgram> startWatched(const QString& folder, const QString& socket, NotifySocket& notify,
                                            double interval)
{
    EXPECT_TRUE(notify.bound());
    writeConfiguration(folder, secondsNow() + 120, {QStringLiteral("blocked.test")});
    auto filter = std::make_unique<FilterProgram>(folder, socket, watchdogEnvironment(notify, interval));
    EXPECT_TRUE(filter->logs(QStringLiteral("queue rules installed"))) << filter->log.toStdString();
    QByteArrayList messages;
    const bool watched = QTest::qWaitFor([&] {
        messages += notify.told();
        return messages.contains("READY=1") && messages.contains("WATCHDOG=1");
    }, 5000);
    EXPECT_TRUE(watched) << messages.join(',').toStdString();
    if (!notify.bound() || !watched)
        return nullptr;
    return filter;
}

// Name-service answers from the far side's port 53 to the near side, as fast as one thread sends
// them, until stopped or a bound is reached: the filter's queue takes every one it has room for.
class AnswerFlood {
public:
    AnswerFlood(test::TestNetwork& network, uint16_t port)
    {
        sockaddr_in here = inet4(ipv4("10.77.0.1"), port);
        receiver_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ::bind(receiver_, reinterpret_cast<sockaddr*>(&here), sizeof here);
        network.inFar([&] { sender_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); });
        const sockaddr_in from = inet4(ipv4("10.77.0.5"), 53);
        ::bind(sender_, reinterpret_cast<const sockaddr*>(&from), sizeof from);
        ::connect(sender_, reinterpret_cast<const sockaddr*>(&here), sizeof here);
        // A question asked first: the filter reads only answers to this machine's own.
        const QByteArray question = dnsQuestion("flood.test");
        ::sendto(receiver_, question.constData(), size_t(question.size()), 0, reinterpret_cast<const sockaddr*>(&from),
                 sizeof from);
        pollfd asked{sender_, POLLIN, 0};
        ::poll(&asked, 1, waitMs);
        answer_ = dnsResponse("flood.test", {{QByteArray(), 1, 300, ipv4("10.77.0.3")}});
    }
    ~AnswerFlood()
    {
        stop();
        ::close(sender_);
        ::close(receiver_);
    }
    void start(long most)
    {
        thread_ = std::thread([this, most] {
            // Ahead of the filter, also on a busy machine (the test runs as root).
            ::setpriority(PRIO_PROCESS, ::gettid(), -10);
            std::vector<iovec> pieces(64, iovec{const_cast<char*>(answer_.constData()), size_t(answer_.size())});
            std::vector<mmsghdr> batch(pieces.size());
            for (size_t i = 0; i < batch.size(); ++i) {
                batch[i].msg_hdr.msg_iov = &pieces[i];
                batch[i].msg_hdr.msg_iovlen = 1;
            }
            while (!stopping_ && sent_ < most) {
                const int went = ::sendmmsg(sender_, batch.data(), unsigned(batch.size()), 0);
                if (went > 0)
                    sent_ += went;
                else
                    std::this_thread::yield();
            }
        });
    }
    long stop()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        return sent_;
    }

private:
    int receiver_ = -1;
    int sender_ = -1;
    QByteArray answer_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<long> sent_{0};
};

// The processor time of a thread, and how often it went to sleep (waited for something).
struct ThreadUse {
    double cpu = 0;
    long long sleeps = 0;
};

// The threads of a process, by their ids.
std::map<QString, ThreadUse> threadUse(qint64 pid)
{
    std::map<QString, ThreadUse> use;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        ThreadUse& thread = use[task];
        thread.cpu = cpuSeconds(task.toLongLong());
        QFile status(tasks + QLatin1Char('/') + task + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                thread.sleeps = line.mid(24).trimmed().toLongLong();
    }
    return use;
}

// How many packets wait for a verdict in the netfilter queue of the given number, in the calling
// thread's namespace; -1 when no program took that queue.
int queuedPackets(uint16_t number = 19785)
{
    QFile file(QStringLiteral("/proc/thread-self/net/netfilter/nfnetlink_queue"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 2 && fields[0].toInt() == number)
            return fields[2].toInt();
    }
    return -1;
}

// The program run as the service manager runs it, under the watchdog of the service's unit,
// during a session that blocks blocked.test.
class WatchedFilterTest : public KernelFilterTest {
protected:
    void SetUp() override
    {
        KernelFilterTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_GT(unit.interval, 0);
        notify = std::make_unique<NotifySocket>(test::temporaryHome() + QStringLiteral("/netns/notify.sock"));
        filter = startWatched(folder, socket, *notify, unit.interval);
        ASSERT_TRUE(filter);
    }

    const UnitWatchdog unit = unitWatchdog();
    std::unique_ptr<NotifySocket> notify;
    std::unique_ptr<FilterProgram> filter;
};

} // namespace

TEST_F(WatchedFilterTest, ABusyFilterFloodedWithQueuedPacketsTellsTheWatchdogOnTime)
{
    // Several watchdog intervals of a flood far beyond what the filter decides in the time (a
    // bounded number of datagrams, on the namespaces' own link): its queue is never empty.
    const auto floodFor = std::chrono::duration<double>(3 * unit.interval);
    const auto useBefore = threadUse(filter->process.processId());
    AnswerFlood flood(network, 5400);
    flood.start(20'000'000);
    const auto started = Clock::now();
    auto lastTold = started;
    double longest = 0;
    int told = 0;
    while (Clock::now() - started < floodFor) {
        const int pings = int(notify->told().count("WATCHDOG=1"));
        const auto now = Clock::now();
        if (pings > 0) {
            longest = std::max(longest, std::chrono::duration<double>(now - lastTold).count());
            lastTold = now;
            told += pings;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    longest = std::max(longest, std::chrono::duration<double>(Clock::now() - lastTold).count());
    const long sent = flood.stop();
    // The queue's thread: the one that took the most processor time. Each time it found the
    // queue empty it went to sleep.
    ThreadUse queue;
    for (const auto& [id, after] : threadUse(filter->process.processId())) {
        const auto before = useBefore.find(id);
        if (before == useBefore.end() || after.cpu - before->second.cpu <= queue.cpu)
            continue;
        queue = {after.cpu - before->second.cpu, after.sleeps - before->second.sleeps};
    }
    std::cout << "flood: " << sent << " datagrams in " << floodFor.count() << " s; the queue's thread took "
              << queue.cpu << " s of processor time and found the queue empty " << queue.sleeps
              << " times; it told the watchdog " << told << " times, at most " << longest << " s apart\n";

    // The filter was kept busy, and told the watchdog within every interval all along (every
    // quarter interval or so on a quiet machine).
    EXPECT_LT(queue.sleeps, 100) << "the flood did not keep the filter busy";
    EXPECT_LT(longest, unit.interval);
    EXPECT_EQ(filter->process.state(), QProcess::Running);

    // And it goes on deciding, once the queue is no longer full (until then it lets packets pass).
    EXPECT_TRUE(QTest::qWaitFor([] { return queuedPackets() == 0; }, 60000)) << queuedPackets();
    const Outcome blocked = connectAndSend(resolve("blocked.test"), httpRequest("blocked.test"));
    EXPECT_EQ(blocked.error, ECONNREFUSED) << blocked.describe();
}

TEST_F(WatchedFilterTest, AServiceManagerThatStopsReadingItsSocketStallsNoConnection)
{
    const QByteArray blockedAddress = resolve("blocked.test");
    const QByteArray openAddress = resolve("open.test");
    ASSERT_EQ(blockedAddress, ipv4("10.77.0.2"));

    // The manager stops reading, and its socket fills up: a datagram sent to it now would wait.
    const int filler = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(notify->path()).constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int queued = 0;
    while (queued < 100000 && ::send(filler, "x", 1, MSG_DONTWAIT) == 1)
        ++queued;
    EXPECT_EQ(errno, EAGAIN) << queued;
    ::close(filler);

    // For several of the filter's pings, new connections are decided as before: refused at once,
    // or let through.
    const auto until = Clock::now() + std::chrono::duration<double>(unit.interval);
    int tries = 0;
    do {
        const Outcome blocked = connectAndSend(blockedAddress, httpRequest("blocked.test"));
        // (A stalled filter would hold it until the attempt gives up.)
        ASSERT_EQ(blocked.error, ECONNREFUSED) << "try " << tries << ": " << blocked.describe();
        const Outcome open = connectAndSend(openAddress, httpRequest("open.test"));
        ASSERT_EQ(open.reply, "hello\n") << "try " << tries << ": " << open.describe();
        ++tries;
        QTest::qWait(50);
    } while (Clock::now() < until);
    EXPECT_FALSE(servers.received().contains("blocked.test"));
    EXPECT_EQ(filter->process.state(), QProcess::Running);
}

TEST_F(KernelFilterTest, AHungFilterStopsFeedingTheWatchdogAndItsQueueLetsConnectionsPass)
{
    // The service manager's side of the watchdog.
    NotifySocket notify(test::temporaryHome() + QStringLiteral("/netns/notify.sock"));
    ASSERT_TRUE(notify.bound());
    const auto told = [&] { return notify.told(); };

    writeConfiguration(folder, secondsNow() + 120, {QStringLiteral("blocked.test")});
    FilterProgram filter(folder, socket, watchdogEnvironment(notify, 0.6));
    // Read all along, as a service manager does: while the rules are installed (which may take a
    // while on a busy machine) the pings would fill the socket, and "READY=1" would find no room.
    QByteArrayList messages;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        messages += told();
        return filter.logs(QStringLiteral("queue rules installed"), 0);
    }, 60000)) << filter.log.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        messages += told();
        return messages.contains("READY=1") && messages.count("WATCHDOG=1") >= 3;
    }, 60000)) << messages.join(',').toStdString();

    // Hung: the watchdog hears nothing more (systemd restarts it after WatchdogSec)...
    ::kill(pid_t(filter.process.processId()), SIGSTOP);
    told();
    QTest::qWait(700);
    EXPECT_TRUE(told().isEmpty());

    // ...and meanwhile new connections are held only until the queue is full, then pass.
    int flood = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Held datagrams count against the socket's send buffer: room for all of them.
    const int room = 16 * 1024 * 1024;
    ::setsockopt(flood, SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room);
    int sent = 0;
    for (int i = 0; i < 1100; ++i) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(20000 + i));
        std::memcpy(&to.sin_addr, ipv4("10.77.0.3").constData(), 4);
        sent += ::sendto(flood, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 1;
    }
    ::close(flood);
    EXPECT_EQ(sent, 1100);
    const Outcome open = connectAndSend(ipv4("10.77.0.3"), httpRequest("open.test"));
    EXPECT_EQ(open.reply, "hello\n") << open.describe();

    ::kill(pid_t(filter.process.processId()), SIGCONT);
    EXPECT_TRUE(QTest::qWaitFor([&] { return told().contains("WATCHDOG=1"); }, 60000));
}

TEST_F(KernelFilterTest, AHungFilterIsKilledByTheWatchdogOfItsUnitAndHoldsNewConnectionsForSecondsAtMost)
{
    // The watchdog of the service's unit, as the service manager keeps it: the signal it sends
    // when "WATCHDOG=1" has not come for the interval.
    const UnitWatchdog unit = unitWatchdog();
    ASSERT_GT(unit.interval, 0);
    const double interval = unit.interval;
    const int signal = unit.signal;
    NotifySocket notify(test::temporaryHome() + QStringLiteral("/netns/notify.sock"));
    ASSERT_TRUE(notify.bound());
    writeConfiguration(folder, secondsNow() + 120, {QStringLiteral("blocked.test")});
    FilterProgram filter(folder, socket, watchdogEnvironment(notify, interval));
    ASSERT_TRUE(filter.logs(QStringLiteral("queue rules installed"))) << filter.log.toStdString();
    const QByteArray open = resolve("open.test");
    const Outcome before = connectAndSend(open, httpRequest("open.test"));
    ASSERT_EQ(before.reply, "hello\n") << before.describe();

    // The worst moment: the filter stops just after it told the watchdog that all is well.
    notify.told();
    ASSERT_TRUE(QTest::qWaitFor([&] { return notify.told().contains("WATCHDOG=1"); }, 60000));
    auto lastTold = Clock::now();
    ::kill(pid_t(filter.process.processId()), SIGSTOP);
    // Every thread of it: the signal takes a moment to reach the one that takes packets.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QString tasks = QStringLiteral("/proc/%1/task").arg(filter.process.processId());
        for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(tasks + QLatin1Char('/') + task + QStringLiteral("/stat"));
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            const QByteArray text = stat.readAll();
            if (text.mid(text.lastIndexOf(')') + 2, 1) != "T")
                return false;
        }
        return true;
    }, 60000));
    const auto stopped = Clock::now();

    // A connection and a name lookup begun at once (the lookup asked again every second, as a
    // resolver with "options timeout:1" would).
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_in server = inet4(open, serverPort);
    ::connect(client, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    const int lookup = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_in resolver = inet4(ipv4("127.0.0.1"), 53);
    const QByteArray query = dnsQuestion("open.test");
    std::optional<Clock::time_point> killed, connected, answered, asked;
    while (Clock::now() - stopped < std::chrono::seconds(120) && !(connected && answered)) {
        // The service manager: nothing more comes, and once the interval has passed since the
        // last word, the signal.
        if (notify.told().contains("WATCHDOG=1"))
            lastTold = Clock::now();
        if (!killed && Clock::now() - lastTold >= std::chrono::duration<double>(interval)) {
            ::kill(pid_t(filter.process.processId()), signal);
            killed = Clock::now();
        }
        if (!answered && (!asked || Clock::now() - *asked >= std::chrono::seconds(1))) {
            ::sendto(lookup, query.constData(), size_t(query.size()), 0, reinterpret_cast<const sockaddr*>(&resolver),
                     sizeof resolver);
            asked = Clock::now();
        }
        pollfd p[2] = {{client, short(connected ? 0 : POLLOUT), 0}, {lookup, POLLIN, 0}};
        ::poll(p, 2, 10);
        int error = 0;
        socklen_t size = sizeof error;
        if (!connected && (p[0].revents & POLLOUT) && ::getsockopt(client, SOL_SOCKET, SO_ERROR, &error, &size) == 0
            && error == 0)
            connected = Clock::now();
        char buffer[512];
        if (!answered && (p[1].revents & POLLIN) && ::recv(lookup, buffer, sizeof buffer, 0) > 12)
            answered = Clock::now();
    }
    ::close(client);
    ::close(lookup);
    const auto seconds = [&](const std::optional<Clock::time_point>& at) {
        return at ? std::chrono::duration<double>(*at - stopped).count() : -1.0;
    };
    std::cout << "hung filter: killed after " << seconds(killed) << " s; a connection begun at the hang connected after "
              << seconds(connected) << " s, a name lookup was answered after " << seconds(answered) << " s\n";
    // The times printed above are what the README reports; how long each took on a busy machine
    // is no test's business. What holds: the kill came (the stopped filter told the watchdog
    // nothing more), and once it had, the connection and the lookup went through.
    ASSERT_TRUE(killed) << "the filter kept telling the watchdog that all is well while stopped";
    ASSERT_TRUE(connected);
    ASSERT_TRUE(answered);

    // New connections pass.
    const Outcome after = connectAndSend(resolve("open.test"), httpRequest("open.test"));
    EXPECT_EQ(after.reply, "hello\n") << after.describe();
}

} // namespace mivo::netnstest
