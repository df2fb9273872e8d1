#pragma once

#include "core/records.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace mivo {

// The small files of the session core in the data folder. No operation reports an error: reads
// fall back to "no data", failed writes and removals are ignored. Main thread.

// Writes a file of the data folder whole and atomically (a temporary file replaces the old one),
// so a reader sees either the old or the new content. Returns false when the write failed.
bool writeDataFileAtomically(const QString& fileName, const QByteArray& data);
// No data file is read past this size: a larger one counts as damaged.
inline constexpr qint64 kMaxDataFileBytes = 4 * 1024 * 1024;

// The whole content of a file of the data folder; none when it is missing, unreadable or larger
// than kMaxDataFileBytes.
std::optional<QByteArray> readDataFile(const QString& fileName);

// A data file that exists but cannot be used: logs "<name> could not be read (<problem>);
// <consequence>" and moves the file aside to "<name>.damaged-<local date and time>", so that the
// file written in its place does not overwrite it. A folder in the file's place is not moved; what
// is not moved is logged once per file and problem.
void setAsideDamagedDataFile(const QString& fileName, const QString& problem,
                             const QString& consequence);
// The same log line for a damaged file that stays where it is, once per file and problem.
void reportDamagedDataFile(const QString& fileName, const QString& problem,
                           const QString& consequence);

// Damaged files (unreadable, too large or not decodable) are set aside and logged by the readers
// below (setAsideDamagedDataFile) and then read as missing.

// "prefs.json"; when it is missing or cannot be decoded, the defaults merged with the older
// "~/.mivo/prefs.json" (never changed) are written as "prefs.json" and returned.
MivoPrefs loadPrefs();
void savePrefs(const MivoPrefs& prefs);

// Writes "session.json" with the record; with none, or a record that cannot be encoded, removes it.
void saveCurrentSession(const std::optional<SessionRecord>& record);
// The session saved in "session.json"; none when it is missing, unreadable or does not decode.
std::optional<SessionRecord> loadCurrentSession();

// Writes "paired-key.json" with the serial, paired now.
void savePairedKey(const QString& serial);
// The serial of "paired-key.json"; none when no key is paired or the file does not decode.
std::optional<QString> loadPairedKeySerial();

// The dates of "emergency-ends.json" in file order; empty when missing or undecodable.
QList<QDateTime> readEmergencyEnds();
// Writes the whole list to "emergency-ends.json" (the same format the phone sync adds to).
void writeEmergencyEnds(const QList<QDateTime>& dates);
// Appends now to "emergency-ends.json" (an undecodable file is replaced by a list of one).
void recordEmergencyEnd();
// How many emergency ends fall in the current calendar month. The dates and the count are kept in
// memory and renewed when the file changes or the month turns.
int emergencyEndsThisMonth();

// True while a file system item named "key-disabled" exists in the data folder.
bool keyDisabledMarkerExists();

} // namespace mivo
