#include "platform/filtermanager.h"

#include "platform/linux/servicefiltermanager.h"
#include "platform/serviceslot.h"
#include "platform/systemextensionmanager.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>


namespace mivo {

namespace {

const QString filterSocketsKey = QStringLiteral("filterSockets");
const QString filterPacketsKey = QStringLiteral("filterPackets");
const QString vendorKey = QStringLiteral("vendorConfiguration");

FilterManager& defaultManager()
{
    static ServiceFilterManager manager(filterServiceSocketPath(filterExtensionIdentifier()),
                                        defaultFilterConfigurationDirectory(),
                                        filterExtensionIdentifier(),
                                        defaultFilterSocketPath(filterExtensionIdentifier()));
    return manager;
}

ServiceSlot<FilterManager> slot{defaultManager};

} // namespace

QJsonObject FilterProviderConfiguration::toJson() const
{
    QJsonObject object = otherProperties;
    object.insert(filterSocketsKey, filterSockets);
    object.insert(filterPacketsKey, filterPackets);
    object.insert(vendorKey, vendorConfiguration);
    return object;
}

FilterProviderConfiguration FilterProviderConfiguration::fromJson(const QJsonObject& object)
{
    FilterProviderConfiguration configuration;
    configuration.filterSockets = object.value(filterSocketsKey).toBool(false);
    configuration.filterPackets = object.value(filterPacketsKey).toBool(false);
    configuration.vendorConfiguration = object.value(vendorKey).toObject();
    configuration.otherProperties = object;
    configuration.otherProperties.remove(filterSocketsKey);
    configuration.otherProperties.remove(filterPacketsKey);
    configuration.otherProperties.remove(vendorKey);
    return configuration;
}

QString filterConfigurationFile(const QString& directory, const QString& extensionIdentifier)
{
    return directory + QLatin1Char('/') + extensionIdentifier + QStringLiteral(".json");
}

FilterManager& sharedFilterManager()
{
    return slot.get();
}

void setSharedFilterManager(FilterManager* manager)
{
    slot.install(manager);
}

} // namespace mivo
