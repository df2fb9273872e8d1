// Fuzzes the readers of the cloud service's replies: the records reply with its record and error
// entries, an error reply, and the phone's state read from a record. No crash on any body; a
// record that reads writes out and reads back the same.
#include "phonesync/mivocloud.h"
#include "platform/linux/webcloudwire.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the HTTP status the reply came with.
    static const int statuses[] = {200, 400, 401, 403, 404, 409, 412, 421, 429, 500, 503};
    const int status = statuses[data[0] % std::size(statuses)];
    const QByteArray body(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return 0;
    const QJsonObject reply = document.object();

    const mivo::CloudError replyError = mivo::cloudwire::decodeError(reply, status);
    if (replyError.description.size() > 1000)
        std::abort();
    const auto results = mivo::cloudwire::decodeResults(reply, status);
    if (!results)
        return 0;
    for (const auto& [name, result] : *results) {
        const auto* record = std::get_if<mivo::CloudRecord>(&result);
        if (!record)
            continue;
        if (record->recordName != name || record->recordName.isEmpty())
            std::abort();
        const auto again = mivo::cloudwire::decodeRecord(mivo::cloudwire::encodeRecord(*record));
        if (!again || !(*again == *record))
            std::abort();
        const mivo::MivoState state = mivo::MivoCloud::readState(*record);
        mivo::CloudRecord written;
        mivo::MivoCloud::writeState(state, written);
        const mivo::MivoState read = mivo::MivoCloud::readState(written);
        if (!(read == state))
            std::abort();
    }
    return 0;
}
