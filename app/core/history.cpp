#include "core/history.h"

#include "core/localfiles.h"
#include "platform/datadirectory.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace mivo {

namespace {

const QString kHistoryFile = QStringLiteral("sessions.csv");
constexpr auto kRowDatePattern = "yyyy-MM-dd HH:mm:ss";

// Ordinary text order: code points of the canonically composed forms.
bool textLess(const QString& a, const QString& b)
{
    const QList<uint> first = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> second = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(first.begin(), first.end(), second.begin(), second.end());
}

QString quoted(const QString& text)
{
    QString inner = text;
    inner.replace(u'"', QStringLiteral("\"\""));
    return u'"' + inner + u'"';
}

// The reader splits rows at line feeds before it looks at quotes, so a line break inside a cell
// (an application name, say) would tear the row in two; it is written as a space instead.
QString oneLine(QString text)
{
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

QString rowDateText(const QLocale& locale, const QDateTime& date)
{
    if (!date.isValid())
        return {};
    return locale.toString(date.toLocalTime(), QLatin1String(kRowDatePattern));
}

// Whole minutes of a number of seconds, cut toward zero and kept inside the 64-bit range.
qint64 wholeMinutes(double seconds)
{
    const double minutes = std::trunc(seconds / 60.0);
    if (minutes >= 9223372036854775808.0)
        return std::numeric_limits<qint64>::max();
    if (minutes < -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(minutes);
}

} // namespace

qint64 roundHalfAwayFromZero(double value)
{
    if (std::isnan(value))
        return 0;
    const double rounded = std::round(value);  // halves go away from zero
    if (rounded >= 9223372036854775808.0)
        return std::numeric_limits<qint64>::max();
    if (rounded < -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(rounded);
}

QString historyHeader()
{
    return QStringLiteral("started,ended,minutes,ended_by,sites,apps,wall_min,temptations,hourly,tempted");
}

QString historyDateText(const QDateTime& date)
{
    return rowDateText(QLocale::system(), date);
}

QString hourlyCell(const std::optional<QMap<QString, double>>& activeByHour)
{
    if (!activeByHour || activeByHour->isEmpty())
        return {};
    std::vector<std::pair<QString, double>> entries;
    entries.reserve(activeByHour->size());
    for (auto it = activeByHour->cbegin(); it != activeByHour->cend(); ++it)
        entries.emplace_back(it.key(), it.value());
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return textLess(a.first, b.first); });
    QStringList parts;
    parts.reserve(qsizetype(entries.size()));
    for (const auto& [key, seconds] : entries)
        parts.append(key + u'=' + QString::number(roundHalfAwayFromZero(seconds)));
    return parts.join(u';');
}

QString temptedCell(const std::optional<QList<Temptation>>& temptations,
                    const QMap<QString, qint64>& unlisted)
{
    if ((!temptations || temptations->isEmpty()) && unlisted.isEmpty())
        return {};
    // Names that differ only in how their accents are encoded count as one name, written the way
    // it first appeared.
    struct Count {
        QString name;
        qint64 count = 0;
    };
    std::vector<Count> counts;
    QHash<QString, std::size_t> index;
    const auto add = [&](const QString& name, qint64 count) {
        const QString key = name.normalized(QString::NormalizationForm_C);
        const auto found = index.constFind(key);
        if (found == index.constEnd()) {
            index.insert(key, counts.size());
            counts.push_back(Count{name, count});
        } else {
            counts[*found].count += count;
        }
    };
    for (const Temptation& temptation : temptations.value_or(QList<Temptation>{}))
        add(temptation.what, 1);
    for (auto it = unlisted.cbegin(); it != unlisted.cend(); ++it) {
        if (it.value() > 0)
            add(it.key(), it.value());
    }
    std::stable_sort(counts.begin(), counts.end(), [](const Count& a, const Count& b) {
        if (a.count != b.count)
            return a.count > b.count;
        return textLess(a.name, b.name);
    });
    QStringList parts;
    parts.reserve(qsizetype(counts.size()));
    for (const Count& entry : counts) {
        QString name = entry.name;
        name.replace(u';', u',');
        name.replace(u'=', u'-');
        parts.append(name + u'=' + QString::number(entry.count));
    }
    return parts.join(u';');
}

QStringList historyCells(const SessionRecord& record, const QDateTime& endedAt,
                         const QString& reason)
{
    const QLocale locale = QLocale::system();
    const double wallSeconds = (record.startedAt.isValid() && endedAt.isValid())
        ? double(record.startedAt.msecsTo(endedAt)) / 1000.0
        : 0.0;
    return {
        rowDateText(locale, record.startedAt),
        rowDateText(locale, endedAt),
        QString::number(roundHalfAwayFromZero(record.activeSecondsOrZero() / 60.0)),
        reason,
        record.sites.join(u' '),
        record.apps.join(QStringLiteral("; ")),
        QString::number(roundHalfAwayFromZero(wallSeconds / 60.0)),
        QString::number(record.temptationCount()),
        hourlyCell(record.activeByHour),
        temptedCell(record.temptations, record.unlistedTemptationsByName()),
    };
}

std::optional<QStringList> lastHistoryRow()
{
    QFile file(dataFilePath(kHistoryFile));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A row is far shorter than this; only the end of the file is read.
    constexpr qint64 kTail = 64 * 1024;
    const qint64 size = file.size();
    const qint64 from = std::max<qint64>(0, size - kTail);
    if (!file.seek(from))
        return std::nullopt;
    const QByteArray tail = file.read(kTail);
    if (file.error() != QFileDevice::NoError || !tail.endsWith('\n'))
        return std::nullopt;  // empty, or the last row was cut off while it was written
    const qsizetype previous = tail.lastIndexOf('\n', tail.size() - 2);
    if (previous < 0)
        return std::nullopt;  // the header alone, or a line longer than the tail
    QByteArray line = tail.mid(previous + 1, tail.size() - previous - 2);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(line);
    if (decoder.hasError() || text.isEmpty())
        return std::nullopt;
    return parseCSVLine(text);
}

bool isHistoryRowOf(const QStringList& row, const SessionRecord& record)
{
    if (record.test || row.size() != 10)
        return false;
    const QStringList cells = historyCells(record, record.startedAt, QString());
    return row.at(0) == cells.at(0) && row.at(4) == oneLine(cells.at(4))
           && row.at(5) == oneLine(cells.at(5));
}

void appendHistory(const SessionRecord& record, const QDateTime& endedAt, const QString& reason)
{
    if (record.test)
        return;
    // An end that was cut off after its row was written (the program was killed before the
    // session file went) ends again at the next launch: its row is not written twice.
    if (const std::optional<QStringList> last = lastHistoryRow(); last && isHistoryRowOf(*last, record))
        return;
    const QStringList cells = historyCells(record, endedAt, reason);
    // Cells 5, 6, 9 and 10 are always quoted; the others never hold a comma or a quote.
    QStringList written;
    written.reserve(cells.size());
    for (qsizetype i = 0; i < cells.size(); ++i) {
        const QString cell = oneLine(cells.at(i));
        const bool quote = i == 4 || i == 5 || i == 8 || i == 9;
        written.append(quote ? quoted(cell) : cell);
    }
    QByteArray row = (written.join(u',') + u'\n').toUtf8();

    const QString path = dataFilePath(kHistoryFile);
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        QSaveFile header(path);
        if (header.open(QIODevice::WriteOnly)) {
            header.write((historyHeader() + u'\n').toUtf8());
            header.commit();
        }
    }
    // Only an existing file is appended to: a row written without the header would later be
    // taken for the header and lost.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly))
        return;
    // A row cut off by a crash keeps its own line, so that this one is not joined to it.
    if (const qint64 size = file.size(); size > 0) {
        QFile last(path);
        if (last.open(QIODevice::ReadOnly) && last.seek(size - 1) && last.read(1) != "\n")
            row.prepend('\n');
    }
    file.write(row);
    file.close();
}

QList<QStringList> readHistory()
{
    const QString path = dataFilePath(kHistoryFile);
    QFile file(path);
    if (!file.exists())
        return {};
    const QString consequence = QStringLiteral("showing no history");
    if (!file.open(QIODevice::ReadOnly)) {
        reportDamagedDataFile(kHistoryFile, file.errorString(), consequence);
        return {};
    }
    const QByteArray data = file.read(kMaxHistoryBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        reportDamagedDataFile(kHistoryFile, file.errorString(), consequence);
        return {};
    }
    if (data.size() > kMaxHistoryBytes) {
        reportDamagedDataFile(kHistoryFile,
                              QStringLiteral("larger than %1 MB").arg(kMaxHistoryBytes / (1024 * 1024)),
                              consequence);
        return {};
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(data);
    if (decoder.hasError()) {
        reportDamagedDataFile(kHistoryFile, QStringLiteral("not UTF-8 text"), consequence);
        return {};
    }

    // Lines end at a line feed, except that a carriage return and line feed together are one
    // character that does not end a line. Empty pieces are dropped.
    QList<QStringList> rows;
    bool header = true;
    qsizetype start = 0;
    const auto take = [&](qsizetype end) {
        if (end > start) {
            if (header)
                header = false;
            else
                rows.append(parseCSVLine(text.mid(start, end - start)));
        }
        start = end + 1;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'\n' && !(i > 0 && text.at(i - 1) == u'\r'))
            take(i);
    }
    take(text.size());
    return rows;
}

QStringList parseCSVLine(const QString& line)
{
    QStringList cells;
    QString cell;
    bool inQuotes = false;
    const qsizetype size = line.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = line.at(i);
        if (inQuotes) {
            if (c == u'"') {
                if (i + 1 < size && line.at(i + 1) == u'"') {
                    cell.append(u'"');
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                cell.append(c);
            }
        } else if (c == u'"') {
            inQuotes = true;
        } else if (c == u',') {
            cells.append(cell);
            cell.clear();
        } else {
            cell.append(c);
        }
    }
    cells.append(cell);
    return cells;
}

QString durationText(double seconds)
{
    if (!std::isfinite(seconds))
        return QStringLiteral("under a minute");
    const qint64 minutes = wholeMinutes(seconds);
    if (minutes < 1)
        return QStringLiteral("under a minute");
    if (minutes < 60)
        return QString::number(minutes) + QStringLiteral(" min");
    if (minutes % 60 == 0)
        return QString::number(minutes / 60) + QStringLiteral(" h");
    return QString::number(minutes / 60) + QStringLiteral(" h ") + QString::number(minutes % 60)
        + QStringLiteral(" min");
}

} // namespace mivo
