#include "platform/datadirectory.h"

#include <QDir>
#include <QStandardPaths>

namespace mivo {

QString dataDirectory()
{
    // A function-local static is initialised exactly once, even when two threads ask together.
    static const QString folder = [] {
        QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (base.isEmpty())
            base = QDir::homePath() + QStringLiteral("/.local/share");
        const QString path = base + QStringLiteral("/Mivo");
        QDir().mkpath(path);
        return path;
    }();
    return folder;
}

QString dataFilePath(const QString& fileName)
{
    return dataDirectory() + QLatin1Char('/') + fileName;
}

} // namespace mivo
