#include "setup/systemurl.h"

#include "core/applog.h"
#include "platform/systemsettings.h"

namespace mivo {

void openSystemURL(const QString& link)
{
    if (!openSystemSettings(link))
        appLog(QStringLiteral("couldn't open the system settings for ") + link);
}

} // namespace mivo
