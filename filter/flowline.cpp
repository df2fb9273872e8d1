/*
 * Turns one line from a client into a FilterFlow or the reason it is not one, and a verdict into
 * its answer word. Fields are checked from left to right, and the first bad one gives the error.
 * No state is shared, so pool threads can parse lines of several clients at once.
 */
#include "filter/flowline.h"

#include <QList>

namespace mivo::filter {

namespace {

bool isNone(const QByteArray& field)
{
    return field == "-";
}

} // namespace

FlowLineResult parseFlowLine(const QByteArray& rawLine)
{
    QByteArray line = rawLine;
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    // Measured without the line ending: 8192 bytes pass, 8193 do not.
    if (line.size() > maxFlowLineLength)
        return QStringLiteral("line too long");

    QList<QByteArray> fields;
    // simplified() makes tabs and runs of blanks single spaces. A blank line still splits into one
    // empty piece, which is dropped here so that it reports "empty line".
    for (const QByteArray& piece : line.simplified().split(' '))
        if (!piece.isEmpty())
            fields.append(piece);
    if (fields.isEmpty())
        return QStringLiteral("empty line");
    if (fields.size() != 6)
        return QStringLiteral("expected 6 fields, got %1").arg(fields.size());

    FilterFlow flow;
    if (fields[0] == "socket")
        flow.isSocketFlow = true;
    else if (fields[0] == "other")
        flow.isSocketFlow = false;
    else
        return QStringLiteral("kind must be socket or other");

    if (!isNone(fields[1]))
        flow.remoteHostname = QString::fromUtf8(fields[1]);

    if (!isNone(fields[2])) {
        flow.url = QString::fromUtf8(fields[2]);
        // Parsed only as a check; the flow keeps the text as sent.
        const QUrl url(flow.url, QUrl::StrictMode);
        if (!url.isValid() || url.isRelative())
            return QStringLiteral("bad URL");
    }

    const bool noHost = isNone(fields[3]);
    const bool noPort = isNone(fields[4]);
    if (noHost != noPort)
        return QStringLiteral("endpoint host and port must both be given or both be -");
    if (!noHost) {
        bool number = false;
        const uint port = fields[4].toUInt(&number);
        if (!number || port > 65535)
            return QStringLiteral("bad port");
        flow.remoteEndpoint = FilterEndpoint{QString::fromUtf8(fields[3]), QString::fromLatin1(fields[4])};
    }

    const QByteArray& source = fields[5];
    if (source.startsWith("pid=")) {
        bool number = false;
        const qint32 pid = source.mid(4).toInt(&number);
        if (!number)
            return QStringLiteral("bad pid");
        flow.sourceAppAuditToken = auditTokenForPID(pid);
    } else if (source.startsWith("token=")) {
        const QByteArray hex = source.mid(6);
        const QByteArray token = QByteArray::fromHex(hex);
        // fromHex() skips characters that are not hex digits, so the sizes alone prove little:
        // with one "g" among 64 characters, the other 63 still make 32 bytes. Only the comparison
        // with toHex() notices.
        if (hex.size() != 64 || token.size() != 32 || token.toHex() != hex.toLower())
            return QStringLiteral("token must be 64 hex digits");
        flow.sourceAppAuditToken = token;
    } else if (!isNone(source)) {
        return QStringLiteral("source must be pid=<n>, token=<hex> or -");
    }
    return flow;
}

QByteArray verdictText(FilterVerdict verdict)
{
    return verdict == FilterVerdict::Drop ? QByteArrayLiteral("drop") : QByteArrayLiteral("allow");
}

} // namespace mivo::filter
