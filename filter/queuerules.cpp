#include "filter/queuerules.h"

#include "filter/filterlog.h"
#include "filter/kernelflowsource.h"

#include <QProcess>
#include <QSet>
#include <QStandardPaths>

namespace mivo::filter {

namespace {

const QString outChain = QStringLiteral("MIVO_FILTER_OUT");
const QString inChain = QStringLiteral("MIVO_FILTER_IN");
const QString refuseChain = QStringLiteral("MIVO_FILTER_REFUSE");
const QString mangleTable = QStringLiteral("mangle");
const QString filterTable = QStringLiteral("filter");
constexpr int commandTimeoutMs = 10000;

QString hex(uint32_t value)
{
    return QStringLiteral("0x") + QString::number(value, 16);
}

// ip(6)tables, ip(6)tables-restore or ip(6)tables-save.
QString command(bool ipv6, const char* suffix = "")
{
    QString name = (ipv6 ? QStringLiteral("ip6tables") : QStringLiteral("iptables"))
                   + QLatin1String(suffix);
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return path.isEmpty() ? name : path;
}

// Runs a command; true when it exits with status 0. Its error text goes to errorText, its
// output to output.
bool run(const QString& program, const QStringList& arguments, const QByteArray& input = {},
         QString* errorText = nullptr, QByteArray* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(commandTimeoutMs)) {
        if (errorText)
            *errorText = QStringLiteral("%1 cannot be run: %2").arg(program, process.errorString());
        return false;
    }
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(commandTimeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        if (errorText)
            *errorText = QStringLiteral("%1 did not finish").arg(program);
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    if (errorText)
        *errorText = QString::fromLocal8Bit(process.readAllStandardError()).simplified();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The jumps from the system's chains into ours: table, hook, chain.
struct Jump {
    QString table;
    QString hook;
    QString chain;
};

const Jump jumps[] = {
    {mangleTable, QStringLiteral("OUTPUT"), outChain},
    {mangleTable, QStringLiteral("INPUT"), inChain},
    {filterTable, QStringLiteral("OUTPUT"), refuseChain},
};

} // namespace

QueueRules::QueueRules(uint16_t queueNumber) : queueNumber_(queueNumber) {}

QueueRules::~QueueRules()
{
    if (installed_)
        remove();
}

QStringList QueueRules::rules(bool ipv6, const QString& table) const
{
    const QString queue = QStringLiteral("-j NFQUEUE --queue-num %1 --queue-bypass").arg(queueNumber_);
    const QString mask = hex(markMask);
    const QString allow = hex(allowMark) + QLatin1Char('/') + mask;
    const QString drop = hex(dropMark) + QLatin1Char('/') + mask;
    const QString allowed = QStringLiteral("-m connlabel --label %1").arg(allowedLabel);
    const QString refused = QStringLiteral("-m connlabel --label %1").arg(refusedLabel);
    const QString room = QStringLiteral("-m connlabel --label %1").arg(roomLabel);
    const QString clear = QStringLiteral("-j MARK --set-xmark 0x0/") + mask;
    const QString keep = QStringLiteral("-j CONNMARK --save-mark --nfmask %1 --ctmask %1").arg(mask);
    // Outgoing connections and UDP flows until decided: new ones, and those tracked since before
    // the rules (opened before the session), at their next packet.
    const QString undecided = QStringLiteral("-m conntrack --ctstate NEW,ESTABLISHED --ctdir ORIGINAL");
    if (table == filterTable) {
        const QString unreachable = ipv6 ? QStringLiteral("icmp6-port-unreachable")
                                         : QStringLiteral("icmp-port-unreachable");
        // Refused flows, by their connection's label, which only our rules set, or, for a
        // connection without room for labels, by our bits of its mark; only what the program
        // sends, not the refusals themselves (a reset or an unreachable back to it). At once: a
        // reset for TCP, unreachable for UDP.
        QStringList refusals;
        for (const QString& by : {refused, QStringLiteral("-m connmark --mark ") + drop}) {
            const QString flow = QStringLiteral("-A %1 %2 -m conntrack --ctdir ORIGINAL").arg(refuseChain, by);
            refusals += {
                flow + QStringLiteral(" -p tcp -j REJECT --reject-with tcp-reset"),
                flow + QStringLiteral(" -p udp -j REJECT --reject-with ") + unreachable,
                flow + QStringLiteral(" -j DROP"),
            };
        }
        return QStringList{
                   // The packets of a connection allowed before, most of them, at once.
                   QStringLiteral("-A %1 -m mark --mark 0x0/%2 %3 -j RETURN").arg(refuseChain, hex(verdictBit), allowed),
                   // A connection tracked since before the rules has no room for labels (the kernel
                   // gives it only to connections tracked while a rule uses labels): it comes to the
                   // queue from here, and a packet back with its flow's verdict has it kept in our
                   // bits of the connection's mark; an allowed one gets its own mark back, a refused
                   // one is refused below.
                   QStringLiteral("-A %1 -m mark --mark %2 %3").arg(refuseChain, allow, keep),
                   QStringLiteral("-A %1 -m mark --mark %2 %3").arg(refuseChain, drop, keep),
                   QStringLiteral("-A %1 -m mark --mark %2 %3").arg(refuseChain, allow, clear),
               }
               + refusals
               + QStringList{
                   QStringLiteral("-A %1 -o lo -j RETURN").arg(refuseChain),
                   // Sent to the queue from the mangle table, or decided by the connection's mark.
                   QStringLiteral("-A %1 %2 -j RETURN").arg(refuseChain, room),
                   QStringLiteral("-A %1 -m connmark --mark %2 -j RETURN").arg(refuseChain, allow),
                   QStringLiteral("-A %1 -p tcp %2 %3").arg(refuseChain, undecided, queue),
                   QStringLiteral("-A %1 -p udp %2 %3").arg(refuseChain, undecided, queue),
               };
    }
    return {
        // The machine's own traffic to itself is not looked at.
        QStringLiteral("-A %1 -o lo -j RETURN").arg(outChain),
        // The packets of a connection allowed before, most of them, at once.
        QStringLiteral("-A %1 -m mark --mark 0x0/%2 %3 -j RETURN").arg(outChain, hex(verdictBit), allowed),
        // A packet back from the queue with its flow's verdict: the verdict goes to a label of
        // the connection, and the packet gets its own mark back at once.
        QStringLiteral("-A %1 -m mark --mark %2 %3 --set %4").arg(outChain, allow, allowed, clear),
        QStringLiteral("-A %1 -m mark --mark %2 %3 --set %4").arg(outChain, drop, refused, clear),
        // A connection already decided is not looked at again; the rest of the chain, and the
        // filter table, decide as well.
        QStringLiteral("-A %1 %2 -j RETURN").arg(outChain, allowed),
        QStringLiteral("-A %1 %2 -j RETURN").arg(outChain, refused),
        // Undecided ones with room for labels (the label that says so is set on the way).
        QStringLiteral("-A %1 -p tcp %2 %3 --set %4").arg(outChain, undecided, room, queue),
        QStringLiteral("-A %1 -p udp %2 %3 --set %4").arg(outChain, undecided, room, queue),
        // Name-service answers to this machine's own questions (also a local resolver's, on
        // loopback), read for the names of addresses; they always pass. Datagrams from port 53
        // that answer nothing asked are not read.
        QStringLiteral("-A %1 -p udp --sport 53 -m conntrack --ctstate ESTABLISHED --ctdir REPLY %2").arg(inChain, queue),
    };
}

bool QueueRules::install()
{
    lastError_.clear();
    // Put in place over whatever is there, never taken away first: no moment without them.
    const bool ipv4 = installFamily(false);
    const QString ipv4Error = lastError_;
    ipv6Installed_ = installFamily(true);
    if (!ipv6Installed_)
        qCWarning(filterLog, "IPv6 queue rules could not be installed; IPv6 flows are not filtered");
    installed_ = ipv4 || ipv6Installed_;
    if (!ipv4) {
        lastError_ = ipv4Error;
        remove();
        return false;
    }
    lastError_.clear();
    qCInfo(filterLog, "queue rules installed on queue %u", unsigned(queueNumber_));
    return true;
}

bool QueueRules::probe()
{
    lastError_.clear();
    const bool works = installFamily(false);
    removeFamily(false);
    return works;
}

bool QueueRules::installFamily(bool ipv6)
{
    // Another program may take a jump away between the look and the transaction, which then fails
    // as a whole: a second look.
    return installFamilyOnce(ipv6) || installFamilyOnce(ipv6);
}

bool QueueRules::installFamilyOnce(bool ipv6)
{
    // The jumps already there: taken away in the same transaction that puts ours in. Without a
    // listing (iptables-save can fail for reasons of its own), each jump is looked for alone.
    QByteArray saved;
    const bool listed = run(command(ipv6, "-save"), {}, {}, nullptr, &saved);
    const auto jumpsThere = [&](const Jump& jump) {
        if (!listed)
            return run(command(ipv6), {QStringLiteral("-w"), QStringLiteral("-t"), jump.table, QStringLiteral("-C"),
                                       jump.hook, QStringLiteral("-j"), jump.chain})
                       ? 1
                       : 0;
        int count = 0;
        QByteArray table;
        const QByteArray line = "-A " + jump.hook.toLatin1() + " -j " + jump.chain.toLatin1();
        for (const QByteArray& savedLine : saved.split('\n')) {
            if (savedLine.startsWith('*'))
                table = savedLine.mid(1);
            else if (table == jump.table.toLatin1() && savedLine == line)
                ++count;
        }
        return count;
    };
    QByteArray script;
    for (const QString& table : {mangleTable, filterTable}) {
        script += '*' + table.toLatin1() + '\n';
        // A chain that exists is emptied by this line, in the same transaction.
        for (const Jump& jump : jumps)
            if (jump.table == table)
                script += ':' + jump.chain.toLatin1() + " - [0:0]\n";
        for (const QString& rule : rules(ipv6, table))
            script += rule.toLatin1() + '\n';
        for (const Jump& jump : jumps) {
            if (jump.table != table)
                continue;
            const QByteArray rule = jump.hook.toLatin1() + " -j " + jump.chain.toLatin1() + '\n';
            for (int i = jumpsThere(jump); i > 0; --i)
                script += "-D " + rule;
            script += "-I " + jump.hook.toLatin1() + " 1 -j " + jump.chain.toLatin1() + '\n';
        }
        script += "COMMIT\n";
    }
    QString error;
    if (run(command(ipv6, "-restore"), {QStringLiteral("-w"), QStringLiteral("--noflush")}, script, &error))
        return true;
    lastError_ = QStringLiteral("%1 failed: %2")
                     .arg(ipv6 ? QStringLiteral("ip6tables-restore") : QStringLiteral("iptables-restore"),
                          error.isEmpty() ? QStringLiteral("no reason given") : error);
    qCWarning(filterLog, "%s", qUtf8Printable(lastError_));
    return false;
}

QueueRules::State QueueRules::state() const
{
    if (!installed_)
        return State::Gone;
    bool moved = false;
    for (const bool ipv6 : {false, true}) {
        if (ipv6 && !ipv6Installed_)
            continue;
        QByteArray saved;
        QString error;
        if (!run(command(ipv6, "-save"), {}, {}, &error, &saved)) {
            // Not a sign that they have gone: the rules cannot be listed (a configuration file of
            // iptables that it cannot read, its lock held too long by another program).
            checkError_ = QStringLiteral("%1 failed: %2")
                              .arg(ipv6 ? QStringLiteral("ip6tables-save") : QStringLiteral("iptables-save"),
                                   error.isEmpty() ? QStringLiteral("no reason given") : error);
            return State::Unknown;
        }
        QString table;
        const qsizetype expected = qsizetype(std::size(jumps)) + rules(ipv6, mangleTable).size()
                                   + rules(ipv6, filterTable).size();
        qsizetype found = 0;
        // The hooks of the table whose first rule has been seen.
        QSet<QString> seen;
        for (const QByteArray& line : saved.split('\n')) {
            if (line.startsWith('*')) {
                table = QString::fromLatin1(line.mid(1));
                seen.clear();
                continue;
            }
            if (!line.startsWith("-A "))
                continue;
            const QString hook = QString::fromLatin1(line.mid(3, line.indexOf(' ', 3) - 3));
            const bool first = !seen.contains(hook);
            seen.insert(hook);
            for (const Jump& jump : jumps) {
                if (table != jump.table)
                    continue;
                if (line.startsWith("-A " + jump.chain.toLatin1() + ' ')) {
                    ++found;
                } else if (line == "-A " + jump.hook.toLatin1() + " -j " + jump.chain.toLatin1()) {
                    ++found;
                    moved = moved || !first;
                }
            }
        }
        if (found != expected)
            return State::Gone;
    }
    return moved ? State::Moved : State::Intact;
}

bool QueueRules::moveToTop()
{
    for (const bool ipv6 : {false, true}) {
        if (ipv6 && !ipv6Installed_)
            continue;
        QByteArray script;
        for (const QString& table : {mangleTable, filterTable}) {
            script += '*' + table.toLatin1() + '\n';
            for (const Jump& jump : jumps) {
                if (jump.table != table)
                    continue;
                const QByteArray rule = jump.hook.toLatin1() + " -j " + jump.chain.toLatin1() + '\n';
                script += "-D " + rule + "-I " + jump.hook.toLatin1() + " 1 -j " + jump.chain.toLatin1() + '\n';
            }
            script += "COMMIT\n";
        }
        QString error;
        if (!run(command(ipv6, "-restore"), {QStringLiteral("-w"), QStringLiteral("--noflush")}, script, &error)) {
            qCWarning(filterLog, "%s could not move the queue rules: %s", ipv6 ? "ip6tables-restore" : "iptables-restore",
                      qUtf8Printable(error));
            return false;
        }
    }
    return true;
}

bool QueueRules::remove()
{
    const bool ipv4 = removeFamily(false);
    const bool ipv6 = removeFamily(true);
    if (installed_)
        qCInfo(filterLog, "queue rules removed");
    installed_ = false;
    ipv6Installed_ = false;
    return ipv4 || ipv6;
}

bool QueueRules::removeFamily(bool ipv6)
{
    // Usually there is nothing to remove: one look saves a dozen commands.
    QByteArray saved;
    const bool looked = run(command(ipv6, "-save"), {}, {}, nullptr, &saved);
    if (looked && !saved.contains("MIVO_FILTER"))
        return false;
    const QString program = command(ipv6);
    const QString wait = QStringLiteral("-w");
    const QString t = QStringLiteral("-t");
    // Jumps may be there more than once after a crash at the wrong moment; a bounded number.
    for (const Jump& jump : jumps) {
        for (int i = 0; i < 8; ++i)
            if (!run(program, {wait, t, jump.table, QStringLiteral("-D"), jump.hook, QStringLiteral("-j"), jump.chain}))
                break;
        if (run(program, {wait, t, jump.table, QStringLiteral("-F"), jump.chain}))
            run(program, {wait, t, jump.table, QStringLiteral("-X"), jump.chain});
    }
    // The chains of earlier versions, in the filter table.
    for (const auto& [hook, chain] : {std::pair{QStringLiteral("OUTPUT"), outChain},
                                      std::pair{QStringLiteral("INPUT"), inChain}}) {
        for (int i = 0; i < 8; ++i)
            if (!run(program, {wait, QStringLiteral("-D"), hook, QStringLiteral("-j"), chain}))
                break;
        if (run(program, {wait, QStringLiteral("-F"), chain}))
            run(program, {wait, QStringLiteral("-X"), chain});
    }
    return looked;
}

} // namespace mivo::filter
