#include "filter/queuerules.h"

#include "filter/filterlog.h"
#include "filter/kernelflowsource.h"

#include <QProcess>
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
    const QString allow = hex(allowMark) + QLatin1Char('/') + hex(markMask);
    const QString drop = hex(dropMark) + QLatin1Char('/') + hex(markMask);
    if (table == filterTable) {
        const QString unreachable = ipv6 ? QStringLiteral("icmp6-port-unreachable")
                                         : QStringLiteral("icmp-port-unreachable");
        // Flows the filter refused: at once, a reset for TCP, unreachable for UDP.
        return {
            QStringLiteral("-A %1 -p tcp -m mark --mark %2 -j REJECT --reject-with tcp-reset").arg(refuseChain, drop),
            QStringLiteral("-A %1 -p udp -m mark --mark %2 -j REJECT --reject-with %3").arg(refuseChain, drop, unreachable),
            QStringLiteral("-A %1 -m mark --mark %2 -j DROP").arg(refuseChain, drop),
        };
    }
    return {
        // The machine's own traffic to itself is not looked at.
        QStringLiteral("-A %1 -o lo -j RETURN").arg(outChain),
        // A connection already decided as allowed is not looked at again.
        QStringLiteral("-A %1 -m connmark --mark %2 -j RETURN").arg(outChain, allow),
        // Verdicts coming back from the queue: remember an allowed connection; a refused one
        // goes on to the filter table, which refuses it. Either way the rest of the chain
        // decides as well.
        QStringLiteral("-A %1 -m mark --mark %2 -j CONNMARK --save-mark --nfmask %3 --ctmask %3")
            .arg(outChain, allow, hex(markMask)),
        QStringLiteral("-A %1 -m mark --mark %2 -j RETURN").arg(outChain, allow),
        QStringLiteral("-A %1 -m mark --mark %2 -j RETURN").arg(outChain, drop),
        // New outgoing connections and their packets until decided; new UDP flows.
        QStringLiteral("-A %1 -p tcp -m conntrack --ctstate NEW,ESTABLISHED --ctdir ORIGINAL %2").arg(outChain, queue),
        QStringLiteral("-A %1 -p udp -m conntrack --ctstate NEW %2").arg(outChain, queue),
        // Name-service answers, read for the names of addresses (also a local resolver's, on
        // loopback); they always pass.
        QStringLiteral("-A %1 -p udp --sport 53 %2").arg(inChain, queue),
    };
}

bool QueueRules::install()
{
    remove();
    lastError_.clear();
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
    QByteArray script;
    for (const QString& table : {mangleTable, filterTable}) {
        script += '*' + table.toLatin1() + '\n';
        for (const Jump& jump : jumps)
            if (jump.table == table)
                script += ':' + jump.chain.toLatin1() + " - [0:0]\n";
        for (const QString& rule : rules(ipv6, table))
            script += rule.toLatin1() + '\n';
        for (const Jump& jump : jumps)
            if (jump.table == table)
                script += "-I " + jump.hook.toLatin1() + " 1 -j " + jump.chain.toLatin1() + '\n';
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

bool QueueRules::intact() const
{
    if (!installed_)
        return false;
    for (const bool ipv6 : {false, true}) {
        if (ipv6 && !ipv6Installed_)
            continue;
        QByteArray saved;
        if (!run(command(ipv6, "-save"), {}, {}, nullptr, &saved))
            return false;
        QString table;
        const qsizetype expected = qsizetype(std::size(jumps)) + rules(ipv6, mangleTable).size()
                                   + rules(ipv6, filterTable).size();
        qsizetype found = 0;
        for (const QByteArray& line : saved.split('\n')) {
            if (line.startsWith('*')) {
                table = QString::fromLatin1(line.mid(1));
                continue;
            }
            if (!line.startsWith("-A "))
                continue;
            for (const Jump& jump : jumps) {
                if (table != jump.table)
                    continue;
                if (line.startsWith("-A " + jump.chain.toLatin1() + ' ')
                    || line == "-A " + jump.hook.toLatin1() + " -j " + jump.chain.toLatin1())
                    ++found;
            }
        }
        if (found != expected)
            return false;
    }
    return true;
}

void QueueRules::remove()
{
    removeFamily(false);
    removeFamily(true);
    if (installed_)
        qCInfo(filterLog, "queue rules removed");
    installed_ = false;
    ipv6Installed_ = false;
}

void QueueRules::removeFamily(bool ipv6)
{
    // Usually there is nothing to remove: one look saves a dozen commands.
    QByteArray saved;
    if (run(command(ipv6, "-save"), {}, {}, nullptr, &saved) && !saved.contains("MIVO_FILTER"))
        return;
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
}

} // namespace mivo::filter
