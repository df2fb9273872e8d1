#include "platform/systemextensionmanager.h"

#include "platform/linux/filterprogramlauncher.h"

#include <QMutex>

#include <atomic>

namespace mivo {

namespace {

QMutex identifierMutex;
QString& identifierValue()
{
    static QString identifier = QStringLiteral("com.dorvanest.mivo.filter");
    return identifier;
}

std::atomic<SystemExtensionManager*> installedManager{nullptr};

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
    if (SystemExtensionManager* installed = installedManager.load(std::memory_order_acquire))
        return *installed;
    static LinuxSystemExtensionManager manager;
    return manager;
}

void setSharedSystemExtensionManager(SystemExtensionManager* manager)
{
    installedManager.store(manager, std::memory_order_release);
}

} // namespace mivo
