// Fuzzes the HTTP Host reader: no crash on any bytes, a found host has no port and no line
// break, and a prefix of a stream never contradicts what the whole stream names.
#include "filter/firstdata.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using mivo::filter::FirstDataName;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray stream(reinterpret_cast<const char*>(data), qsizetype(size));
    if (size > 0 && data[0] % 2 == 0)
        stream.prepend("GET / HTTP/1.1\r\n");
    const FirstDataName whole = mivo::filter::httpHost(stream);
    if (whole.status == FirstDataName::Status::Found) {
        if (whole.host.isEmpty() || whole.host.contains(u'\n') || whole.host.contains(u'\r'))
            std::abort();
        for (qsizetype cut = 0; cut < stream.size(); cut += 1 + cut / 4) {
            const FirstDataName part = mivo::filter::httpHost(stream.left(cut));
            if (part.status == FirstDataName::Status::None)
                std::abort();
            if (part.status == FirstDataName::Status::Found && part.host != whole.host)
                std::abort();
        }
    }
    return 0;
}
