// Fuzzes the TLS ClientHello reader: no crash on any bytes, and a name found in a whole stream is
// never contradicted by a prefix of it (a prefix either needs more or finds the same name), so
// that a hello arriving in pieces is decided as the whole one would be.
#include "filter/firstdata.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using mivo::filter::FirstDataName;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Most inputs start as a handshake record so that the reader gets past the first checks.
    QByteArray stream(reinterpret_cast<const char*>(data), qsizetype(size));
    if (size > 0 && data[0] % 2 == 0) {
        stream[0] = 0x16;
        if (stream.size() > 1)
            stream[1] = 0x03;
    }
    const FirstDataName whole = mivo::filter::tlsServerName(stream);
    if (whole.status == FirstDataName::Status::Found) {
        if (whole.host.isEmpty())
            std::abort();
        for (qsizetype cut = 0; cut < stream.size(); cut += 1 + cut / 4) {
            const FirstDataName part = mivo::filter::tlsServerName(stream.left(cut));
            if (part.status == FirstDataName::Status::None)
                std::abort();
            if (part.status == FirstDataName::Status::Found && part.host != whole.host)
                std::abort();
        }
    }
    (void)mivo::filter::firstDataName(stream);
    return 0;
}
