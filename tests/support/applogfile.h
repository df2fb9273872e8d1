#pragma once

// Reading back the app log file in tests. Header-only: only test programs that link the core
// (where the app log lives) include it.

#include "core/applog.h"
#include "platform/datadirectory.h"

#include <QFile>
#include <QStringList>

namespace mivo::test {

inline QString appLogPath()
{
    return dataFilePath(QStringLiteral("mivo-app.log"));
}

// The whole log file once every queued line is written; empty when there is none.
inline QString appLogText()
{
    flushAppLog();
    QFile file(appLogPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The logged messages, without their "yyyy-MM-dd HH:mm:ss  " stamps.
inline QStringList appLogMessages()
{
    QStringList messages;
    for (const QString& line : appLogText().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        messages << line.mid(21);
    return messages;
}

// Starts the log file afresh once every queued line is written.
inline void clearAppLog()
{
    flushAppLog();
    QFile::remove(appLogPath());
}

} // namespace mivo::test
