// The session controller's outward forms: the status file ("status.json") it writes after every
// change, and the texts of its phase, of a key's serial and of a list in the log.
#include "core/sessioncontroller.h"

#include "core/localfiles.h"
#include "platform/clock.h"
#include "platform/filtermanager.h"
#include "platform/usbdevicewatcher.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace mivo {

namespace {

// The time written into "status.json": ISO 8601, UTC, whole seconds, zone "Z".
QString isoText(const QDateTime& date)
{
    // The conversion to UTC has to come first: ISODate writes the suffix of the date's own zone,
    // and only a UTC time gets the "Z". The format also leaves out milliseconds.
    return date.toUTC().toString(Qt::ISODate);
}

// Drops the fraction toward zero, so 59.9 active seconds are reported as 59 and a second shows
// only once it is complete.
qint64 truncatedSeconds(double seconds)
{
    // NaN would pass through the clamp below unchanged, and converting it to an integer is
    // undefined, so NaN and the infinities become 0 here.
    if (!std::isfinite(seconds))
        return 0;
    // The bounds lie just inside the qint64 range (about ±9.22e18), so the cast cannot overflow.
    return static_cast<qint64>(std::trunc(std::clamp(seconds, -9.0e18, 9.0e18)));
}

} // namespace

QString SessionController::rawValue(Phase phase)
{
    switch (phase) {
    case Phase::idle:
        return QStringLiteral("idle");
    case Phase::active:
        return QStringLiteral("active");
    case Phase::ended:
        return QStringLiteral("ended");
    }
    // Reached only when the phase holds a value outside the enumerators; it then reads as idle.
    return QStringLiteral("idle");
}

// The inverse of rawValue. The match is exact and case-sensitive: "active" gives Phase::active,
// while "Active" or an empty text gives nullopt.
std::optional<SessionController::Phase> SessionController::phaseFromRawValue(const QString& text)
{
    if (text == QLatin1String("idle"))
        return Phase::idle;
    if (text == QLatin1String("active"))
        return Phase::active;
    if (text == QLatin1String("ended"))
        return Phase::ended;
    return std::nullopt;
}

QString SessionController::serialTail(const QString& serial)
{
    return QStringLiteral("\u2026") + serial.right(6);
}

QString SessionController::listText(const QStringList& list)
{
    // Each element quoted, with the characters that would break the quoting or the log line
    // escaped.
    QStringList quoted;
    quoted.reserve(list.size());
    for (const QString& item : list) {
        QString escaped;
        escaped.reserve(item.size() + 2);
        for (const QChar c : item) {
            switch (c.unicode()) {
            case '"':
                escaped += QStringLiteral("\\\"");
                break;
            // The backslash is escaped too, so that a backslash followed by the letter n in an
            // item stays distinct from a real line break.
            case '\\':
                escaped += QStringLiteral("\\\\");
                break;
            case '\n':
                escaped += QStringLiteral("\\n");
                break;
            case '\r':
                escaped += QStringLiteral("\\r");
                break;
            case '\t':
                escaped += QStringLiteral("\\t");
                break;
            default:
                escaped += c;
            }
        }
        quoted << QLatin1Char('"') + escaped + QLatin1Char('"');
    }
    // An empty list gives "[]", and a single empty item gives [""], so the two can be told apart.
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Compares against the state remembered by the last publish, so repeated calls with an unchanged
// filter neither rewrite the file nor call onChange.
void SessionController::publishFilterState()
{
    if (filter_->stateText() != publishedFilterState_)
        publish();
}

void SessionController::publish()
{
    QJsonObject status;
    status.insert(QStringLiteral("phase"), rawValue(phase_));
    status.insert(QStringLiteral("keyPresent"), pairedKeyPresent());
    // Remembered before onChange runs, so a listener that calls publishFilterState finds nothing
    // new and does not start another publish, as long as the filter's state stays the same.
    publishedFilterState_ = filter_->stateText();
    status.insert(QStringLiteral("filter"), publishedFilterState_);
    status.insert(QStringLiteral("pairedKey"),
                  pairedSerial_ ? serialTail(*pairedSerial_) : QStringLiteral("none"));
    status.insert(QStringLiteral("pairingMode"), pairingMode);
    // Counts distinct serials, not entries: two entries with the same serial add one. With no
    // paired key, every present serial counts as another key.
    QSet<QString> others;
    for (const auto& entry : key_->present()) {
        if (!pairedSerial_ || entry.second != *pairedSerial_)
            others.insert(entry.second);
    }
    status.insert(QStringLiteral("otherKeysPresent"), static_cast<qint64>(others.size()));

    // Without a running session the "session" object is left out altogether, so its presence tells
    // a reader that one is held.
    if (current_) {
        const SessionRecord& record = *current_;
        QJsonObject session;
        session.insert(QStringLiteral("id"), record.id);
        session.insert(QStringLiteral("test"), record.test);
        session.insert(QStringLiteral("sites"), QJsonArray::fromStringList(record.sites));
        session.insert(QStringLiteral("apps"), QJsonArray::fromStringList(record.apps));
        session.insert(QStringLiteral("domains"), static_cast<qint64>(record.domains.size()));
        session.insert(QStringLiteral("startedAt"), isoText(record.startedAt));
        session.insert(QStringLiteral("safetyEndsAt"), isoText(record.endsAt));
        session.insert(QStringLiteral("quitApps"), QJsonArray::fromStringList(record.quitApps));
        session.insert(QStringLiteral("activeSeconds"), truncatedSeconds(record.activeSecondsOrZero()));
        session.insert(QStringLiteral("counting"), counting_);
        session.insert(QStringLiteral("temptations"), record.temptationCount());
        status.insert(QStringLiteral("session"), session);
    }
    status.insert(QStringLiteral("updated"), isoText(now()));

    // QJsonObject keeps its keys sorted, so the indented form is pretty-printed with sorted keys.
    writeDataFileAtomically(QStringLiteral("status.json"),
                            QJsonDocument(status).toJson(QJsonDocument::Indented));

    // Called last, when the file write has been attempted and the remembered filter state is
    // current. A listener must not call publish unconditionally, because the call is synchronous
    // and would recurse without end.
    if (onChange)
        onChange();
}

} // namespace mivo
