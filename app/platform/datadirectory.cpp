#include "platform/datadirectory.h"

#include <QDir>
#include <QStandardPaths>

namespace mivo {

QString dataDirectory()
{
    // A function-local static is initialised exactly once, even when two threads ask together.
    // It is never destroyed: the log queue still writes its last lines while the program exits,
    // after static objects made later than the queue are gone.
    static const QString* const folder = [] {
        QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (base.isEmpty())
            base = QDir::homePath() + QStringLiteral("/.local/share");
        const QString path = base + QStringLiteral("/Mivo");
        QDir().mkpath(path);
        return new QString(path);
    }();
    return *folder;
}

QString dataFilePath(const QString& fileName)
{
    return dataDirectory() + QLatin1Char('/') + fileName;
}

} // namespace mivo
