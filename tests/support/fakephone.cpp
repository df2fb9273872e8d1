/*
 * Plays the phone's side of the shared state by changing records straight in the cloud service's
 * store. The actions that change state share one path: read() unpacks a record into a State, the
 * action alters some of its fields, and write() puts the whole State back, so fields an action
 * leaves alone keep their earlier values. No state is kept between calls, and each call sees what
 * the store holds at that moment. The "league" record uses the same State layout with other
 * meanings for its fields.
 */
#include "support/fakephone.h"

#include <QLocale>

namespace mivo::test {

namespace {

const QString kZone = QStringLiteral("Mivo");

// A missing field and one of another type both give an empty string, because get_if returns null
// unless the variant holds a QString. The local copy keeps the pointer valid until the text is
// returned.
QString text(const CloudRecord& record, const QString& key)
{
    const auto value = record.fields.value(key);
    const auto* string = std::get_if<QString>(&value);
    return string ? *string : QString();
}

// Falls back to the epoch in UTC, the same date write() stores for an invalid one, so an unset
// date reads back as 1970 and still counts as valid.
QDateTime date(const CloudRecord& record, const QString& key)
{
    const auto value = record.fields.value(key);
    const auto* d = std::get_if<QDateTime>(&value);
    return d ? *d : QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
}

qint64 integer(const CloudRecord& record, const QString& key)
{
    const auto value = record.fields.value(key);
    const auto* i = std::get_if<qint64>(&value);
    return i ? *i : 0;
}

} // namespace

QString FakePhone::monthKey(const QDateTime& date)
{
    // The month is taken in local time: 23:30 UTC on 31 January gives month 02 on a machine one
    // hour ahead of UTC. The C locale keeps the digits the same whatever the user's settings.
    return QLocale::c().toString(date.toLocalTime(), QStringLiteral("yyyy-MM"));
}

FakePhone::State FakePhone::read(const QString& name) const
{
    State state;
    const auto record = service_.record(kZone, name);
    // A missing record gives the defaults with exists false, so an action can start from them and
    // its write() then creates the record.
    if (!record)
        return state;
    state.exists = true;
    state.active = integer(*record, QStringLiteral("active")) == 1;
    state.sessionID = text(*record, QStringLiteral("sessionID"));
    state.startedAt = date(*record, QStringLiteral("startedAt"));
    state.startedBy = text(*record, QStringLiteral("startedBy"));
    state.endedAt = date(*record, QStringLiteral("endedAt"));
    state.endedBy = text(*record, QStringLiteral("endedBy"));
    state.emergencyMonth = text(*record, QStringLiteral("emergencyMonth"));
    state.emergencyUsed = integer(*record, QStringLiteral("emergencyUsed"));
    state.changedBy = text(*record, QStringLiteral("changedBy"));
    return state;
}

// Stores every field except exists, which only read() sets.
void FakePhone::write(const QString& name, const State& state)
{
    CloudRecord record;
    record.recordName = name;
    record.recordType = QStringLiteral("MivoState");
    // The cast stores the flag as the qint64 that integer() looks for; read() takes only the value
    // 1 as active.
    record.fields.insert(QStringLiteral("active"), qint64(state.active ? 1 : 0));
    record.fields.insert(QStringLiteral("sessionID"), state.sessionID);
    record.fields.insert(QStringLiteral("startedAt"), state.startedAt.isValid() ? state.startedAt : QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
    record.fields.insert(QStringLiteral("startedBy"), state.startedBy);
    record.fields.insert(QStringLiteral("endedAt"), state.endedAt.isValid() ? state.endedAt : QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
    record.fields.insert(QStringLiteral("endedBy"), state.endedBy);
    record.fields.insert(QStringLiteral("emergencyMonth"), state.emergencyMonth);
    record.fields.insert(QStringLiteral("emergencyUsed"), state.emergencyUsed);
    record.fields.insert(QStringLiteral("changedBy"), state.changedBy);
    service_.putRecord(kZone, record);
}

void FakePhone::startEverywhere(const QString& id, const QDateTime& startedAt)
{
    startOwn(id, startedAt);
    State mac = read(QStringLiteral("mac"));
    mac.active = true;
    mac.sessionID = id;
    mac.startedAt = startedAt;
    mac.startedBy = QStringLiteral("phone");
    mac.changedBy = QStringLiteral("phone");
    write(QStringLiteral("mac"), mac);
}

// The end date and endedBy of the previous session stay in the record, so only the active flag
// tells that a new session is running.
void FakePhone::startOwn(const QString& id, const QDateTime& startedAt)
{
    State phone = read(QStringLiteral("phone"));
    phone.active = true;
    phone.sessionID = id;
    phone.startedAt = startedAt;
    phone.startedBy = QStringLiteral("phone");
    phone.changedBy = QStringLiteral("phone");
    write(QStringLiteral("phone"), phone);
}

void FakePhone::endEverywhere(const QDateTime& at, const QString& endedBy)
{
    for (const QString& name : {QStringLiteral("mac"), QStringLiteral("phone")}) {
        State state = read(name);
        // A record that is missing or already inactive is skipped, which keeps the details of its
        // earlier end and creates nothing.
        if (!state.active)
            continue;
        state.active = false;
        state.endedAt = at;
        state.endedBy = endedBy;
        state.changedBy = QStringLiteral("phone");
        write(name, state);
    }
}

void FakePhone::useEmergencyEnd(const QDateTime& at)
{
    State state = read(QStringLiteral("state"));
    const QString month = monthKey(at);
    // The stored month must be compared before the next line replaces it. With 2 uses stored for
    // May, another in May gives 3, while one in June starts again at 1.
    state.emergencyUsed = (state.emergencyMonth == month ? state.emergencyUsed : 0) + 1;
    state.emergencyMonth = month;
    state.changedBy = QStringLiteral("phone");
    write(QStringLiteral("state"), state);
}

// The token travels in sessionID, the user id in startedBy and the name in changedBy.
void FakePhone::shareLeague(const QString& token, const QString& userID, const QString& name)
{
    State state = read(QStringLiteral("league"));
    state.active = true;
    state.sessionID = token;
    state.startedBy = userID;
    state.changedBy = name;
    write(QStringLiteral("league"), state);
}

void FakePhone::clearLeague()
{
    // Only the flag and the token are cleared; the user id and name stay. Without a record, this
    // writes an inactive one.
    State state = read(QStringLiteral("league"));
    state.active = false;
    state.sessionID.clear();
    write(QStringLiteral("league"), state);
}

QList<CloudRecord> FakePhone::summaries() const
{
    return service_.records(kZone, QStringLiteral("MivoSession"));
}

} // namespace mivo::test
