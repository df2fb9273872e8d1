// Fuzzes the way rows of the history file become league uploads: each line is split as the
// history reader splits it and read as a row. No crash on any row; an upload's minutes per hour
// lie between 1 and 60, its minutes per day are positive, and the outbox file written with the
// uploads reads back the same.
#include "core/history.h"
#include "leagues/leagueoutbox.h"
#include "leagues/leaguerecords.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    // Rows from the start of a fixed week on count; the week itself is not under test.
    static const QDateTime since = QDateTime(QDate(2026, 12, 14), QTime(0, 0), Qt::LocalTime);
    QList<mivo::LeagueSession> sessions;
    for (const QString& line : text.split(u'\n')) {
        const auto session = mivo::leagueSessionFromHistoryRow(mivo::parseCSVLine(line), since);
        if (!session)
            continue;
        if (!session->id.startsWith(QStringLiteral("h-")))
            std::abort();
        for (const qint64 minutes : session->byHour.value_or(QMap<QString, qint64>{})) {
            if (minutes < 1 || minutes > 60)
                std::abort();
        }
        for (const qint64 minutes : session->byDay) {
            if (minutes < 1)
                std::abort();
        }
        sessions.append(*session);
    }
    if (!sessions.isEmpty()) {
        const auto again = mivo::decodeSessions(mivo::encodeSessions(sessions));
        if (!again || *again != sessions)
            std::abort();
    }
    return 0;
}
