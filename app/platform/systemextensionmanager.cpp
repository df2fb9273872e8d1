#include "platform/systemextensionmanager.h"

#include "platform/linux/filterprogramlauncher.h"
#include "platform/serviceslot.h"

#include <QMutex>

namespace mivo {

namespace {

QMutex identifierMutex;
QString& identifierValue()
{
    static QString identifier = QStringLiteral("com.dorvanest.mivo.filter");
    return identifier;
}

SystemExtensionManager& defaultManager()
{
    static LinuxSystemExtensionManager manager;
    return manager;
}

ServiceSlot<SystemExtensionManager> slot{defaultManager};

} // namespace

QString filterExtensionIdentifier()
{
    QMutexLocker lock(&identifierMutex);
    return identifierValue();
}

void setFilterExtensionIdentifier(const QString& identifier)
{
    QMutexLocker lock(&identifierMutex);
    identifierValue() = identifier;
}

SystemExtensionManager& sharedSystemExtensionManager()
{
    return slot.get();
}

void setSharedSystemExtensionManager(SystemExtensionManager* manager)
{
    slot.install(manager);
}

} // namespace mivo
