// Fuzzes the DNS answer reader with arbitrary messages and feeds what it reads into a small name
// cache: every record must be well formed, and the cache must stay within its bounds.
#include "filter/dnsanswers.h"
#include "filter/namecache.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static mivo::filter::NameCache cache(mivo::filter::NameCache::Limits{64, 4, 5, 86400});
    static double now = 1'780'000'000.0;
    now += 1;
    const auto records = mivo::filter::parseDnsAnswers(data, size);
    for (const auto& record : records) {
        if (record.address.size() != 4 && record.address.size() != 16)
            std::abort();
        if (record.name.isEmpty() && size < 13)
            std::abort();
        // A name is at most 255 bytes on the wire, so never longer than that in characters.
        if (record.name.size() > 255)
            std::abort();
        cache.add(record.address, record.name, record.ttl, now);
        if (!cache.names(record.address, now).contains(record.name) && !record.name.isEmpty())
            std::abort();
        if (cache.names(record.address, now).size() > 4)
            std::abort();
    }
    if (cache.size() > 64)
        std::abort();
    return 0;
}
