#include "filter/namecache.h"

#include <algorithm>

namespace mivo::filter {

namespace {

const QByteArray mappedPrefix("\0\0\0\0\0\0\0\0\0\0\xff\xff", 12);

} // namespace

NameCache::NameCache() : NameCache(Limits{}) {}

NameCache::NameCache(Limits limits) : limits_(limits)
{
    limits_.maxAddresses = std::max<size_t>(1, limits_.maxAddresses);
    limits_.maxNamesPerAddress = std::max(1, limits_.maxNamesPerAddress);
}

QByteArray NameCache::canonicalAddress(const QByteArray& address)
{
    if (address.size() == 16 && address.startsWith(mappedPrefix))
        return address.mid(12);
    return address;
}

void NameCache::add(const QByteArray& address, const QString& name, quint32 lifetimeSeconds,
                    double now)
{
    if ((address.size() != 4 && address.size() != 16) || name.isEmpty())
        return;
    const QByteArray key = canonicalAddress(address);
    const double lifetime =
        std::clamp(double(lifetimeSeconds), limits_.minLifetime, limits_.maxLifetime);
    std::lock_guard guard(lock_);
    auto found = entries_.find(key);
    if (found == entries_.end()) {
        while (entries_.size() >= limits_.maxAddresses)
            evictOne();
        found = entries_.emplace(key, Entry{}).first;
    }
    Entry& entry = found->second;
    std::erase_if(entry.names, [&](const Name& known) {
        return known.name == name || known.expires <= now;
    });
    entry.names.insert(entry.names.begin(), Name{name, now + lifetime});
    if (entry.names.size() > size_t(limits_.maxNamesPerAddress))
        entry.names.resize(size_t(limits_.maxNamesPerAddress));
    entry.sequence = ++sequence_;
    order_.emplace_back(key, entry.sequence);
    if (order_.size() > 2 * limits_.maxAddresses + 64)
        compactOrder();
}

QStringList NameCache::names(const QByteArray& address, double now) const
{
    QStringList result;
    std::lock_guard guard(lock_);
    const auto found = entries_.find(canonicalAddress(address));
    if (found == entries_.end())
        return result;
    for (const Name& known : found->second.names)
        if (known.expires > now)
            result.append(known.name);
    return result;
}

size_t NameCache::size() const
{
    std::lock_guard guard(lock_);
    return entries_.size();
}

void NameCache::clear()
{
    std::lock_guard guard(lock_);
    entries_.clear();
    order_.clear();
}

void NameCache::evictOne()
{
    while (!order_.empty()) {
        const auto [key, sequence] = order_.front();
        order_.pop_front();
        const auto found = entries_.find(key);
        if (found != entries_.end() && found->second.sequence == sequence) {
            entries_.erase(found);
            return;
        }
    }
    // The order lost track (cannot happen while both are kept together); drop anything.
    if (!entries_.empty())
        entries_.erase(entries_.begin());
}

void NameCache::compactOrder()
{
    std::deque<std::pair<QByteArray, uint64_t>> kept;
    for (const auto& element : order_) {
        const auto found = entries_.find(element.first);
        if (found != entries_.end() && found->second.sequence == element.second)
            kept.push_back(element);
    }
    order_.swap(kept);
}

} // namespace mivo::filter
