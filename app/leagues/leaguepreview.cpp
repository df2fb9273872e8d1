/*
 * Builds an invented account, its leagues and a week of standings from a fixed table and a given
 * moment. previewStandings blanks the days still to come, finds the winners of each day, totals
 * the members' rows from these and only then ranks them. makePreviewModel hands the result to a
 * preview model. The pieces are tied together by repeated ids and names, which have to be changed
 * in step.
 */
#include "leagues/leaguepreview.h"

#include "leagues/leaguemodel.h"
#include "platform/clock.h"

#include <algorithm>
#include <array>

namespace mivo {

namespace {

// `minutes` holds one number per weekday, Monday first, as weekStart begins the week on Monday.
struct SampleMember {
    const char* id;
    const char* name;
    bool you;
    std::array<qint64, 7> minutes;
    qint64 emergencyEnds;
};

// Nobody has minutes on the last two days, so the weekend has no winner.
constexpr std::array<SampleMember, 5> kMembers{{
    {"u_o", "Orvik", false, {120, 30, 95, 140, 58, 0, 0}, 0},
    {"u_me", "Dovi", true, {60, 135, 40, 150, 72, 0, 0}, 0},
    {"u_t", "Telmaro", false, {10, 0, 110, 45, 31, 0, 0}, 1},
    {"u_n", "Nuvi", false, {45, 50, 0, 90, 12, 0, 0}, 0},
    {"u_v", "Vask", false, {0, 20, 0, 0, 0, 0, 0}, 0},
}};

} // namespace

// The id is that of the table's member marked `you`.
LeagueAccount previewAccount()
{
    return {QStringLiteral("u_me"), QStringLiteral("Dovi")};
}

// "l_1" is the league that previewStandings describes and makePreviewModel passes along with it;
// its 5 members are the table's rows.
QList<LeagueSummary> previewLeagues()
{
    return {{QStringLiteral("l_1"), QStringLiteral("Tarsel crew"), QStringLiteral("R3VT-B6NJ"), 5},
            {QStringLiteral("l_2"), QStringLiteral("Family"), QStringLiteral("C6JN-8PLV"), 3}};
}

LeagueStandings previewStandings(const QDateTime& now)
{
    const qint64 nowSeconds = now.toSecsSinceEpoch();
    const QDateTime start = weekStart(now);
    const qint64 startSeconds = start.toSecsSinceEpoch();
    // Whole days since the week began: Thursday noon is 3.5 days in and gives 3. The clamp keeps
    // the index inside the table when a clock change makes the week longer than 7 times 86400
    // seconds.
    const int today = int(std::clamp<qint64>((nowSeconds - startSeconds) / 86400, 0, 6));
    auto keyAt = [&](qint64 offset) { return dayKey(QDateTime::fromSecsSinceEpoch(startSeconds + offset)); };

    // Minutes that count: none after today.
    std::array<std::array<qint64, 7>, kMembers.size()> counted{};
    for (size_t m = 0; m < kMembers.size(); ++m)
        for (int i = 0; i < 7; ++i)
            counted[m][i] = i <= today ? kMembers[m].minutes[i] : 0;

    LeagueStandings standings;
    standings.league = {QStringLiteral("l_1"), QStringLiteral("Tarsel crew"), QStringLiteral("R3VT-B6NJ"), true};
    standings.week.start = keyAt(3600);
    // 522000 is 6 * 86400 + 3600, one hour into the last day.
    standings.week.end = keyAt(522000);
    standings.week.goalMinutes = 60;
    standings.week.format = QStringLiteral("best_of_7");
    QList<LeagueStandings::Day> days;
    std::array<QStringList, 7> winners;
    for (int i = 0; i < 7; ++i) {
        qint64 top = 0;
        for (size_t m = 0; m < kMembers.size(); ++m)
            top = std::max(top, counted[m][i]);
        // Without this test everyone would win a day on which all have 0. Members who tie at the
        // top all win.
        if (top > 0) {
            for (size_t m = 0; m < kMembers.size(); ++m)
                if (counted[m][i] == top)
                    winners[i].append(QString::fromLatin1(kMembers[m].id));
        }
        LeagueStandings::Day day;
        // The extra hour keeps the key on the right day when a clock change has shifted midnight
        // by an hour.
        day.day = keyAt(qint64(i) * 86400 + 3600);
        day.final = i < today;
        day.topMinutes = top;
        day.winners = i <= today ? winners[i] : QStringList();
        days.append(day);
    }
    standings.week.days = days;

    struct Built {
        size_t member;
        LeagueStandings::Row row;
    };
    std::vector<Built> built;
    for (size_t m = 0; m < kMembers.size(); ++m) {
        const SampleMember& member = kMembers[m];
        LeagueStandings::Row row;
        row.id = QString::fromLatin1(member.id);
        row.name = QString::fromLatin1(member.name);
        row.you = member.you;
        QList<bool> won;
        QList<qint64> dayMinutes;
        qint64 daysWon = 0;
        for (int i = 0; i < 7; ++i) {
            // Today's leaders are listed in the day's winners but earn no won day yet, since today
            // is not final.
            const bool w = i < today && winners[i].contains(row.id);
            won.append(w);
            daysWon += w ? 1 : 0;
            dayMinutes.append(counted[m][i]);
            row.minutes += counted[m][i];
            // 60 is the same goal as week.goalMinutes above and has to follow it.
            row.focusedDays += counted[m][i] >= 60 ? 1 : 0;
            row.sessions += counted[m][i] > 0 ? 1 : 0;
        }
        row.emergencyEnds = member.emergencyEnds;
        row.streak = 0;
        row.daysWon = daysWon;
        row.won = won;
        row.dayMinutes = dayMinutes;
        built.push_back({m, row});
    }
    // On Thursday "u_o" and "u_me" both have one day won and 385 minutes; the stable sort then
    // keeps the table's order, so "u_o" comes first.
    std::stable_sort(built.begin(), built.end(), [](const Built& a, const Built& b) {
        // daysWon is optional in a row; it can be read unchecked here because the loop above sets
        // it for each one.
        if (*a.row.daysWon != *b.row.daysWon)
            return *a.row.daysWon > *b.row.daysWon;
        return a.row.minutes > b.row.minutes;
    });
    // Ranks follow the sorted position from 1, so equal rows still get different ranks.
    for (size_t i = 0; i < built.size(); ++i) {
        built[i].row.rank = qint64(i) + 1;
        standings.standings.append(built[i].row);
    }

    auto event = [&](qint64 ago, const char* user, const char* name, const char* kind, std::optional<qint64> minutes) {
        LeagueStandings::Event e;
        e.at = nowSeconds - ago;
        e.userId = QString::fromLatin1(user);
        e.name = QString::fromLatin1(name);
        e.kind = QString::fromLatin1(kind);
        e.minutes = minutes;
        return e;
    };
    // Newest first: 40 minutes, 3 hours, 20 hours and 30 hours ago. Early in the week the older
    // ones fall before its start.
    standings.feed = {event(2400, "u_o", "Orvik", "session", 134),
                      event(10800, "u_t", "Telmaro", "emergency_end", 22),
                      event(72000, "u_me", "Dovi", "session", 95),
                      event(108000, "u_v", "Vask", "joined", std::nullopt)};
    return standings;
}

LeagueModel* makePreviewModel(bool withLeague, const std::optional<QString>& pendingCode, const QDateTime& now,
                              QObject* parent)
{
    auto* model = new LeagueModel(true, parent);
    // Set before the early return, so a model without a league carries the code too.
    model->setPendingCode(pendingCode);
    if (!withLeague)
        return model;
    // Whole seconds, as the service's times are.
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch());
    model->setPreviewState(previewAccount(), previewLeagues(), QStringLiteral("l_1"), previewStandings(moment), now);
    return model;
}

LeagueModel* LeagueModel::previewModel(bool withLeague, const std::optional<QString>& pendingCode, QObject* parent)
{
    return makePreviewModel(withLeague, pendingCode, mivo::now(), parent);
}

} // namespace mivo
