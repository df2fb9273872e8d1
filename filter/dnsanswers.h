#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mivo::filter {

// An address that a name-service answer gives for a name.
struct DnsAddressRecord {
    // The name asked for (the question's name), which is what a program connects by; the names
    // of the alias chain that led to the address are in aliases.
    QString name;
    QStringList aliases;
    // 4 bytes (IPv4) or 16 bytes (IPv6), network order.
    QByteArray address;
    // Seconds the answer may be kept: the smallest lifetime along the chain.
    quint32 ttl = 0;
};

// Reads the address records of a plain DNS response message (UDP payload, or one TCP message
// without its length prefix): A and AAAA answers for the question's name, directly or through a
// chain of CNAME answers. Anything that is not a well-formed response, or a part of one that
// cannot be read (a truncated record, a compression loop, a name over 255 bytes), yields what was
// read before it, never more. Names are taken as they are written (ASCII letters lower-cased, no
// trailing dot); nothing converts between the ASCII and Unicode forms of international names.
std::vector<DnsAddressRecord> parseDnsAnswers(const uint8_t* data, size_t size);

} // namespace mivo::filter
