#include "setup/systemurl.h"

#include "core/applog.h"
#include "platform/systemsettings.h"

namespace mivo {

bool openSystemURL(const QString& link)
{
    if (openSystemSettings(link))
        return true;
    appLog(QStringLiteral("couldn't open the system settings for ") + link);
    return false;
}

} // namespace mivo
