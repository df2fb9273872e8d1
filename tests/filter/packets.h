#pragma once

// Builders of the network data the kernel flow source reads: DNS responses, TLS ClientHellos,
// and IPv4/IPv6 packets around TCP segments and UDP datagrams. Checksums are left 0: the reader
// under test never looks at them.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <cstdint>

namespace mivo::test::packets {

inline void put16(QByteArray& out, uint16_t value)
{
    out += char(value >> 8);
    out += char(value);
}

inline void put32(QByteArray& out, uint32_t value)
{
    put16(out, uint16_t(value >> 16));
    put16(out, uint16_t(value));
}

// A name in wire form, uncompressed.
inline QByteArray dnsName(const QByteArray& name)
{
    QByteArray out;
    for (const QByteArray& label : name.split('.'))
        if (!label.isEmpty()) {
            out += char(label.size());
            out += label;
        }
    out += '\0';
    return out;
}

struct DnsRecord {
    QByteArray owner;   // empty: a pointer to the question's name
    uint16_t type = 1;  // A
    uint32_t ttl = 300;
    QByteArray data;    // the address bytes, or a wire-form name for CNAME
};

// A response to one question (type A) with the given answers.
inline QByteArray dnsResponse(const QByteArray& question, const QList<DnsRecord>& answers,
                              uint16_t flags = 0x8180)
{
    QByteArray out;
    put16(out, 0x1234);
    put16(out, flags);
    put16(out, 1);
    put16(out, uint16_t(answers.size()));
    put16(out, 0);
    put16(out, 0);
    out += dnsName(question);
    put16(out, 1);
    put16(out, 1);
    for (const DnsRecord& record : answers) {
        if (record.owner.isEmpty())
            put16(out, 0xC00C);
        else
            out += dnsName(record.owner);
        put16(out, record.type);
        put16(out, 1);
        put32(out, record.ttl);
        put16(out, uint16_t(record.data.size()));
        out += record.data;
    }
    return out;
}

inline QByteArray ipv4(const char* text)
{
    const quint32 value = QHostAddress(QString::fromLatin1(text)).toIPv4Address();
    QByteArray out;
    put32(out, value);
    return out;
}

inline QByteArray ipv6(const char* text)
{
    const Q_IPV6ADDR value = QHostAddress(QString::fromLatin1(text)).toIPv6Address();
    return QByteArray(reinterpret_cast<const char*>(value.c), 16);
}

// A TLS 1.2/1.3-style ClientHello in one handshake record; no server name extension when
// serverName is null.
inline QByteArray clientHello(const QByteArray& serverName, bool withServerName = true)
{
    QByteArray extensions;
    put16(extensions, 0x000b); // ec_point_formats, before the name
    put16(extensions, 2);
    extensions += QByteArray("\x01\x00", 2);
    if (withServerName) {
        put16(extensions, 0);
        put16(extensions, uint16_t(serverName.size() + 5));
        put16(extensions, uint16_t(serverName.size() + 3));
        extensions += '\0';
        put16(extensions, uint16_t(serverName.size()));
        extensions += serverName;
    }
    put16(extensions, 0x002b); // supported_versions, after it
    put16(extensions, 3);
    extensions += "\x02\x03\x04";
    QByteArray body("\x03\x03", 2);
    body += QByteArray(32, '\x5a');
    body += '\0';                       // no session id
    body += QByteArray("\x00\x02\x13\x01", 4);
    body += QByteArray("\x01\x00", 2);  // null compression
    put16(body, uint16_t(extensions.size()));
    body += extensions;
    QByteArray handshake("\x01", 1);
    handshake += char(body.size() >> 16);
    handshake += char(body.size() >> 8);
    handshake += char(body.size());
    handshake += body;
    QByteArray record("\x16\x03\x01", 3);
    put16(record, uint16_t(handshake.size()));
    return record + handshake;
}

// The same hello carried by records of at most recordSize bytes of handshake each.
inline QByteArray inRecords(const QByteArray& hello, int recordSize)
{
    const QByteArray handshake = hello.mid(5);
    QByteArray out;
    for (qsizetype at = 0; at < handshake.size(); at += recordSize) {
        const QByteArray piece = handshake.mid(at, recordSize);
        out += QByteArray("\x16\x03\x01", 3);
        put16(out, uint16_t(piece.size()));
        out += piece;
    }
    return out;
}

enum : uint8_t { FIN = 0x01, SYN = 0x02, RST = 0x04, PSH = 0x08, ACK = 0x10 };

// An IP packet (version from the address size) carrying a TCP segment or a UDP datagram.
inline QByteArray ipPacket(const QByteArray& source, const QByteArray& destination, bool tcp,
                           uint16_t sourcePort, uint16_t destinationPort, const QByteArray& payload,
                           uint8_t flags = ACK | PSH, uint32_t sequence = 1000)
{
    QByteArray transport;
    put16(transport, sourcePort);
    put16(transport, destinationPort);
    if (tcp) {
        put32(transport, sequence);
        put32(transport, 0);
        transport += char(5 << 4);
        transport += char(flags);
        put16(transport, 65535);
        put32(transport, 0);
    } else {
        put16(transport, uint16_t(8 + payload.size()));
        put16(transport, 0);
    }
    transport += payload;
    QByteArray out;
    if (source.size() == 4) {
        out += char(0x45);
        out += '\0';
        put16(out, uint16_t(20 + transport.size()));
        put32(out, 0x40000000); // id 0, don't fragment
        out += char(64);
        out += char(tcp ? 6 : 17);
        put16(out, 0);
        out += source;
        out += destination;
    } else {
        put32(out, 0x60000000);
        put16(out, uint16_t(transport.size()));
        out += char(tcp ? 6 : 17);
        out += char(64);
        out += source;
        out += destination;
    }
    return out + transport;
}

} // namespace mivo::test::packets
