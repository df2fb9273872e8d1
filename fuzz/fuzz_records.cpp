// Fuzzes the JSON decoders of the local files. Whatever decodes must encode again and decode to
// the same record.
#include "core/records.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

template <typename Record>
void roundTrip(const QByteArray& data)
{
    const std::optional<Record> record = Record::decode(data);
    if (!record)
        return;
    const auto encode = [](const Record& r) -> std::optional<QByteArray> { return r.encode(); };
    const std::optional<QByteArray> again = encode(*record);
    if (!again)
        std::abort();
    const std::optional<Record> second = Record::decode(*again);
    if (!second || !(*second == *record))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    roundTrip<mivo::SessionRecord>(bytes);
    roundTrip<mivo::MivoPrefs>(bytes);
    roundTrip<mivo::KeyPairing>(bytes);
    if (const std::optional<QList<QDateTime>> dates = mivo::decodeDateList(bytes)) {
        const std::optional<QByteArray> again = mivo::encodeDateList(*dates);
        if (!again || mivo::decodeDateList(*again) != dates)
            std::abort();
    }
    return 0;
}
