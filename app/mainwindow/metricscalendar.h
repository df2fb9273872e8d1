// The calendar of the main window's date arithmetic: days, weeks and clock hours in the user's
// time zone, across clock changes.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace mivo::Metrics {

// The calendar of all date arithmetic of the main window: the time zone, locale and first
// weekday in force when it is first used, kept for the life of the process. Safe to read from any
// thread.
class Calendar final {
public:
    Calendar(const QTimeZone& zone, const QLocale& locale);

    const QTimeZone& timeZone() const { return zone_; }
    // The locale in which dates are written (see dateTextLocale): the language of the texts,
    // with the user's order of day and month and clock.
    const QLocale& locale() const { return locale_; }
    Qt::DayOfWeek firstDayOfWeek() const { return firstDay_; }

    // The instant as a date-time in this calendar's zone.
    QDateTime local(const QDateTime& instant) const;
    QDate date(const QDateTime& instant) const;
    // The first instant of a day (midnight, or the first time that exists when a clock change
    // skips it). A date that never existed in the zone starts with the next date that did.
    QDateTime startOfDay(const QDate& date) const;
    QDateTime startOfDay(const QDateTime& instant) const;
    // Calendar days: the same clock time that many days later (days of 23 or 25 hours included).
    // The start of a day gives the start of the other day, also where a clock change skips
    // midnight on either of them (the day then starts at the first time that exists). A date
    // that never existed gives the start of the next date that did.
    QDateTime addDays(const QDateTime& instant, qint64 days) const;
    // Hours of time (3600 seconds each), as calendars add hours.
    QDateTime addHours(const QDateTime& instant, qint64 hours) const;
    bool isSameDay(const QDateTime& a, const QDateTime& b) const { return date(a) == date(b); }
    // The start of the week (by the first weekday) that holds the instant.
    QDateTime startOfWeek(const QDateTime& instant) const;
    // 1 = Sunday ... 7 = Saturday.
    int weekday(const QDateTime& instant) const;
    // The full or short weekday name of a weekday number (1 = Sunday).
    QString weekdayName(int weekday, QLocale::FormatType format) const;
    // The local clock hour (0 to 23) of an instant in milliseconds since the epoch.
    int hourOfMs(qint64 ms) const;
    // The first moment after `ms` whose minute and second (and millisecond) are 0 on the local
    // clock; on a repeated hour its first occurrence, over a skipped time the next existing one.
    qint64 nextHourBoundaryMs(qint64 ms) const;
    // UTC offset in milliseconds at an instant.
    qint64 offsetMs(qint64 ms) const;
    // The instant (ms since the epoch) at which the local clock shows `wallMs` (the clock reading
    // as milliseconds since 1970-01-01 00:00), when the offset stays the same for a day around
    // it; none near a change of the offset, where a clock time can be skipped or repeated.
    std::optional<qint64> steadyInstantOfLocalMs(qint64 wallMs) const;

private:
    struct OffsetSpan {
        qint64 from; // first instant of a stretch with one UTC offset
        qint64 to;   // first instant after it
        qint64 offset;
    };
    OffsetSpan span(qint64 ms) const;

    QTimeZone zone_;
    QLocale locale_;
    Qt::DayOfWeek firstDay_;
};

// The process's calendar, made on first use from the system's time zone and locale (whose first
// weekday it keeps).
const Calendar& calendar();

} // namespace mivo::Metrics
