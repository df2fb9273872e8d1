#include "core/records.h"

#include "core/sitedomains.h"

#include <QJsonDocument>
#include <QTimeZone>

#include <cmath>

namespace mivo {

namespace {

// 2001-01-01T00:00:00Z in milliseconds since the Unix epoch.
constexpr qint64 kReferenceMSecs = 978307200000LL;
// Dates further than this from the reference date (about 3,100 years) are refused. Within it a
// date read from a file is saved back as the very same number of milliseconds: a double holds
// the seconds to far better than half a millisecond there, while further out (from about 2e12 s)
// the conversion would move a date by a millisecond on every save.
constexpr double kMaxAbsSeconds = 1.0e11;

// Decodes a required key: missing and null both fail.
template <typename T, typename F>
bool required(const QJsonObject& object, const char* key, T& out, F decode)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return false;
    std::optional<T> decoded = decode(value);
    if (!decoded)
        return false;
    out = std::move(*decoded);
    return true;
}

// Decodes an optional key: missing and null give an absent field; a value of the wrong type fails.
template <typename T, typename F>
bool optional(const QJsonObject& object, const char* key, std::optional<T>& out, F decode)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) {
        out.reset();
        return true;
    }
    std::optional<T> decoded = decode(value);
    if (!decoded)
        return false;
    out = std::move(*decoded);
    return true;
}

std::optional<QString> decodeString(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<bool> decodeBool(const QJsonValue& value)
{
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

std::optional<double> decodeDouble(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

std::optional<QList<Temptation>> decodeTemptations(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<Temptation> list;
    const QJsonArray array = value.toArray();
    list.reserve(array.size());
    for (const QJsonValue& element : array) {
        std::optional<Temptation> temptation = Temptation::fromJson(element);
        if (!temptation)
            return std::nullopt;
        list.append(std::move(*temptation));
    }
    return list;
}

std::optional<QMap<QString, double>> decodeHourMap(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    QMap<QString, double> map;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        std::optional<double> seconds = decodeDouble(it.value());
        if (!seconds)
            return std::nullopt;
        map.insert(it.key(), *seconds);
    }
    return map;
}

std::optional<QJsonObject> parseObject(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

QDateTime referenceDate()
{
    return QDateTime::fromMSecsSinceEpoch(kReferenceMSecs, QTimeZone::utc());
}

double secondsSinceReferenceDate(const QDateTime& date)
{
    return double(date.toMSecsSinceEpoch() - kReferenceMSecs) / 1000.0;
}

std::optional<QDateTime> dateFromReferenceSeconds(double seconds)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > kMaxAbsSeconds)
        return std::nullopt;
    const qint64 msecs = std::llround(seconds * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(kReferenceMSecs + msecs, QTimeZone::utc());
}

std::optional<QJsonValue> encodeDate(const QDateTime& date)
{
    if (!date.isValid())
        return std::nullopt;
    const double seconds = secondsSinceReferenceDate(date);
    // What could not be read back is not written.
    if (std::fabs(seconds) > kMaxAbsSeconds)
        return std::nullopt;
    return QJsonValue(seconds);
}

std::optional<QDateTime> decodeDate(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    return dateFromReferenceSeconds(value.toDouble());
}

std::optional<qint64> decodeInt64(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger() falls back to its argument for a fraction or a number outside the 64-bit range;
    // asking with two different fallbacks tells a real value from the fallback.
    const qint64 first = value.toInteger(0);
    const qint64 second = value.toInteger(1);
    if (first != second)
        return std::nullopt;
    return first;
}

std::optional<QStringList> decodeStringList(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    QStringList list;
    list.reserve(array.size());
    for (const QJsonValue& element : array) {
        if (!element.isString())
            return std::nullopt;
        list.append(element.toString());
    }
    return list;
}

std::optional<QByteArray> encodeDateList(const QList<QDateTime>& dates)
{
    QJsonArray array;
    for (const QDateTime& date : dates) {
        std::optional<QJsonValue> value = encodeDate(date);
        if (!value)
            return std::nullopt;
        array.append(*value);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<QDateTime>> decodeDateList(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<QDateTime> dates;
    const QJsonArray array = document.array();
    dates.reserve(array.size());
    for (const QJsonValue& element : array) {
        std::optional<QDateTime> date = decodeDate(element);
        if (!date)
            return std::nullopt;
        dates.append(*date);
    }
    return dates;
}

// Temptation

std::optional<QJsonObject> Temptation::toJson() const
{
    std::optional<QJsonValue> date = encodeDate(at);
    if (!date)
        return std::nullopt;
    QJsonObject object;
    object.insert(QStringLiteral("at"), *date);
    object.insert(QStringLiteral("what"), what);
    return object;
}

std::optional<Temptation> Temptation::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    Temptation temptation;
    if (!required(object, "at", temptation.at, decodeDate)
        || !required(object, "what", temptation.what, decodeString))
        return std::nullopt;
    return temptation;
}

// UnlistedTemptations

QJsonObject UnlistedTemptations::toJson() const
{
    QJsonObject names;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        names.insert(it.key(), it.value());
    QJsonObject object;
    object.insert(QStringLiteral("count"), count);
    object.insert(QStringLiteral("byName"), names);
    return object;
}

std::optional<UnlistedTemptations> UnlistedTemptations::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    UnlistedTemptations unlisted;
    if (!required(object, "count", unlisted.count, decodeInt64) || unlisted.count < 0)
        return std::nullopt;
    const QJsonValue names = object.value(QStringLiteral("byName"));
    if (!names.isObject())
        return std::nullopt;
    const QJsonObject byName = names.toObject();
    for (auto it = byName.begin(); it != byName.end(); ++it) {
        const std::optional<qint64> count = decodeInt64(it.value());
        if (!count || *count < 0)
            return std::nullopt;
        unlisted.byName.insert(it.key(), *count);
    }
    return unlisted;
}

// SessionRecord

qint64 SessionRecord::temptationCount() const
{
    const qint64 listed = temptations ? qint64(temptations->size()) : 0;
    return listed + (unlistedTemptations ? unlistedTemptations->count : 0);
}

bool SessionRecord::addTemptation(const Temptation& temptation)
{
    if (!temptations)
        temptations = QList<Temptation>{};
    if (temptations->size() < kMaxListedTemptations) {
        temptations->append(temptation);
        return true;
    }
    if (!unlistedTemptations)
        unlistedTemptations = UnlistedTemptations{};
    ++unlistedTemptations->count;
    QMap<QString, qint64>& names = unlistedTemptations->byName;
    if (auto it = names.find(temptation.what); it != names.end())
        ++it.value();
    else if (names.size() < kMaxUnlistedTemptationNames)
        names.insert(temptation.what, 1);
    return false;
}

std::optional<QJsonObject> SessionRecord::toJson() const
{
    const std::optional<QJsonValue> started = encodeDate(startedAt);
    const std::optional<QJsonValue> ends = encodeDate(endsAt);
    if (!started || !ends)
        return std::nullopt;
    QJsonObject object;
    object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("startedAt"), *started);
    object.insert(QStringLiteral("endsAt"), *ends);
    object.insert(QStringLiteral("minutes"), minutes);
    object.insert(QStringLiteral("sites"), QJsonArray::fromStringList(sites));
    object.insert(QStringLiteral("apps"), QJsonArray::fromStringList(apps));
    object.insert(QStringLiteral("domains"), QJsonArray::fromStringList(domains));
    object.insert(QStringLiteral("quitApps"), QJsonArray::fromStringList(quitApps));
    object.insert(QStringLiteral("test"), test);
    // JSON has no infinity or NaN; such a record cannot be written rather than silently turning
    // the number into null.
    if (activeSeconds) {
        if (!std::isfinite(*activeSeconds))
            return std::nullopt;
        object.insert(QStringLiteral("activeSeconds"), *activeSeconds);
    }
    if (temptations) {
        QJsonArray array;
        for (const Temptation& temptation : *temptations) {
            std::optional<QJsonObject> element = temptation.toJson();
            if (!element)
                return std::nullopt;
            array.append(*element);
        }
        object.insert(QStringLiteral("temptations"), array);
    }
    if (activeByHour) {
        QJsonObject hours;
        for (auto it = activeByHour->cbegin(); it != activeByHour->cend(); ++it) {
            if (!std::isfinite(it.value()))
                return std::nullopt;
            hours.insert(it.key(), it.value());
        }
        object.insert(QStringLiteral("activeByHour"), hours);
    }
    // A key of its own: a reader that does not know it still reads the listed temptations.
    if (unlistedTemptations)
        object.insert(QStringLiteral("unlistedTemptations"), unlistedTemptations->toJson());
    return object;
}

std::optional<QByteArray> SessionRecord::encode() const
{
    std::optional<QJsonObject> object = toJson();
    if (!object)
        return std::nullopt;
    return compact(*object);
}

std::optional<SessionRecord> SessionRecord::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    SessionRecord record;
    const bool ok = required(object, "id", record.id, decodeString)
        && required(object, "startedAt", record.startedAt, decodeDate)
        && required(object, "endsAt", record.endsAt, decodeDate)
        && required(object, "minutes", record.minutes, decodeInt64)
        && required(object, "sites", record.sites, decodeStringList)
        && required(object, "apps", record.apps, decodeStringList)
        && required(object, "domains", record.domains, decodeStringList)
        && required(object, "quitApps", record.quitApps, decodeStringList)
        && required(object, "test", record.test, decodeBool)
        && optional(object, "activeSeconds", record.activeSeconds, decodeDouble)
        && optional(object, "temptations", record.temptations, decodeTemptations)
        && optional(object, "activeByHour", record.activeByHour, decodeHourMap)
        && optional(object, "unlistedTemptations", record.unlistedTemptations,
                    UnlistedTemptations::fromJson);
    if (!ok)
        return std::nullopt;
    return record;
}

std::optional<SessionRecord> SessionRecord::decode(const QByteArray& data)
{
    std::optional<QJsonObject> object = parseObject(data);
    if (!object)
        return std::nullopt;
    return fromJson(*object);
}

// MivoPrefs

QJsonObject MivoPrefs::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("sites"), QJsonArray::fromStringList(sites));
    object.insert(QStringLiteral("apps"), QJsonArray::fromStringList(apps));
    object.insert(QStringLiteral("minutes"), minutes);
    return object;
}

QByteArray MivoPrefs::encode() const
{
    return compact(toJson());
}

std::optional<MivoPrefs> MivoPrefs::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    MivoPrefs prefs;
    if (!required(object, "sites", prefs.sites, decodeStringList)
        || !required(object, "apps", prefs.apps, decodeStringList)
        || !required(object, "minutes", prefs.minutes, decodeInt64))
        return std::nullopt;
    return prefs;
}

std::optional<MivoPrefs> MivoPrefs::decode(const QByteArray& data)
{
    std::optional<QJsonObject> object = parseObject(data);
    if (!object)
        return std::nullopt;
    return fromJson(*object);
}

MivoPrefs MivoPrefs::defaults()
{
    MivoPrefs prefs;
    prefs.sites = defaultSites();
    prefs.apps = {};
    prefs.minutes = 50;
    return prefs;
}

// KeyPairing

std::optional<QJsonObject> KeyPairing::toJson() const
{
    std::optional<QJsonValue> date = encodeDate(pairedAt);
    if (!date)
        return std::nullopt;
    QJsonObject object;
    object.insert(QStringLiteral("serial"), serial);
    object.insert(QStringLiteral("pairedAt"), *date);
    return object;
}

std::optional<QByteArray> KeyPairing::encode() const
{
    std::optional<QJsonObject> object = toJson();
    if (!object)
        return std::nullopt;
    return compact(*object);
}

std::optional<KeyPairing> KeyPairing::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    KeyPairing pairing;
    if (!required(object, "serial", pairing.serial, decodeString)
        || !required(object, "pairedAt", pairing.pairedAt, decodeDate))
        return std::nullopt;
    return pairing;
}

std::optional<KeyPairing> KeyPairing::decode(const QByteArray& data)
{
    std::optional<QJsonObject> object = parseObject(data);
    if (!object)
        return std::nullopt;
    return fromJson(*object);
}

QStringList defaultSites()
{
    // Every key of the companion table except the fourth, which names the third's site again.
    QStringList sites;
    const QList<CompanionRow>& table = companionDomains();
    for (qsizetype i = 0; i < table.size(); ++i) {
        if (i != 3)
            sites.append(table.at(i).key);
    }
    return sites;
}

} // namespace mivo
