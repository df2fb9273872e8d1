#include "core/calendar.h"

#include <QDate>

namespace mivo {

namespace {

constexpr auto kHourKeyPattern = "yyyy-MM-dd HH";

} // namespace

bool isSameMonth(const QDateTime& a, const QDateTime& b)
{
    if (!a.isValid() || !b.isValid())
        return false;
    const QDate first = a.toLocalTime().date();
    const QDate second = b.toLocalTime().date();
    return first.year() == second.year() && first.month() == second.month();
}

QDateTime startOfNextMonth(const QDateTime& date)
{
    if (!date.isValid())
        return {};
    const QDate local = date.toLocalTime().date();
    // startOfDay() gives the first instant that exists, also where a clock change skips midnight.
    return QDate(local.year(), local.month(), 1).addMonths(1).startOfDay(Qt::LocalTime).toUTC();
}

HourKeyFormatter::HourKeyFormatter()
    : locale_(QLocale::system())
{
}

QString HourKeyFormatter::string(const QDateTime& date) const
{
    if (!date.isValid())
        return {};
    return locale_.toString(date.toLocalTime(), QLatin1String(kHourKeyPattern));
}

std::optional<QDateTime> HourKeyFormatter::date(const QString& key) const
{
    const QDateTime local = locale_.toDateTime(key, QLatin1String(kHourKeyPattern));
    if (!local.isValid())
        return std::nullopt;
    return local.toUTC();
}

const HourKeyFormatter& hourKeyFormatter()
{
    static const HourKeyFormatter formatter;
    return formatter;
}

} // namespace mivo
