// The calendar of the main window's date arithmetic: days, weeks and clock hours in the user's
// time zone, across clock changes.
#include "mainwindow/metricscalendar.h"

#include "core/datetext.h"
#include "core/floordiv.h"

#include <limits>

namespace mivo::Metrics {

namespace {

constexpr qint64 kHourMs = 3600 * 1000;
constexpr qint64 kDayMs = 24 * kHourMs;
// The instants of the figures are kept inside this range of milliseconds (see metrics.cpp).
constexpr qint64 kMsLimit = qint64(1) << 60;
// The most dates in a row that a zone ever skipped (one, where it moved across the date line),
// with room to spare.
constexpr int kMostSkippedDays = 2;

} // namespace

Calendar::Calendar(const QTimeZone& zone, const QLocale& locale)
    : zone_(zone.isValid() ? zone : QTimeZone::utc())
    , locale_(dateTextLocale(locale))
    , firstDay_(locale.firstDayOfWeek())
{
}

QDateTime Calendar::local(const QDateTime& instant) const
{
    return instant.toTimeZone(zone_);
}

QDate Calendar::date(const QDateTime& instant) const
{
    return local(instant).date();
}

QDateTime Calendar::startOfDay(const QDate& date) const
{
    // A date that never existed here (the zone moved across the date line and skipped it) has no
    // instants of its own: it starts where the next date that did exist starts.
    for (int skipped = 0; skipped <= kMostSkippedDays && date.isValid(); ++skipped) {
        const QDateTime start = date.addDays(skipped).startOfDay(zone_);
        if (start.isValid())
            return start.toUTC();
    }
    return {};
}

QDateTime Calendar::startOfDay(const QDateTime& instant) const
{
    return startOfDay(date(instant));
}

QDateTime Calendar::addDays(const QDateTime& instant, qint64 days) const
{
    const QDateTime here = local(instant);
    const QDate day = here.date().addDays(days);
    if (!here.isValid() || !day.isValid())
        return {};
    // Days are counted on the calendar date; the clock time is put back on the new date only
    // afterwards, so that a clock change on either day cannot shift the result into another day.
    if (here.time() == QTime(0, 0) || instant == startOfDay(here.date())) {
        const QDateTime midnight(day, QTime(0, 0), zone_);
        if (midnight.isValid() && midnight.date() == day && midnight.time() == QTime(0, 0))
            return midnight.toUTC();
        return startOfDay(day);
    }
    const QDateTime sameTime(day, here.time(), zone_);
    // No clock time exists on a date that never existed: the day after it takes its place.
    if (!sameTime.isValid() && !day.startOfDay(zone_).isValid())
        return startOfDay(day);
    return sameTime.toUTC();
}

QDateTime Calendar::addHours(const QDateTime& instant, qint64 hours) const
{
    return instant.addMSecs(hours * kHourMs);
}

QDateTime Calendar::startOfWeek(const QDateTime& instant) const
{
    const QDate day = date(instant);
    if (!day.isValid())
        return instant;
    const int back = (day.dayOfWeek() - int(firstDay_) + 7) % 7;
    return startOfDay(day.addDays(-back));
}

int Calendar::weekday(const QDateTime& instant) const
{
    return date(instant).dayOfWeek() % 7 + 1;
}

QString Calendar::weekdayName(int weekday, QLocale::FormatType format) const
{
    if (weekday < 1 || weekday > 7)
        return {};
    return weekdayText(weekday == 1 ? 7 : weekday - 1, format, locale_);
}

Calendar::OffsetSpan Calendar::span(qint64 ms) const
{
    // One stretch is remembered per thread, so that readers on several threads never share it.
    thread_local const Calendar* owner = nullptr;
    thread_local OffsetSpan cached{0, 0, 0};
    if (owner == this && cached.from <= ms && ms < cached.to)
        return cached;
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    OffsetSpan span{std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(),
                    qint64(zone_.offsetFromUtc(at)) * 1000};
    if (zone_.hasTransitions()) {
        const QTimeZone::OffsetData previous = zone_.previousTransition(at.addMSecs(1));
        if (previous.atUtc.isValid())
            span.from = previous.atUtc.toMSecsSinceEpoch();
        const QTimeZone::OffsetData next = zone_.nextTransition(at);
        if (next.atUtc.isValid())
            span.to = next.atUtc.toMSecsSinceEpoch();
        // Transition data that does not bracket the instant: keep to the instant itself.
        if (span.from > ms)
            span.from = ms;
        if (span.to <= ms)
            span.to = ms + 1;
    }
    owner = this;
    cached = span;
    return span;
}

qint64 Calendar::offsetMs(qint64 ms) const
{
    return span(ms).offset;
}

std::optional<qint64> Calendar::steadyInstantOfLocalMs(qint64 wallMs) const
{
    constexpr qint64 margin = kDayMs + 2 * kHourMs;
    if (wallMs <= -kMsLimit + margin || wallMs >= kMsLimit - margin)
        return std::nullopt;
    qint64 offset = span(wallMs).offset;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const qint64 instant = wallMs - offset;
        const OffsetSpan around = span(instant);
        if (around.offset == offset) {
            if (around.from > instant - margin || around.to <= instant + margin)
                return std::nullopt;
            return instant;
        }
        offset = around.offset;
    }
    return std::nullopt;
}

int Calendar::hourOfMs(qint64 ms) const
{
    return int(floorMod(floorDiv(ms + offsetMs(ms), kHourMs), 24));
}

qint64 Calendar::nextHourBoundaryMs(qint64 ms) const
{
    for (int guard = 0; guard < 16; ++guard) {
        const OffsetSpan current = span(ms);
        const qint64 candidate = (floorDiv(ms + current.offset, kHourMs) + 1) * kHourMs - current.offset;
        if (candidate < current.to)
            return candidate;
        // The offset changes before the next whole hour: the change itself is the boundary when
        // the clock then shows a whole hour, else look on from there.
        const qint64 change = current.to;
        if (floorMod(change + offsetMs(change), kHourMs) == 0)
            return change;
        ms = change;
    }
    return ms + kHourMs;
}

const Calendar& calendar()
{
    static const Calendar shared(QTimeZone::systemTimeZone(), QLocale::system());
    return shared;
}

} // namespace mivo::Metrics
