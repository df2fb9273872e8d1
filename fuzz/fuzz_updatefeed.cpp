// Fuzzes the update feed reader: no crash on any feed, a feed either fails or gives a message,
// and a newer version is only ever reported when it is newer than the installed one.
#include "platform/linux/feedupdater.h"

#include <QByteArray>
#include <QVersionNumber>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The installed version comes first, up to the first line feed; the feed follows.
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = input.indexOf('\n');
    const QString installed = split < 0 ? QStringLiteral("1.4.0") : QString::fromUtf8(input.left(split));
    const QByteArray feed = split < 0 ? input : input.mid(split + 1);

    const mivo::FeedCheckResult result = mivo::evaluateFeed(feed, installed);
    if (result.error.has_value() == !result.message.isEmpty())
        std::abort();
    if (result.newerVersion) {
        const QVersionNumber offered = QVersionNumber::fromString(*result.newerVersion);
        if (offered.isNull() || QVersionNumber::compare(offered, QVersionNumber::fromString(installed)) <= 0)
            std::abort();
    }
    return 0;
}
