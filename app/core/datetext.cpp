#include "core/datetext.h"

#include <QHash>
#include <QPair>
#include <QRegularExpression>

namespace mivo {

namespace {

// Whether the locale's short date writes the day before the month.
bool dayBeforeMonth(const QLocale& locale)
{
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    const qsizetype day = format.indexOf(u'd');
    const qsizetype month = format.indexOf(u'M');
    return day >= 0 && month >= 0 && day < month;
}

// The locale's long date pattern without the year: "dddd, MMMM d" in American English.
QString longPattern(const QLocale& locale)
{
    static const QRegularExpression year(QStringLiteral("[,\\s]*y+[\u5E74\uB144.]?"));
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    pattern.remove(year);
    pattern = pattern.trimmed();
    while (pattern.endsWith(u','))
        pattern.chop(1);
    return pattern;
}

QString makePattern(DateStyle style, const QLocale& locale)
{
    static const QRegularExpression weekday(QStringLiteral("d{4}[,\\s]*|[,\\s]*d{4}"));
    QString pattern = longPattern(locale);
    switch (style) {
    case DateStyle::weekday:
        return QStringLiteral("ddd");
    case DateStyle::month:
        return QStringLiteral("MMM");
    case DateStyle::longWeekdayMonthDay:
        return pattern;
    case DateStyle::fullWeekdayMonthDay:
        return pattern.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    case DateStyle::weekdayMonthDay:
        return pattern.replace(QStringLiteral("dddd"), QStringLiteral("ddd")).replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    case DateStyle::monthDay:
        return pattern.remove(weekday).replace(QStringLiteral("MMMM"), QStringLiteral("MMM")).trimmed();
    case DateStyle::longMonthDay:
        pattern = pattern.remove(weekday).trimmed();
        // A locale whose long date names no month by its word writes it the English way.
        return pattern.contains(QLatin1String("MMMM")) && pattern.contains(u'd') ? pattern : QStringLiteral("MMMM d");
    }
    return pattern;
}

// The pattern of a style, worked out once per locale and style (a page writes many dates).
QString patternOf(DateStyle style, const QLocale& locale)
{
    thread_local QHash<QPair<QString, int>, QString> patterns;
    const QPair<QString, int> key{locale.name() + u'|' + locale.bcp47Name(), int(style)};
    auto it = patterns.constFind(key);
    if (it == patterns.constEnd())
        it = patterns.insert(key, makePattern(style, locale));
    return *it;
}

} // namespace

QLocale dateTextLocale(const QLocale& user)
{
    if (user.language() == QLocale::English)
        return user;
    // The "C" locale (no locale set) writes the way the texts were written.
    if (user.language() == QLocale::C)
        return QLocale(QLocale::English, QLocale::UnitedStates);
    if (user.territory() != QLocale::AnyTerritory) {
        const QLocale english(QLocale::English, user.territory());
        if (english.language() == QLocale::English && english.territory() == user.territory())
            return english;
    }
    return dayBeforeMonth(user) ? QLocale(QLocale::English, QLocale::UnitedKingdom)
                                : QLocale(QLocale::English, QLocale::UnitedStates);
}

QLocale dateTextLocale()
{
    return dateTextLocale(QLocale());
}

QString dateText(const QDate& date, DateStyle style, const QLocale& locale)
{
    if (!date.isValid())
        return {};
    return locale.toString(date, patternOf(style, locale));
}

QString timeText(const QTime& time, const QLocale& locale)
{
    if (!time.isValid())
        return {};
    QString format = locale.timeFormat(QLocale::ShortFormat);
    static const QRegularExpression seconds(QStringLiteral("[:.]?s+"));
    format.remove(seconds);
    return locale.toString(time, format.trimmed());
}

QString hourText(const QTime& time, const QLocale& locale)
{
    if (!time.isValid())
        return {};
    const bool twelveHours = locale.timeFormat(QLocale::ShortFormat).contains(u'a', Qt::CaseInsensitive);
    return locale.toString(time, twelveHours ? QStringLiteral("h AP") : QStringLiteral("HH"));
}

QString weekdayText(int dayOfWeek, QLocale::FormatType format, const QLocale& locale)
{
    if (dayOfWeek < 1 || dayOfWeek > 7)
        return {};
    return locale.dayName(dayOfWeek, format);
}

} // namespace mivo
