#include "filter/dnsanswers.h"

#include <QHash>
#include <QStringList>

#include <optional>

namespace mivo::filter {

namespace {

constexpr size_t headerSize = 12;
constexpr int maxNameLength = 255;
// A name may jump back at most this often; a loop of pointers ends here.
constexpr int maxPointerJumps = 32;
// Far more than any real answer holds; the rest of a larger one is not read.
constexpr int maxAnswers = 128;
constexpr int maxChain = 16;

constexpr uint16_t typeA = 1;
constexpr uint16_t typeCNAME = 5;
constexpr uint16_t typeAAAA = 28;
constexpr uint16_t classIN = 1;

uint16_t read16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

uint32_t read32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Reads the name at offset; on success returns it (lower-cased ASCII letters, labels joined by
// dots) and moves offset past it in the message (not past the places pointers lead to).
std::optional<QByteArray> readName(const uint8_t* data, size_t size, size_t& offset)
{
    QByteArray name;
    size_t at = offset;
    size_t end = 0;
    bool jumped = false;
    int jumps = 0;
    int length = 0;
    for (;;) {
        if (at >= size)
            return std::nullopt;
        const uint8_t label = data[at];
        if (label == 0) {
            if (!jumped)
                end = at + 1;
            break;
        }
        if ((label & 0xC0) == 0xC0) {
            if (at + 1 >= size || ++jumps > maxPointerJumps)
                return std::nullopt;
            const size_t target = size_t(label & 0x3F) << 8 | data[at + 1];
            if (!jumped)
                end = at + 2;
            jumped = true;
            // Only backwards: a pointer forward or to itself cannot be a valid earlier name.
            if (target >= at)
                return std::nullopt;
            at = target;
            continue;
        }
        if ((label & 0xC0) != 0)
            return std::nullopt;
        if (at + 1 + label > size)
            return std::nullopt;
        length += label + 1;
        if (length > maxNameLength)
            return std::nullopt;
        if (!name.isEmpty())
            name += '.';
        for (size_t i = 0; i < label; ++i) {
            char c = char(data[at + 1 + i]);
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
            name += c;
        }
        at += 1 + label;
    }
    offset = end;
    return name;
}

struct Record {
    QByteArray owner;
    uint16_t type;
    uint32_t ttl;
    QByteArray address;
    QByteArray target;
};

} // namespace

std::vector<DnsAddressRecord> parseDnsAnswers(const uint8_t* data, size_t size)
{
    std::vector<DnsAddressRecord> result;
    if (!data || size < headerSize)
        return result;
    const uint16_t flags = read16(data + 2);
    // A response (QR set) with no error (RCODE 0) to a standard query (opcode 0).
    if (!(flags & 0x8000) || (flags & 0x7800) != 0 || (flags & 0x000F) != 0)
        return result;
    const uint16_t questions = read16(data + 4);
    const uint16_t answers = read16(data + 6);
    if (questions != 1 || answers == 0)
        return result;

    size_t offset = headerSize;
    const auto question = readName(data, size, offset);
    if (!question || offset + 4 > size)
        return result;
    offset += 4;

    std::vector<Record> records;
    for (int i = 0; i < answers && i < maxAnswers; ++i) {
        auto owner = readName(data, size, offset);
        if (!owner || offset + 10 > size)
            break;
        const uint16_t type = read16(data + offset);
        const uint16_t klass = read16(data + offset + 2);
        const uint32_t ttl = read32(data + offset + 4);
        const uint16_t length = read16(data + offset + 8);
        offset += 10;
        if (offset + length > size)
            break;
        Record record{std::move(*owner), type, ttl, {}, {}};
        const size_t dataStart = offset;
        offset += length;
        if (klass != classIN)
            continue;
        if (type == typeA && length == 4) {
            record.address = QByteArray(reinterpret_cast<const char*>(data + dataStart), 4);
        } else if (type == typeAAAA && length == 16) {
            record.address = QByteArray(reinterpret_cast<const char*>(data + dataStart), 16);
        } else if (type == typeCNAME) {
            size_t at = dataStart;
            auto target = readName(data, dataStart + length, at);
            if (!target)
                continue;
            record.target = std::move(*target);
        } else {
            continue;
        }
        records.push_back(std::move(record));
    }

    // Follows the alias chain from the question's name; every address record met on the way
    // belongs to the question's name.
    QByteArray current = *question;
    QStringList aliases;
    uint32_t chainTtl = UINT32_MAX;
    const QString questionName = QString::fromUtf8(*question);
    for (int step = 0; step <= maxChain; ++step) {
        const Record* alias = nullptr;
        for (const Record& record : records) {
            if (record.owner != current)
                continue;
            if (!record.address.isEmpty()) {
                result.push_back(DnsAddressRecord{questionName, aliases, record.address,
                                                  std::min(chainTtl, record.ttl)});
            } else if (!alias) {
                alias = &record;
            }
        }
        if (!alias || alias->target == current)
            break;
        chainTtl = std::min(chainTtl, alias->ttl);
        current = alias->target;
        aliases.append(QString::fromUtf8(current));
        if (aliases.size() > maxChain)
            break;
    }
    return result;
}

} // namespace mivo::filter
