#include "platform/netext/netextlocations.h"

#include <QDir>

#include <unistd.h>

namespace mivo {

QString systemFilterConfigurationDirectory()
{
    return QStringLiteral("/var/lib/mivo/netext");
}

QString systemFilterSocketPath(const QString& extensionIdentifier)
{
    return QStringLiteral("/run/mivo/") + extensionIdentifier + QStringLiteral(".sock");
}

QString defaultFilterConfigurationDirectory()
{
    const QString overridden = qEnvironmentVariable("MIVO_NETEXT_DIR");
    if (!overridden.isEmpty())
        return overridden;
    if (::geteuid() == 0)
        return systemFilterConfigurationDirectory();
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
    if (::geteuid() == 0)
        return systemFilterSocketPath(extensionIdentifier);
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        runtime = QDir::tempPath();
    return runtime + QLatin1Char('/') + extensionIdentifier + QStringLiteral(".sock");
}

QString filterServiceSocketPath(const QString& extensionIdentifier)
{
    const QString overridden = qEnvironmentVariable("MIVO_FILTER_SOCKET");
    return overridden.isEmpty() ? systemFilterSocketPath(extensionIdentifier) : overridden;
}

} // namespace mivo
