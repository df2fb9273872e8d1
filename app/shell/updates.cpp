#include "shell/updates.h"

#include "core/applog.h"
#include "platform/infodictionary.h"

#include <QSettings>
#include <QVariant>

namespace mivo {

namespace {

std::optional<QString> testFeed()
{
    const QVariant value = QSettings().value(QLatin1String(Updates::kTestFeedKey));
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

} // namespace

Updates& Updates::shared()
{
    static Updates* instance = new Updates; // kept for the life of the process
    return *instance;
}

QString Updates::feedForLog()
{
    if (const auto feed = testFeed())
        return *feed;
    return infoDictionary().string(QLatin1String(kUpdateFeedKey)).value_or(QStringLiteral("?"));
}

void Updates::start()
{
    if (controller_)
        return;
    controller_ = updater().startUpdater(*this);
    if (!controller_)
        return;
    appLog(QStringLiteral("updates: started, feed ") + feedForLog() + QStringLiteral(", automatic checks ") +
           (controller_->automaticallyChecksForUpdates() ? QStringLiteral("true") : QStringLiteral("false")));
}

void Updates::checkNow()
{
    start();
    // Bringing the application forward is the updater's own window's business on this desktop:
    // the check reports in the log.
    if (controller_)
        controller_->checkForUpdates();
}

std::optional<QString> Updates::feedAddress()
{
    return testFeed();
}

void Updates::didAbort(const QString& errorDescription)
{
    appLog(QStringLiteral("updates: ") + errorDescription);
}

void Updates::willInstall(const QString& displayVersion)
{
    appLog(QStringLiteral("updates: installing ") + displayVersion);
}

} // namespace mivo
