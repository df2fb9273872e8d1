// Fuzzes the readers of the league service's replies and of the league files ("league-outbox.json",
// the stored account): no crash on any body, and whatever reads writes out and reads back the same.
#include "leagues/leagueapi.h"
#include "leagues/leaguerecords.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

template <typename Record, typename Reader>
void roundTrip(const QByteArray& body, Reader read)
{
    const auto record = read(body);
    if (!record)
        return;
    const auto again = read(compact(record->toJson()));
    if (!again || !(*again == *record))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)mivo::LeagueAPI::readEmpty(body);
    (void)mivo::LeagueAPI::readCreated(body);
    roundTrip<mivo::LeagueSummary>(body, mivo::LeagueAPI::readSummary);
    roundTrip<mivo::LeagueAccount>(body, mivo::LeagueAPI::readAccount);
    roundTrip<mivo::LeagueAccount>(body, mivo::LeagueAccount::decode);

    if (const auto list = mivo::LeagueAPI::readLeagueList(body)) {
        QJsonArray array;
        for (const mivo::LeagueSummary& summary : *list)
            array.append(summary.toJson());
        const auto again = mivo::LeagueAPI::readLeagueList(compact({{QStringLiteral("leagues"), array}}));
        if (!again || *again != *list)
            std::abort();
    }
    if (const auto standings = mivo::LeagueAPI::readStandings(body); standings && *standings) {
        const auto again = mivo::LeagueAPI::readStandings(compact((*standings)->toJson()));
        if (!again || !*again || !(**again == **standings))
            std::abort();
    }
    if (const auto sessions = mivo::decodeSessions(body)) {
        const auto again = mivo::decodeSessions(mivo::encodeSessions(*sessions));
        if (!again || *again != *sessions)
            std::abort();
    }
    return 0;
}
