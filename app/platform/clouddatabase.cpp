#include "platform/clouddatabase.h"

#include "platform/linux/webclouddatabase.h"
#include "platform/serviceslot.h"

namespace mivo {

QString CloudError::localizedDescription() const
{
    if (!description.isEmpty())
        return description;
    return QStringLiteral("The operation couldn't be completed (cloud error ") + QString::number(code) +
           QStringLiteral(")");
}

namespace {
ServiceSlot<CloudDatabase> slot{[]() -> CloudDatabase& { return webCloudDatabase(); }};
}

CloudDatabase& cloudDatabase()
{
    return slot.get();
}

void setCloudDatabase(CloudDatabase* database)
{
    slot.install(database);
}

} // namespace mivo
