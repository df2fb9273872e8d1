#pragma once

#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>

namespace mivo {

// Dates and times as the pages write them. They follow the language of the program's own texts,
// which is English until the texts are translated, so that a sentence never mixes two languages;
// the order of day and month and the 12- or 24-hour clock follow the user's locale where English
// has such a variant ("Thursday, 17 December" and "14:05" for a German user, "Thursday,
// December 17" and "2:05 PM" in the United States).

// The locale of date texts for a user whose locale is `user`: the user's own when its language is
// English; else English for the user's country when Qt has that variant, else British English
// where the user writes the day before the month and American English otherwise (and for the
// "C" locale).
QLocale dateTextLocale(const QLocale& user);
// The same for the default locale (the system's, unless the program set another).
QLocale dateTextLocale();

enum class DateStyle {
    weekday,              // "Thu"
    month,                // "Dec"
    monthDay,             // "Dec 17" / "17 Dec"
    weekdayMonthDay,      // "Thu, Dec 17" / "Thu, 17 Dec"
    fullWeekdayMonthDay,  // "Thursday, Dec 17" / "Thursday, 17 Dec"
    longWeekdayMonthDay,  // "Thursday, December 17" / "Thursday, 17 December"
    longMonthDay,         // "December 17" / "17 December"
};

// A calendar date in one of the styles, in `locale` (the date-text locale unless given).
QString dateText(const QDate& date, DateStyle style, const QLocale& locale = dateTextLocale());
// A clock time in the locale's short format, hours and minutes only: "2:05 PM", "14:05".
QString timeText(const QTime& time, const QLocale& locale = dateTextLocale());
// The hour alone, in the locale's own hour format: "6 AM" on a 12-hour clock, "06" on a 24-hour one.
QString hourText(const QTime& time, const QLocale& locale = dateTextLocale());
// The full or short name of a weekday (1 = Monday ... 7 = Sunday).
QString weekdayText(int dayOfWeek, QLocale::FormatType format, const QLocale& locale = dateTextLocale());

} // namespace mivo
