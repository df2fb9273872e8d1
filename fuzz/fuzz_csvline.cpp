// Fuzzes the history line parser: it must accept any text, give one more cell than there are
// commas outside quotes, and give back the same cells after they are quoted and joined again.
#include "core/history.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList cells = mivo::parseCSVLine(line);

    qsizetype separators = 0;
    bool inQuotes = false;
    for (const QChar c : line) {
        if (c == u'"')
            inQuotes = !inQuotes;
        else if (c == u',' && !inQuotes)
            ++separators;
    }
    if (cells.size() != separators + 1)
        std::abort();

    QStringList quoted;
    for (QString cell : cells)
        quoted.append(u'"' + cell.replace(u'"', QStringLiteral("\"\"")) + u'"');
    if (mivo::parseCSVLine(quoted.join(u',')) != cells)
        std::abort();

    (void)mivo::durationText(size * 37.5 - 1000.0);
    return 0;
}
