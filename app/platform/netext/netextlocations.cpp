#include "platform/netext/netextlocations.h"

#include <QDir>
#include <QFileInfo>

namespace mivo {

namespace {

// A system folder when this user may write there or create it.
bool usableSystemFolder(const QString& folder)
{
    const QFileInfo info(folder);
    return info.isDir() ? info.isWritable() : QDir().mkpath(folder);
}

} // namespace

QString defaultFilterConfigurationDirectory()
{
    const QString overridden = qEnvironmentVariable("MIVO_NETEXT_DIR");
    if (!overridden.isEmpty())
        return overridden;
    const QString system = QStringLiteral("/var/lib/mivo/netext");
    if (usableSystemFolder(system))
        return system;
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty())
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/mivo/netext");
}

QString defaultFilterSocketPath(const QString& extensionIdentifier)
{
    const QString overridden = qEnvironmentVariable("MIVO_FILTER_SOCKET");
    if (!overridden.isEmpty())
        return overridden;
    const QString system = QStringLiteral("/run/mivo");
    const QString name = QLatin1Char('/') + extensionIdentifier + QStringLiteral(".sock");
    if (usableSystemFolder(system))
        return system + name;
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        runtime = QDir::tempPath();
    return runtime + name;
}

} // namespace mivo
