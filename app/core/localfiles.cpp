#include "core/localfiles.h"

#include "core/calendar.h"
#include "platform/clock.h"
#include "platform/datadirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>

namespace mivo {

namespace {

const QString kPrefsFile = QStringLiteral("prefs.json");
const QString kSessionFile = QStringLiteral("session.json");
const QString kPairedKeyFile = QStringLiteral("paired-key.json");
const QString kEmergencyEndsFile = QStringLiteral("emergency-ends.json");
const QString kKeyDisabledMarker = QStringLiteral("key-disabled");

std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return data;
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

MivoPrefs loadPrefs()
{
    if (const std::optional<QByteArray> data = readDataFile(kPrefsFile)) {
        if (std::optional<MivoPrefs> prefs = MivoPrefs::decode(*data))
            return *prefs;
    }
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
    const std::optional<QByteArray> data = readDataFile(kSessionFile);
    if (!data)
        return std::nullopt;
    return SessionRecord::decode(*data);
}

void savePairedKey(const QString& serial)
{
    const KeyPairing pairing{serial, now()};
    if (const std::optional<QByteArray> data = pairing.encode())
        writeDataFileAtomically(kPairedKeyFile, *data);
}

std::optional<QString> loadPairedKeySerial()
{
    const std::optional<QByteArray> data = readDataFile(kPairedKeyFile);
    if (!data)
        return std::nullopt;
    const std::optional<KeyPairing> pairing = KeyPairing::decode(*data);
    if (!pairing)
        return std::nullopt;
    return pairing->serial;
}

QList<QDateTime> readEmergencyEnds()
{
    const std::optional<QByteArray> data = readDataFile(kEmergencyEndsFile);
    if (!data)
        return {};
    return decodeDateList(*data).value_or(QList<QDateTime>{});
}

void writeEmergencyEnds(const QList<QDateTime>& dates)
{
    if (const std::optional<QByteArray> data = encodeDateList(dates))
        writeDataFileAtomically(kEmergencyEndsFile, *data);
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
    int count = 0;
    for (const QDateTime& date : readEmergencyEnds()) {
        if (isSameMonth(date, current))
            ++count;
    }
    return count;
}

bool keyDisabledMarkerExists()
{
    // Any item counts, a folder or a dangling link included.
    const QFileInfo info(dataFilePath(kKeyDisabledMarker));
    return info.exists() || info.isSymLink();
}

} // namespace mivo
