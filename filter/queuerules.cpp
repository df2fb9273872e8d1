#include "filter/queuerules.h"

#include "filter/filterlog.h"
#include "filter/kernelflowsource.h"

#include <QProcess>
#include <QStandardPaths>

namespace mivo::filter {

namespace {

const QString outChain = QStringLiteral("MIVO_FILTER_OUT");
const QString inChain = QStringLiteral("MIVO_FILTER_IN");
constexpr int commandTimeoutMs = 10000;

QString hex(uint32_t value)
{
    return QStringLiteral("0x") + QString::number(value, 16);
}

QString command(bool ipv6, bool restore)
{
    QString name = ipv6 ? QStringLiteral("ip6tables") : QStringLiteral("iptables");
    if (restore)
        name += QStringLiteral("-restore");
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return path.isEmpty() ? name : path;
}

// Runs a command; true when it exits with status 0. Its error text goes to errorText.
bool run(const QString& program, const QStringList& arguments, const QByteArray& input = {},
         QString* errorText = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(commandTimeoutMs))
        return false;
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(commandTimeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    if (errorText)
        *errorText = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

QueueRules::QueueRules(uint16_t queueNumber) : queueNumber_(queueNumber) {}

QueueRules::~QueueRules()
{
    if (installed_)
        remove();
}

QStringList QueueRules::rules(bool ipv6) const
{
    const QString queue = QStringLiteral("-j NFQUEUE --queue-num %1 --queue-bypass").arg(queueNumber_);
    const QString allow = hex(allowMark) + QLatin1Char('/') + hex(markMask);
    const QString drop = hex(dropMark) + QLatin1Char('/') + hex(markMask);
    const QString unreachable = ipv6 ? QStringLiteral("icmp6-port-unreachable")
                                     : QStringLiteral("icmp-port-unreachable");
    return {
        // A connection already decided as allowed is not looked at again.
        QStringLiteral("-A %1 -m connmark --mark %2 -j RETURN").arg(outChain, allow),
        // Verdicts coming back from the queue: remember an allowed connection, refuse a
        // dropped one at once (a reset for TCP, unreachable for UDP).
        QStringLiteral("-A %1 -m mark --mark %2 -j CONNMARK --save-mark --nfmask %3 --ctmask %3")
            .arg(outChain, allow, hex(markMask)),
        QStringLiteral("-A %1 -m mark --mark %2 -j RETURN").arg(outChain, allow),
        QStringLiteral("-A %1 -p tcp -m mark --mark %2 -j REJECT --reject-with tcp-reset").arg(outChain, drop),
        QStringLiteral("-A %1 -p udp -m mark --mark %2 -j REJECT --reject-with %3").arg(outChain, drop, unreachable),
        QStringLiteral("-A %1 -m mark --mark %2 -j DROP").arg(outChain, drop),
        // New outgoing connections and their packets until decided; new UDP flows.
        QStringLiteral("-A %1 -p tcp -m conntrack --ctstate NEW,ESTABLISHED --ctdir ORIGINAL %2").arg(outChain, queue),
        QStringLiteral("-A %1 -p udp -m conntrack --ctstate NEW %2").arg(outChain, queue),
        // Name-service answers, read for the names of addresses; they always pass.
        QStringLiteral("-A %1 -p udp --sport 53 %2").arg(inChain, queue),
    };
}

bool QueueRules::install()
{
    remove();
    const bool ipv4 = installFamily(false);
    const bool ipv6 = installFamily(true);
    if (!ipv6)
        qCWarning(filterLog, "IPv6 queue rules could not be installed; IPv6 flows are not filtered");
    installed_ = ipv4 || ipv6;
    if (!ipv4) {
        qCCritical(filterLog, "queue rules could not be installed");
        remove();
        return false;
    }
    qCInfo(filterLog, "queue rules installed on queue %u", unsigned(queueNumber_));
    return true;
}

bool QueueRules::installFamily(bool ipv6)
{
    QByteArray script = "*filter\n";
    script += ':' + outChain.toLatin1() + " - [0:0]\n";
    script += ':' + inChain.toLatin1() + " - [0:0]\n";
    for (const QString& rule : rules(ipv6))
        script += rule.toLatin1() + '\n';
    script += "-I OUTPUT 1 -j " + outChain.toLatin1() + '\n';
    script += "-I INPUT 1 -j " + inChain.toLatin1() + '\n';
    script += "COMMIT\n";
    QString error;
    if (run(command(ipv6, true), {QStringLiteral("-w"), QStringLiteral("--noflush")}, script, &error))
        return true;
    qCWarning(filterLog, "%s failed: %s", ipv6 ? "ip6tables-restore" : "iptables-restore",
              qUtf8Printable(error));
    return false;
}

void QueueRules::remove()
{
    removeFamily(false);
    removeFamily(true);
    if (installed_)
        qCInfo(filterLog, "queue rules removed");
    installed_ = false;
}

void QueueRules::removeFamily(bool ipv6)
{
    const QString program = command(ipv6, false);
    const QString wait = QStringLiteral("-w");
    // Jumps may be there more than once after a crash at the wrong moment; a bounded number.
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
