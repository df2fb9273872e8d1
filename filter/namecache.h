#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace mivo::filter {

// Which names the name service gave for an address, as seen in its answers, each kept for the
// lifetime its answer gave it. Bounded: at most maxAddresses addresses with at most
// maxNamesPerAddress names each (the least recently answered go first), so that a flood of
// answers cannot grow it. Thread-safe.
class NameCache {
public:
    struct Limits {
        size_t maxAddresses = 65536;
        int maxNamesPerAddress = 8;
        // A lifetime shorter than this is stretched to it, so that a connection made right after
        // an answer with lifetime 0 still finds its name; a longer one than the maximum is cut.
        double minLifetime = 5;
        double maxLifetime = 24 * 3600;
    };

    NameCache();
    explicit NameCache(Limits limits);

    // address: 4 or 16 bytes; an IPv4 address mapped into IPv6 is kept as its 4 bytes.
    void add(const QByteArray& address, const QString& name, quint32 lifetimeSeconds, double now);
    // The names of address that are still alive at now, the most recently answered first.
    QStringList names(const QByteArray& address, double now) const;

    size_t size() const;
    void clear();

    static QByteArray canonicalAddress(const QByteArray& address);

private:
    struct Name {
        QString name;
        double expires;
    };
    struct Entry {
        std::vector<Name> names;
        uint64_t sequence = 0;
    };
    struct Hash {
        size_t operator()(const QByteArray& key) const noexcept { return qHash(key); }
    };
    void evictOne();
    void compactOrder();

    Limits limits_;
    mutable std::mutex lock_;
    std::unordered_map<QByteArray, Entry, Hash> entries_;
    // Addresses in the order they were last answered, with the sequence number of that answer;
    // an element whose number is no longer its entry's is stale and skipped.
    std::deque<std::pair<QByteArray, uint64_t>> order_;
    uint64_t sequence_ = 0;
};

} // namespace mivo::filter
