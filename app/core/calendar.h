#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>

namespace mivo {

// Whether two instants fall in the same calendar month in the local time zone.
bool isSameMonth(const QDateTime& a, const QDateTime& b);

// The first instant (local midnight) of the month after the one that contains the date, as a
// UTC instant.
QDateTime startOfNextMonth(const QDateTime& date);

// Formats and parses the hour keys of SessionRecord::activeByHour ("yyyy-MM-dd HH") with the
// user's locale and local time zone, as captured on first use.
class HourKeyFormatter final {
public:
    HourKeyFormatter();
    // The key of the local clock hour that contains the instant.
    QString string(const QDateTime& date) const;
    // The start of the local hour a key names (UTC instant); none for a text that is not a key.
    std::optional<QDateTime> date(const QString& key) const;

private:
    QLocale locale_;
};

// The one shared formatter, created on first use; main thread only.
const HourKeyFormatter& hourKeyFormatter();

} // namespace mivo
