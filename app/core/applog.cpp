#include "core/applog.h"

#include "platform/clock.h"
#include "platform/datadirectory.h"
#include "platform/logging.h"
#include "platform/netext/logtext.h"
#include "platform/serialqueue.h"

#include <QFile>
#include <QLocale>

namespace mivo {

namespace {

SerialQueue& logQueue()
{
    static SerialQueue queue("mivo.log");
    return queue;
}

} // namespace

void appLog(const QString& text)
{
    // Messages carry text from outside (names, answers of services): one line each, always.
    const QString message = logSafe(text);
    qCInfo(mivoAppLog).noquote() << message;
    // The stamp is the time of the call, in local time, without zone or fractions, written with
    // the user's locale (its digits) like the history file's dates.
    const QString stamp =
        QLocale::system().toString(now().toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QString line = stamp + QStringLiteral("  ") + message + QLatin1Char('\n');
    logQueue().async([line = std::move(line)] { appendLogLine(line); });
}

void appendLogLine(const QString& line)
{
    QFile file(dataFilePath(QStringLiteral("mivo-app.log")));
    // Append mode creates a missing file; a missing folder or a read-only disk drops the line.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(line.toUtf8());
    file.close();
}

void flushAppLog()
{
    logQueue().drain();
}

} // namespace mivo
