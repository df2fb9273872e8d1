#include "setup/setupactions.h"

#include "platform/systemsettings.h"
#include "setup/closureproperty.h"
#include "setup/systemurl.h"

namespace mivo {

bool SetupActions::callClosureProperty(QObject* model, const QString& name) const
{
    return mivo::callClosureProperty(model, name);
}

bool SetupActions::openSystemURL(const QString& link) const
{
    return mivo::openSystemURL(link);
}

QString SetupActions::privacySecurityLink() const
{
    return QString::fromLatin1(mivo::privacySecurityLink);
}

QString SetupActions::automationLink() const
{
    return QString::fromLatin1(mivo::automationLink);
}

} // namespace mivo
