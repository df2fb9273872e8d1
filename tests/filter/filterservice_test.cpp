// The filter program as the application's one channel to the filter: the application's filter
// manager loads and saves the configuration through the program's socket, the socket admits
// only root and the owner, and clients cannot make the program hold more than its bounds.
#include "platform/linux/servicefiltermanager.h"
#include "support/childprocess.h"
#include "support/testenvironment.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/prctl.h>
#include <grp.h>
#include <csignal>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

namespace mivo {

namespace {

const QString identifier = QStringLiteral("com.dorvanest.mivo.filter");

class FilterProgram {
public:
    FilterProgram(const QString& folder, const QString& socketPath, const QStringList& extra = {})
        : socketPath_(socketPath)
    {
        process.setProgram(QStringLiteral(MIVO_BINARY_DIR "/Mivo.app/Contents/Library/SystemExtensions/com.dorvanest.mivo.filter"));
        process.setArguments(QStringList{QStringLiteral("--config-dir"), folder,
                                         QStringLiteral("--socket"), socketPath} + extra);
        test::endWithTestProcess(process);
        process.start();
    }
    ~FilterProgram()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(2000);
        }
    }
    bool up()
    {
        return QTest::qWaitFor([&] {
            QLocalSocket probe;
            probe.connectToServer(socketPath_);
            return probe.waitForConnected(100);
        }, 3000);
    }
    qint64 residentKilobytes() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toLongLong();
        return -1;
    }
    QProcess process;

private:
    QString socketPath_;
};

QByteArray ask(const QString& socketPath, const QByteArray& line)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(1000))
        return "no connection";
    socket.write(line + '\n');
    socket.flush();
    if (!QTest::qWaitFor([&] { return socket.canReadLine(); }, 3000))
        return "no answer";
    return socket.readLine().trimmed();
}

std::optional<PlatformError> run(const std::function<void(FilterManager::Completion)>& call)
{
    bool done = false;
    std::optional<PlatformError> result;
    call([&](const std::optional<PlatformError>& error) {
        done = true;
        result = error;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 6000));
    return result;
}

FilterProviderConfiguration blocking(const QStringList& domains)
{
    FilterProviderConfiguration configuration;
    configuration.filterSockets = true;
    configuration.vendorConfiguration = QJsonObject{
        {QStringLiteral("active"), true},
        {QStringLiteral("endsAt"), double(QDateTime::currentSecsSinceEpoch() + 3600)},
        {QStringLiteral("domains"), QJsonArray::fromStringList(domains)}};
    configuration.otherProperties = QJsonObject{{QStringLiteral("organization"), QStringLiteral("Dorvanest")}};
    return configuration;
}

} // namespace

TEST(FilterService, TheApplicationLoadsAndSavesThroughTheProgramWhichOwnsTheFile)
{
    QTemporaryDir folder(test::temporaryHome() + QStringLiteral("/service-XXXXXX"));
    const QString store = folder.path() + QStringLiteral("/netext");
    const QString socketPath = folder.path() + QStringLiteral("/filter.sock");
    const QString fallback = folder.path() + QStringLiteral("/user-state");
    ServiceFilterManager manager(socketPath, fallback, identifier);

    // Without the service, the user's own file is the store.
    EXPECT_FALSE(manager.usesService());
    manager.providerConfiguration = blocking({QStringLiteral("fallback.example")});
    manager.enabled = true;
    EXPECT_FALSE(run([&](auto done) { manager.saveToPreferences(done); }));
    EXPECT_TRUE(QFile::exists(fallback + QLatin1Char('/') + identifier + QStringLiteral(".json")));

    FilterProgram program(store, socketPath);
    ASSERT_TRUE(program.up()) << program.process.readAllStandardError().toStdString();
    EXPECT_TRUE(manager.usesService());
    EXPECT_EQ(ask(socketPath, "load"), "configuration -");
    EXPECT_FALSE(run([&](auto done) { manager.loadFromPreferences(done); }));
    EXPECT_FALSE(manager.providerConfiguration) << "the service has no configuration yet";
    EXPECT_FALSE(manager.enabled);
    // Run without its kernel flow source, the program decides nothing, and the load says so.
    EXPECT_TRUE(manager.notFilteringReason.startsWith(QStringLiteral("the filter program runs without its kernel flow source")))
        << manager.notFilteringReason.toStdString();
    EXPECT_EQ(ask(socketPath, "status").left(22), "status not filtering: ");

    manager.providerConfiguration = blocking({QStringLiteral("example.com")});
    manager.enabled = true;
    manager.localizedDescription = QStringLiteral("Mivo");
    EXPECT_FALSE(run([&](auto done) { manager.saveToPreferences(done); }));
    const QString file = store + QLatin1Char('/') + identifier + QStringLiteral(".json");
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_EQ(QFileInfo(file).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup
                                               | QFileDevice::WriteOther | QFileDevice::WriteGroup),
              QFileDevice::Permissions())
        << "only the program's user may read the stored configuration";

    // The program follows what was saved, and another manager loads it back whole.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return ask(socketPath, "socket www.example.com - 93.184.216.34 443 -") == "drop";
    }, 3000));
    ServiceFilterManager other(socketPath, fallback, identifier);
    EXPECT_FALSE(run([&](auto done) { other.loadFromPreferences(done); }));
    ASSERT_TRUE(other.providerConfiguration);
    EXPECT_EQ(other.providerConfiguration->vendorConfiguration, manager.providerConfiguration->vendorConfiguration);
    EXPECT_EQ(other.providerConfiguration->otherProperties, manager.providerConfiguration->otherProperties);
    EXPECT_TRUE(other.providerConfiguration->filterSockets);
    EXPECT_TRUE(other.enabled);
    EXPECT_EQ(other.localizedDescription, QStringLiteral("Mivo"));

    // What is not a configuration is refused and changes nothing.
    EXPECT_TRUE(ask(socketPath, "save [1,2]").startsWith("error: "));
    EXPECT_TRUE(ask(socketPath, "save {\"enabled\": tr").startsWith("error: "));
    EXPECT_EQ(ask(socketPath, "socket www.example.com - 93.184.216.34 443 -"), "drop");

    // A service that does not answer is an error, not a silent write elsewhere.
    program.process.kill();
    program.process.waitForFinished(2000);
    QFile socketFile(socketPath);
    if (!socketFile.exists()) {
        ASSERT_TRUE(socketFile.open(QIODevice::WriteOnly));
    }
    const auto error = run([&](auto done) { manager.saveToPreferences(done); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, QStringLiteral("NEFilterErrorDomain"));
}

namespace {

// Connects as another user (a child that changes its user), asks "load" and tells whether an
// answer came: 0 answered, 1 turned away, 2 could not connect.
int askAs(uid_t uid, const QString& socketPath)
{
    const QByteArray path = QFile::encodeName(socketPath);
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(2);
        [[maybe_unused]] const ssize_t sent = ::send(fd, "load\n", 5, MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        char buffer[32] = {};
        if (::poll(&p, 1, 3000) == 1 && ::recv(fd, buffer, sizeof buffer - 1, 0) > 0
            && std::strncmp(buffer, "configuration", 13) == 0)
            ::_exit(0);
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(FilterService, TheSocketAdmitsOnlyRootAndTheOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "trying other users' connections needs root";
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/mivo-peer-XXXXXX"));
    ::chmod(QFile::encodeName(folder.path()).constData(), 0755);
    const QString socketPath = folder.path() + QStringLiteral("/filter.sock");
    FilterProgram program(folder.path() + QStringLiteral("/netext"), socketPath,
                          {QStringLiteral("--owner"), QStringLiteral("4242")});
    ASSERT_TRUE(program.up());
    // The socket is handed to the owner right after it is made.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo(socketPath).ownerId() == 4242u; }, 2000));
    EXPECT_EQ(askAs(4242, socketPath), 0);
    // Even with the socket file opened to everyone, another user is turned away.
    ::chmod(QFile::encodeName(socketPath).constData(), 0666);
    EXPECT_EQ(askAs(4343, socketPath), 1);
    EXPECT_EQ(askAs(4242, socketPath), 0);
    EXPECT_EQ(ask(socketPath, "load"), "configuration -") << "root is always admitted";
    program.process.terminate();
    program.process.waitForFinished(3000);
    EXPECT_TRUE(QString::fromUtf8(program.process.readAllStandardError())
                    .contains(QStringLiteral("refused a client of user 4343")));
}

// How much the program's resident memory may grow under the flood below; far under what it grew
// by when clients could make it hold their data (over 700 MB). AddressSanitizer keeps freed
// memory in quarantine and pads every allocation, so a sanitized program gets more room.
#if defined(__SANITIZE_ADDRESS__) || defined(MIVO_SANITIZED_BUILD)
constexpr qint64 allowedGrowthKilobytes = 192 * 1024;
#else
constexpr qint64 allowedGrowthKilobytes = 64 * 1024;
#endif

// 300 clients that send without reading: the program holds a bounded amount for them and keeps
// serving others.
TEST(FilterService, ClientsThatDoNotReadCannotGrowTheProgramBeyondItsBounds)
{
    QTemporaryDir folder(test::temporaryHome() + QStringLiteral("/flood-XXXXXX"));
    const QString socketPath = folder.path() + QStringLiteral("/filter.sock");
    FilterProgram program(folder.path() + QStringLiteral("/netext"), socketPath);
    ASSERT_TRUE(program.up());
    const qint64 before = program.residentKilobytes();

    // Short lines with long answers: each two bytes sent ask for over thirty bytes back.
    QByteArray lines;
    while (lines.size() < 64 * 1024)
        lines += "x\n";
    const QByteArray path = QFile::encodeName(socketPath);
    std::vector<int> clients;
    for (int i = 0; i < 300; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        // A full backlog makes a connect wait until the program takes it.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            clients.push_back(fd);
        } else {
            ::close(fd);
        }
    }
    ASSERT_GE(clients.size(), 250u);
    // Each sends until its socket takes no more (the program stops reading it), or 2 MB.
    QElapsedTimer elapsed;
    elapsed.start();
    std::vector<qint64> sent(clients.size(), 0);
    bool anyMoved = true;
    while (anyMoved && elapsed.elapsed() < 8000) {
        anyMoved = false;
        for (size_t i = 0; i < clients.size(); ++i) {
            if (sent[i] >= 2 * 1024 * 1024)
                continue;
            const ssize_t n = ::send(clients[i], lines.constData(), size_t(lines.size()), MSG_NOSIGNAL);
            if (n > 0) {
                sent[i] += n;
                anyMoved = true;
            }
        }
        QTest::qWait(anyMoved ? 1 : 200);
        if (!anyMoved)
            // One more round after a pause: the program may have caught up meanwhile.
            for (size_t i = 0; i < clients.size() && !anyMoved; ++i)
                anyMoved = ::send(clients[i], lines.constData(), 1, MSG_NOSIGNAL | MSG_DONTWAIT) > 0;
    }
    qint64 total = 0;
    for (const qint64 n : sent)
        total += n;
    const qint64 after = program.residentKilobytes();
    EXPECT_GT(total, 32 * 1024 * 1024) << "the clients asked for far more than the program may hold";
    EXPECT_LT(after - before, allowedGrowthKilobytes) << "resident memory grew from " << before << " kB to " << after << " kB";
    RecordProperty("sentMB", int(total >> 20));
    RecordProperty("residentGrowthKB", int(after - before));
    RecordProperty("seconds", int(elapsed.elapsed() / 1000));
    QElapsedTimer served;
    served.start();
    QByteArray answer;
    // The bound is generous for a busy machine; how soon it answered is recorded (servedAfterMs).
    EXPECT_TRUE(QTest::qWaitFor([&] { answer = ask(socketPath, "socket a.example - 1.2.3.4 443 -"); return answer == "allow"; }, 60000))
        << "others are still served: " << answer.toStdString();
    RecordProperty("servedAfterMs", int(served.elapsed()));
    for (const int fd : clients)
        ::close(fd);
    EXPECT_EQ(program.process.state(), QProcess::Running);
}

} // namespace mivo

namespace mivo {

namespace {

qint64 openDescriptors(const QProcess& process)
{
    return qint64(QDir(QStringLiteral("/proc/%1/fd").arg(process.processId()))
                      .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                      .size());
}

// The processor time the program used so far, in clock ticks.
qint64 processorTicks(const QProcess& process)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(process.processId()));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // After the command name in parentheses: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

} // namespace

// 64 clients that each send part of a long "save" line (35 MB in all) and leave while the
// program holds them back: they are noticed and freed, the program does not spin on them, and a
// save of a long list afterwards is answered.
TEST(FilterService, ClientsThatLeaveHalfwayThroughASaveAreFreedAndLaterSavesAreAnswered)
{
    QTemporaryDir folder(test::temporaryHome() + QStringLiteral("/halfsave-XXXXXX"));
    const QString socketPath = folder.path() + QStringLiteral("/filter.sock");
    FilterProgram program(folder.path() + QStringLiteral("/netext"), socketPath);
    ASSERT_TRUE(program.up());
    const qint64 descriptorsBefore = openDescriptors(program.process);

    const QByteArray path = QFile::encodeName(socketPath);
    QByteArray chunk(64 * 1024, 'x');
    std::vector<int> clients;
    std::vector<qint64> sent;
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ASSERT_EQ(::send(fd, "save {\"enabled\":true,\"x\":\"", 27, MSG_NOSIGNAL), 27);
        clients.push_back(fd);
        sent.push_back(27);
    }
    // Each sends up to 1 MB of its line (less when the program stops taking it), then leaves.
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 total = 0;
    for (bool moved = true; moved && elapsed.elapsed() < 20000;) {
        moved = false;
        for (size_t i = 0; i < clients.size(); ++i) {
            if (sent[i] >= 1024 * 1024)
                continue;
            const ssize_t n = ::send(clients[i], chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
            if (n > 0) {
                sent[i] += n;
                total += n;
                moved = true;
            }
        }
        // A busy machine may be slow to take more: a second without progress ends the sending.
        QTest::qWait(moved ? 1 : 1000);
        for (size_t i = 0; i < clients.size() && !moved; ++i)
            moved = sent[i] < 1024 * 1024
                    && ::send(clients[i], chunk.constData(), 1, MSG_NOSIGNAL | MSG_DONTWAIT) > 0;
    }
    for (const int fd : clients)
        ::close(fd);
    EXPECT_GT(total, 32 * 1024 * 1024);
    EXPECT_LT(total, 64 * 1024 * 1024) << "the program stopped taking their lines: it holds as much as it may";

    // Their descriptors go back, and the program rests.
    EXPECT_TRUE(QTest::qWaitFor([&] { return openDescriptors(program.process) <= descriptorsBefore + 2; }, 30000))
        << openDescriptors(program.process) << " descriptors open, " << descriptorsBefore << " before";
    const qint64 ticks = processorTicks(program.process);
    QTest::qWait(1000);
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    EXPECT_LT(processorTicks(program.process) - ticks, perSecond / 10)
        << "the program used more than a tenth of a core while nobody asked it anything";

    // A 5,000-domain list is saved and answered.
    QJsonArray domains;
    for (int i = 0; i < 5000; ++i)
        domains.append(QStringLiteral("site%1.example").arg(i));
    const QJsonObject vendor{{QStringLiteral("active"), true}, {QStringLiteral("domains"), domains}};
    const QJsonObject document{
        {QStringLiteral("enabled"), true},
        {QStringLiteral("providerConfiguration"), QJsonObject{{QStringLiteral("vendorConfiguration"), vendor}}}};
    const QByteArray line = "save " + QJsonDocument(document).toJson(QJsonDocument::Compact);
    ASSERT_GT(line.size(), 16 * 1024);
    EXPECT_EQ(ask(socketPath, line), "saved");
    EXPECT_EQ(program.process.state(), QProcess::Running);
}

// What comes from outside reaches the log escaped: a session identifier or a server name with
// line feeds or terminal escapes cannot forge or break a line.
TEST(FilterService, OutsideTextInTheLogIsEscaped)
{
    QTemporaryDir folder(test::temporaryHome() + QStringLiteral("/logtext-XXXXXX"));
    const QString socketPath = folder.path() + QStringLiteral("/filter.sock");
    FilterProgram program(folder.path() + QStringLiteral("/netext"), socketPath);
    ASSERT_TRUE(program.up());
    const QJsonObject vendor{
        {QStringLiteral("active"), true},
        {QStringLiteral("endsAt"), double(QDateTime::currentSecsSinceEpoch() + 3600)},
        {QStringLiteral("domains"), QJsonArray{QStringLiteral("blocked.example")}},
        {QStringLiteral("sessionID"), QStringLiteral("S1\nBLOCK host=forged.example\x1b[2J\\")}};
    const QJsonObject document{
        {QStringLiteral("enabled"), true},
        {QStringLiteral("providerConfiguration"), QJsonObject{{QStringLiteral("vendorConfiguration"), vendor}}}};
    ASSERT_EQ(ask(socketPath, "save " + QJsonDocument(document).toJson(QJsonDocument::Compact)), "saved");
    QString log;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        log += QString::fromUtf8(program.process.readAllStandardError());
        return log.contains(QStringLiteral("session=S1"));
    }, 3000)) << log.toStdString();
    // A server name with a terminal escape, of a blocked site.
    EXPECT_EQ(ask(socketPath, "socket a\x1b[31m\x7f.blocked.example - 1.2.3.4 443 -"), "drop");
    ASSERT_TRUE(QTest::qWaitFor([&] {
        log += QString::fromUtf8(program.process.readAllStandardError());
        return log.contains(QStringLiteral("BLOCK host=a"));
    }, 3000)) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("session=S1\\x0aBLOCK host=forged.example\\x1b[2J\\\\ endsIn")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("BLOCK host=a\\x1b[31m\\x7f.blocked.example ep=")))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QChar(0x1b)));
    for (const QString& line : log.split(u'\n'))
        EXPECT_FALSE(line.contains(QStringLiteral("BLOCK host=forged")) && !line.contains(QStringLiteral("session=S1")))
            << "a forged line: " << line.toStdString();
}

} // namespace mivo
