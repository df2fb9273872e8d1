/*
 * Converts the league records to and from JSON, for the service as well as for the files on disk,
 * and supplies the day and week helpers that the outbox and the preview build on. Each record is
 * read through a Reader, which remembers a failure while the remaining keys are still read; the
 * result is checked once at the end. Reading is all or nothing: one bad element deep in a list
 * makes the whole record fail. Optional fields are left out when absent and read back as absent.
 */
#include "leagues/leaguerecords.h"

#include "core/records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace mivo {

namespace {

// Reads the keys of one JSON object; the first required key that is missing or of the wrong type
// marks the whole read as failed.
class Reader {
public:
    // A value that is not an object starts out failed and with no keys, so the reads that follow
    // find nothing and do no harm.
    explicit Reader(const QJsonValue& value) : object_(value.toObject()), ok_(value.isObject()) {}

    // Has to be asked after the last read and before the record is used. Nothing sets it back to
    // true, so one call covers all the reads.
    bool ok() const { return ok_; }

    // An empty string is accepted; only the type is checked.
    QString string(const char* key)
    {
        const QJsonValue value = object_.value(QLatin1String(key));
        if (!value.isString())
            return fail<QString>();
        return value.toString();
    }
    qint64 integer(const char* key)
    {
        const auto number = decodeInt64(object_.value(QLatin1String(key)));
        if (!number)
            return fail<qint64>();
        return *number;
    }
    // Only true and false count; the numbers 0 and 1 fail.
    bool boolean(const char* key)
    {
        const QJsonValue value = object_.value(QLatin1String(key));
        if (!value.isBool())
            return fail<bool>();
        return value.toBool();
    }
    QStringList strings(const char* key)
    {
        const auto list = decodeStringList(object_.value(QLatin1String(key)));
        if (!list)
            return fail<QStringList>();
        return *list;
    }
    // An empty object is a valid, empty map. One value that is not an integer discards the entries
    // read before it.
    QMap<QString, qint64> integerMap(const char* key)
    {
        const QJsonValue value = object_.value(QLatin1String(key));
        if (!value.isObject())
            return fail<QMap<QString, qint64>>();
        QMap<QString, qint64> map;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const auto number = decodeInt64(it.value());
            if (!number)
                return fail<QMap<QString, qint64>>();
            map.insert(it.key(), *number);
        }
        return map;
    }
    // `decode` takes one element and returns an optional. The first element it rejects fails the
    // whole list, so a caller never gets a shortened one.
    template <typename T, typename Decode>
    QList<T> array(const char* key, Decode decode)
    {
        const QJsonValue value = object_.value(QLatin1String(key));
        if (!value.isArray())
            return fail<QList<T>>();
        QList<T> list;
        const QJsonArray array = value.toArray();
        list.reserve(array.size());
        for (const QJsonValue& element : array) {
            std::optional<T> item = decode(element);
            if (!item)
                return fail<QList<T>>();
            list.append(std::move(*item));
        }
        return list;
    }

    // Optional keys: missing or null read as absent, anything else as the required form would.
    template <typename Read>
    auto optional(const char* key, Read read) -> std::optional<decltype(read(key))>
    {
        const QJsonValue value = object_.value(QLatin1String(key));
        // A key that is not there reads as undefined, which is told apart from null only to be
        // treated the same.
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        // `read` calls back into this same Reader, so a value of the wrong type clears ok_. The
        // optional returned then still holds an empty value, which is why ok() must be checked and
        // not just the optional.
        return read(key);
    }

private:
    // Returns an empty value so that reads can stand in a row, or inside a braced initializer,
    // without a test after each.
    template <typename T>
    T fail()
    {
        ok_ = false;
        return T{};
    }

    QJsonObject object_;
    bool ok_;
};

// The element decoder for lists of booleans: Reader::array needs a function that returns an
// optional.
std::optional<bool> readBool(const QJsonValue& value)
{
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

QJsonObject integerMapJson(const QMap<QString, qint64>& map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// Works for element types that a JSON value can be made from; here these are bool and qint64.
template <typename T>
QJsonArray arrayJson(const QList<T>& list)
{
    QJsonArray array;
    for (const T& item : list)
        array.append(item);
    return array;
}

// 5 becomes "05"; a longer number is left as it is.
QString twoDigits(int n)
{
    return QString::number(n).rightJustified(2, QLatin1Char('0'));
}

} // namespace

// These keys are the ones fromJson looks up, so a renamed key has to change in both.
QJsonObject LeagueSummary::toJson() const
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), name},
            {QStringLiteral("code"), code}, {QStringLiteral("members"), members}};
}

std::optional<LeagueSummary> LeagueSummary::fromJson(const QJsonValue& value)
{
    Reader r(value);
    // The braces fill the fields by position and read from left to right. Three of them are
    // strings, so a swapped pair would compile and go unnoticed.
    LeagueSummary summary{r.string("id"), r.string("name"), r.string("code"), r.integer("members")};
    if (!r.ok())
        return std::nullopt;
    return summary;
}

QJsonObject LeagueAccount::toJson() const
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}};
}

// Compact JSON without indentation, which decode reads back.
QByteArray LeagueAccount::encode() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

std::optional<LeagueAccount> LeagueAccount::fromJson(const QJsonValue& value)
{
    Reader r(value);
    LeagueAccount account{r.string("id"), r.string("name")};
    if (!r.ok())
        return std::nullopt;
    return account;
}

// Gives nothing for text that is not JSON as well as for JSON that lacks a field.
std::optional<LeagueAccount> LeagueAccount::decode(const QByteArray& data)
{
    const auto value = parseJson(data);
    if (!value)
        return std::nullopt;
    return fromJson(*value);
}

std::optional<LeagueCreated> LeagueCreated::fromJson(const QJsonValue& value)
{
    Reader r(value);
    // The token stands between id and name, unlike in LeagueAccount; all three are strings, so the
    // order is not checked by the compiler.
    LeagueCreated created{r.string("id"), r.string("token"), r.string("name")};
    if (!r.ok())
        return std::nullopt;
    return created;
}

// For example "u_o-1700000000-session". Name and minutes take no part, so two events of one user
// with the same second and kind have the same identity.
QString LeagueStandings::Event::identity() const
{
    return userId + QLatin1Char('-') + QString::number(at) + QLatin1Char('-') + kind;
}

namespace {

std::optional<LeagueStandings::League> readLeague(const QJsonValue& value)
{
    Reader r(value);
    LeagueStandings::League league{r.string("id"), r.string("name"), r.string("code"),
                                   r.boolean("owner")};
    if (!r.ok())
        return std::nullopt;
    return league;
}

std::optional<LeagueStandings::Day> readDay(const QJsonValue& value)
{
    Reader r(value);
    LeagueStandings::Day day;
    day.day = r.string("day");
    // The lambda hands the key back to the Reader: a missing "final" stays absent, while one that
    // is not a boolean fails the day.
    day.final = r.optional("final", [&](const char* k) { return r.boolean(k); });
    day.topMinutes = r.integer("top_minutes");
    day.winners = r.strings("winners");
    if (!r.ok())
        return std::nullopt;
    return day;
}

std::optional<LeagueStandings::Week> readWeek(const QJsonValue& value)
{
    Reader r(value);
    LeagueStandings::Week week;
    week.start = r.string("start");
    week.end = r.string("end");
    week.goalMinutes = r.integer("goal_minutes");
    week.format = r.optional("format", [&](const char* k) { return r.string(k); });
    // An absent list and an empty one stay different: the first gives no value, the second an
    // empty list. A day that readDay rejects fails the week.
    week.days = r.optional("days", [&](const char* k) {
        return r.array<LeagueStandings::Day>(k, readDay);
    });
    if (!r.ok())
        return std::nullopt;
    return week;
}

std::optional<LeagueStandings::Row> readRow(const QJsonValue& value)
{
    Reader r(value);
    LeagueStandings::Row row;
    row.id = r.string("id");
    row.name = r.string("name");
    row.you = r.boolean("you");
    row.focusedDays = r.integer("focused_days");
    row.minutes = r.integer("minutes");
    row.sessions = r.integer("sessions");
    row.emergencyEnds = r.integer("emergency_ends");
    row.streak = r.integer("streak");
    row.rank = r.integer("rank");
    // The last three fields may be missing, so code that uses a row has to test them before
    // reading them.
    row.daysWon = r.optional("days_won", [&](const char* k) { return r.integer(k); });
    row.won = r.optional("won", [&](const char* k) { return r.array<bool>(k, readBool); });
    // The lengths of "won" and "day_minutes" are not compared with the number of days, so an index
    // into them needs its own range check.
    row.dayMinutes = r.optional("day_minutes", [&](const char* k) {
        return r.array<qint64>(k, [](const QJsonValue& v) { return decodeInt64(v); });
    });
    if (!r.ok())
        return std::nullopt;
    return row;
}

std::optional<LeagueStandings::Event> readEvent(const QJsonValue& value)
{
    Reader r(value);
    LeagueStandings::Event event;
    event.at = r.integer("at");
    event.userId = r.string("user_id");
    event.name = r.optional("name", [&](const char* k) { return r.string(k); });
    event.kind = r.string("kind");
    // Some events have no duration, such as the "joined" one in the preview's feed.
    event.minutes = r.optional("minutes", [&](const char* k) { return r.integer(k); });
    if (!r.ok())
        return std::nullopt;
    return event;
}

// Reads a required object inside another. A missing key arrives as undefined, which a Reader
// treats as a failed read. `ok` is only ever cleared here, so several calls can share one flag,
// and the empty record returned on failure must not be used until that flag is checked.
template <typename Read>
auto readNested(const QJsonValue& parent, const char* key, bool& ok, Read read)
{
    auto item = read(parent.toObject().value(QLatin1String(key)));
    if (!item)
        ok = false;
    return item ? *item : typename decltype(item)::value_type{};
}

} // namespace

QJsonObject LeagueStandings::toJson() const
{
    QJsonObject leagueJson{{QStringLiteral("id"), league.id},
                           {QStringLiteral("name"), league.name},
                           {QStringLiteral("code"), league.code},
                           {QStringLiteral("owner"), league.owner}};
    QJsonObject weekJson{{QStringLiteral("start"), week.start},
                         {QStringLiteral("end"), week.end},
                         {QStringLiteral("goal_minutes"), week.goalMinutes}};
    // Absent optional fields are left out rather than written as null, here and in the days, rows
    // and events below.
    if (week.format)
        weekJson.insert(QStringLiteral("format"), *week.format);
    if (week.days) {
        QJsonArray days;
        for (const Day& day : *week.days) {
            QJsonObject dayJson{{QStringLiteral("day"), day.day},
                                {QStringLiteral("top_minutes"), day.topMinutes},
                                {QStringLiteral("winners"), QJsonArray::fromStringList(day.winners)}};
            if (day.final)
                dayJson.insert(QStringLiteral("final"), *day.final);
            days.append(dayJson);
        }
        weekJson.insert(QStringLiteral("days"), days);
    }
    QJsonArray rows;
    for (const Row& row : standings) {
        QJsonObject rowJson{{QStringLiteral("id"), row.id},
                            {QStringLiteral("name"), row.name},
                            {QStringLiteral("you"), row.you},
                            {QStringLiteral("focused_days"), row.focusedDays},
                            {QStringLiteral("minutes"), row.minutes},
                            {QStringLiteral("sessions"), row.sessions},
                            {QStringLiteral("emergency_ends"), row.emergencyEnds},
                            {QStringLiteral("streak"), row.streak},
                            {QStringLiteral("rank"), row.rank}};
        if (row.daysWon)
            rowJson.insert(QStringLiteral("days_won"), *row.daysWon);
        // An empty list is still written, as [], so it reads back as empty and not as absent.
        if (row.won)
            rowJson.insert(QStringLiteral("won"), arrayJson(*row.won));
        if (row.dayMinutes)
            rowJson.insert(QStringLiteral("day_minutes"), arrayJson(*row.dayMinutes));
        // The array keeps the order of the list, so the standings are written in the order they
        // are held, whatever their ranks say.
        rows.append(rowJson);
    }
    QJsonArray events;
    for (const Event& event : feed) {
        QJsonObject eventJson{{QStringLiteral("at"), event.at},
                              {QStringLiteral("user_id"), event.userId},
                              {QStringLiteral("kind"), event.kind}};
        if (event.name)
            eventJson.insert(QStringLiteral("name"), *event.name);
        if (event.minutes)
            eventJson.insert(QStringLiteral("minutes"), *event.minutes);
        events.append(eventJson);
    }
    return {{QStringLiteral("league"), leagueJson},
            {QStringLiteral("week"), weekJson},
            {QStringLiteral("standings"), rows},
            {QStringLiteral("feed"), events}};
}

std::optional<LeagueStandings> LeagueStandings::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    // Failures are gathered in two places: `ok` for the two nested objects and the Reader for the
    // two lists. Both have to hold before the standings are returned.
    bool ok = true;
    LeagueStandings standings;
    standings.league = readNested(value, "league", ok, readLeague);
    standings.week = readNested(value, "week", ok, readWeek);
    Reader r(value);
    standings.standings = r.array<Row>("standings", readRow);
    standings.feed = r.array<Event>("feed", readEvent);
    if (!ok || !r.ok())
        return std::nullopt;
    return standings;
}

// The same form is the body of an upload and an element of the outbox file. A changed key
// therefore also affects the sessions that already wait on disk, which fromJson must still be able
// to read.
QJsonObject LeagueSession::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("started_at"), startedAt},
                       {QStringLiteral("ended_at"), endedAt},
                       {QStringLiteral("minutes"), minutes},
                       {QStringLiteral("ended_by"), endedBy},
                       {QStringLiteral("start_day"), startDay},
                       {QStringLiteral("by_day"), integerMapJson(byDay)}};
    // A map without entries is written as an empty object, since the test asks only whether there
    // is a map.
    if (byHour)
        object.insert(QStringLiteral("by_hour"), integerMapJson(*byHour));
    if (device)
        object.insert(QStringLiteral("device"), *device);
    return object;
}

std::optional<LeagueSession> LeagueSession::fromJson(const QJsonValue& value)
{
    Reader r(value);
    LeagueSession session;
    session.id = r.string("id");
    session.startedAt = r.integer("started_at");
    session.endedAt = r.integer("ended_at");
    session.minutes = r.integer("minutes");
    session.endedBy = r.string("ended_by");
    session.startDay = r.string("start_day");
    // "by_day" is required but may be empty; "by_hour" and "device" may be missing altogether.
    session.byDay = r.integerMap("by_day");
    session.byHour = r.optional("by_hour", [&](const char* k) { return r.integerMap(k); });
    session.device = r.optional("device", [&](const char* k) { return r.string(k); });
    if (!r.ok())
        return std::nullopt;
    return session;
}

std::optional<QJsonValue> parseJson(const QByteArray& data)
{
    // The document reader only takes objects and arrays at the top; wrapping the data in an array
    // lets it read any value, and anything that is not exactly one value fails to parse.
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray("[") + data + QByteArray("\n]"), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray array = document.array();
    // Empty data becomes an empty array and "1,2" an array of two; both are turned away here,
    // although they parse once wrapped.
    if (array.size() != 1)
        return std::nullopt;
    return array.at(0);
}

// The list's order is kept, and with it the order in which the sessions are sent. An empty list
// gives "[]".
QByteArray encodeSessions(const QList<LeagueSession>& sessions)
{
    QJsonArray array;
    for (const LeagueSession& session : sessions)
        array.append(session.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<LeagueSession>> decodeSessions(const QByteArray& data)
{
    const auto value = parseJson(data);
    if (!value || !value->isArray())
        return std::nullopt;
    QList<LeagueSession> sessions;
    // One element that does not decode gives up the whole list, so the caller can tell damaged
    // data from a list that is really empty.
    for (const QJsonValue& element : value->toArray()) {
        auto session = LeagueSession::fromJson(element);
        if (!session)
            return std::nullopt;
        sessions.append(std::move(*session));
    }
    return sessions;
}

// The day is the one on this computer's clock, so the same instant can give another key in another
// time zone. The parts are put together by hand and padded with zeros, which makes the keys ten
// characters long for years up to 9999 and lets them sort by date.
QString dayKey(const QDateTime& date)
{
    const QDate day = date.toLocalTime().date();
    return QString::number(day.year()).rightJustified(4, QLatin1Char('0')) + QLatin1Char('-') +
           twoDigits(day.month()) + QLatin1Char('-') + twoDigits(day.day());
}

std::optional<QDate> dateFromDayKey(const QString& key)
{
    // The length is tested first, so that the fixed positions read here and below are inside the
    // string.
    if (key.size() != 10 || key[4] != QLatin1Char('-') || key[7] != QLatin1Char('-'))
        return std::nullopt;
    // toInt alone would also take a sign: "2024-+5-01" would pass as May.
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (key[i] < QLatin1Char('0') || key[i] > QLatin1Char('9'))
            return std::nullopt;
    // The form can be right and the date still not exist: "2023-02-29" stops at the test below.
    const QDate date(key.left(4).toInt(), key.mid(5, 2).toInt(), key.mid(8, 2).toInt());
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// The week begins on Monday, in local time. dayOfWeek runs from 1 for Monday to 7 for Sunday, so a
// Thursday goes back 3 days, a Sunday 6 and a Monday none.
QDateTime weekStart(const QDateTime& date)
{
    const QDate day = date.toLocalTime().date();
    const QDate monday = day.addDays(1 - day.dayOfWeek());
    QDateTime start = monday.startOfDay(Qt::LocalTime);
    // startOfDay returns the first moment that exists on that day, which need not be midnight when
    // the clocks change. If it finds none for the Monday, the start of the given day stands in for
    // it.
    if (!start.isValid())
        start = day.startOfDay(Qt::LocalTime);
    return start;
}

} // namespace mivo
