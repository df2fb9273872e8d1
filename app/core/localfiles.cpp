#include "core/localfiles.h"

#include "core/applog.h"
#include "core/calendar.h"
#include "platform/clock.h"
#include "platform/datadirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>

#include <cmath>

namespace mivo {

namespace {

const QString kPrefsFile = QStringLiteral("prefs.json");
const QString kSessionFile = QStringLiteral("session.json");
const QString kPairedKeyFile = QStringLiteral("paired-key.json");
const QString kEmergencyEndsFile = QStringLiteral("emergency-ends.json");
const QString kKeyDisabledMarker = QStringLiteral("key-disabled");

// What a read of a file found: its content, or why there is none (empty when it is missing).
struct FileRead {
    std::optional<QByteArray> data;
    QString problem;
};

FileRead readFileWithin(const QString& path, qint64 limit)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    if (info.isDir())
        return {std::nullopt, QStringLiteral("it is a folder")};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, file.errorString()};
    // One byte past the limit tells a file that is too large from one that just fits.
    QByteArray data = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError)
        return {std::nullopt, file.errorString()};
    if (data.size() > limit)
        return {std::nullopt, QStringLiteral("larger than %1 MB").arg(limit / (1024 * 1024))};
    return {std::move(data), {}};
}

std::optional<QByteArray> readFile(const QString& path)
{
    return readFileWithin(path, kMaxDataFileBytes).data;
}

// Why a file's content does not decode: the JSON error, or that the JSON is not what it should be.
QString decodeProblem(const QByteArray& data)
{
    QJsonParseError error;
    QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("not JSON: %1 at byte %2").arg(error.errorString()).arg(error.offset);
    return QStringLiteral("not the expected content");
}

// Reads a JSON data file for a decoder. A file that cannot be read, is too large or does not
// decode is set aside with the consequence logged; a missing one is no data, silently.
template <typename Decoded, typename Decode>
std::optional<Decoded> readDecoded(const QString& fileName, const QString& consequence, Decode decode)
{
    const FileRead read = readFileWithin(dataFilePath(fileName), kMaxDataFileBytes);
    if (!read.data) {
        if (!read.problem.isEmpty())
            setAsideDamagedDataFile(fileName, read.problem, consequence);
        return std::nullopt;
    }
    std::optional<Decoded> decoded = decode(*read.data);
    if (!decoded)
        setAsideDamagedDataFile(fileName, decodeProblem(*read.data), consequence);
    return decoded;
}

// A damaged file and its problem, told apart from the same file changed since.
QString damageKey(const QString& fileName, const QString& problem)
{
    const QFileInfo info(dataFilePath(fileName));
    return fileName + QLatin1Char('\n') + problem + QLatin1Char('\n') + QString::number(info.size())
           + QLatin1Char('\n') + QString::number(info.lastModified().toMSecsSinceEpoch());
}

// The emergency ends as last read or written, with the count of one month, so that the status
// refresh of every tick neither reads nor decodes the file again. The file's size and times tell
// when someone else changed it.
struct EmergencyEndsCache {
    bool valid = false;
    bool exists = false;
    qint64 size = 0;
    QDateTime modified;
    QDateTime changed;
    QList<QDateTime> dates;
    QDateTime countedMonth;  // the start of the month after the counted one
    int count = 0;
};

EmergencyEndsCache& emergencyEndsCache()
{
    static EmergencyEndsCache cache;
    return cache;
}

void stampEmergencyEndsCache(EmergencyEndsCache& cache)
{
    const QFileInfo info(dataFilePath(kEmergencyEndsFile));
    cache.exists = info.exists();
    cache.size = cache.exists ? info.size() : 0;
    cache.modified = cache.exists ? info.lastModified() : QDateTime();
    cache.changed = cache.exists ? info.metadataChangeTime() : QDateTime();
}

bool emergencyEndsCacheCurrent(const EmergencyEndsCache& cache)
{
    if (!cache.valid)
        return false;
    const QFileInfo info(dataFilePath(kEmergencyEndsFile));
    if (info.exists() != cache.exists)
        return false;
    return !cache.exists
           || (info.size() == cache.size && info.lastModified() == cache.modified
               && info.metadataChangeTime() == cache.changed);
}

// The minutes of the older settings file: any number, cut toward zero. A number that no 64-bit
// integer can hold keeps the default.
std::optional<qint64> olderMinutes(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    if (std::optional<qint64> exact = decodeInt64(value))
        return exact;
    const double number = std::trunc(value.toDouble());
    if (!std::isfinite(number) || number < -9223372036854775808.0 || number >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(number);
}

// Merges what the older "~/.mivo/prefs.json" holds into the prefs; anything missing, mistyped or
// unreadable keeps the value it had.
void mergeOlderPrefs(MivoPrefs& prefs)
{
    const std::optional<QByteArray> data =
        readFile(QDir::homePath() + QStringLiteral("/.mivo/prefs.json"));
    if (!data)
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return;
    const QJsonObject object = document.object();
    if (std::optional<QStringList> apps = decodeStringList(object.value(QStringLiteral("apps"))))
        prefs.apps = *apps;
    if (std::optional<QStringList> sites = decodeStringList(object.value(QStringLiteral("sites"))))
        prefs.sites = *sites;
    if (std::optional<qint64> minutes = olderMinutes(object.value(QStringLiteral("minutes"))))
        prefs.minutes = *minutes;
}

} // namespace

bool writeDataFileAtomically(const QString& fileName, const QByteArray& data)
{
    if (fileName == kEmergencyEndsFile)
        emergencyEndsCache().valid = false;
    QSaveFile file(dataFilePath(fileName));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        file.commit();
        return false;
    }
    return file.commit();
}

std::optional<QByteArray> readDataFile(const QString& fileName)
{
    return readFile(dataFilePath(fileName));
}

void setAsideDamagedDataFile(const QString& fileName, const QString& problem,
                             const QString& consequence)
{
    // Once per file and problem: a file that cannot be moved is found again at every read.
    static QSet<QString> reported;
    const QString path = dataFilePath(fileName);
    const QString key = damageKey(fileName, problem);
    if (reported.contains(key))
        return;
    const QString stamp = now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    QString aside = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = path + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
    // A folder in the file's place is somebody's on purpose: it is named, not moved.
    const bool moved = !QFileInfo(path).isDir() && QFile::rename(path, aside);
    if (!moved)
        reported.insert(key);
    appLog(fileName + QStringLiteral(" could not be read (") + problem + QStringLiteral("); ")
           + consequence
           + (moved ? QStringLiteral("; kept as ") + QFileInfo(aside).fileName() : QString()));
}

void reportDamagedDataFile(const QString& fileName, const QString& problem,
                           const QString& consequence)
{
    static QSet<QString> reported;
    const QString key = damageKey(fileName, problem);
    if (reported.contains(key))
        return;
    reported.insert(key);
    appLog(fileName + QStringLiteral(" could not be read (") + problem + QStringLiteral("); ")
           + consequence);
}

MivoPrefs loadPrefs()
{
    if (std::optional<MivoPrefs> prefs = readDecoded<MivoPrefs>(
            kPrefsFile, QStringLiteral("using defaults"), [](const QByteArray& data) {
                return MivoPrefs::decode(data);
            }))
        return *prefs;
    MivoPrefs prefs = MivoPrefs::defaults();
    mergeOlderPrefs(prefs);
    savePrefs(prefs);
    return prefs;
}

void savePrefs(const MivoPrefs& prefs)
{
    writeDataFileAtomically(kPrefsFile, prefs.encode());
}

void saveCurrentSession(const std::optional<SessionRecord>& record)
{
    if (record) {
        if (const std::optional<QByteArray> data = record->encode()) {
            writeDataFileAtomically(kSessionFile, *data);
            return;
        }
    }
    QFile::remove(dataFilePath(kSessionFile));
}

std::optional<SessionRecord> loadCurrentSession()
{
    return readDecoded<SessionRecord>(kSessionFile, QStringLiteral("no session to resume"),
                                      [](const QByteArray& data) { return SessionRecord::decode(data); });
}

void savePairedKey(const QString& serial)
{
    const KeyPairing pairing{serial, now()};
    if (const std::optional<QByteArray> data = pairing.encode())
        writeDataFileAtomically(kPairedKeyFile, *data);
}

std::optional<QString> loadPairedKeySerial()
{
    const std::optional<KeyPairing> pairing = readDecoded<KeyPairing>(
        kPairedKeyFile, QStringLiteral("no key is paired"),
        [](const QByteArray& data) { return KeyPairing::decode(data); });
    if (!pairing)
        return std::nullopt;
    return pairing->serial;
}

QList<QDateTime> readEmergencyEnds()
{
    EmergencyEndsCache& cache = emergencyEndsCache();
    if (emergencyEndsCacheCurrent(cache))
        return cache.dates;
    const std::optional<QList<QDateTime>> dates = readDecoded<QList<QDateTime>>(
        kEmergencyEndsFile, QStringLiteral("counting no emergency ends"),
        [](const QByteArray& data) { return decodeDateList(data); });
    cache = EmergencyEndsCache{};
    cache.dates = dates.value_or(QList<QDateTime>{});
    stampEmergencyEndsCache(cache);
    cache.valid = true;
    return cache.dates;
}

void writeEmergencyEnds(const QList<QDateTime>& dates)
{
    const std::optional<QByteArray> data = encodeDateList(dates);
    if (!data || !writeDataFileAtomically(kEmergencyEndsFile, *data))
        return;
    EmergencyEndsCache& cache = emergencyEndsCache();
    cache = EmergencyEndsCache{};
    cache.dates = dates;
    stampEmergencyEndsCache(cache);
    cache.valid = true;
}

void recordEmergencyEnd()
{
    QList<QDateTime> dates = readEmergencyEnds();
    dates.append(now());
    writeEmergencyEnds(dates);
}

int emergencyEndsThisMonth()
{
    const QDateTime current = now();
    const QList<QDateTime> dates = readEmergencyEnds();
    EmergencyEndsCache& cache = emergencyEndsCache();
    // Counted again only when the file changed or the month turned.
    const QDateTime month = startOfNextMonth(current);
    if (cache.countedMonth.isValid() && cache.countedMonth == month)
        return cache.count;
    int count = 0;
    for (const QDateTime& date : dates) {
        if (isSameMonth(date, current))
            ++count;
    }
    cache.countedMonth = month;
    cache.count = count;
    return count;
}

bool keyDisabledMarkerExists()
{
    // Any item counts, a folder or a dangling link included.
    const QFileInfo info(dataFilePath(kKeyDisabledMarker));
    return info.exists() || info.isSymLink();
}

} // namespace mivo
