#include "application/updates.h"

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

QString runningVersion()
{
    return infoDictionary().string(QStringLiteral("CFBundleShortVersionString")).value_or(QStringLiteral("?"));
}

// An error description as a sentence: capitalised, with a full stop.
QString sentence(QString text)
{
    if (text.isEmpty())
        return text;
    text[0] = text[0].toUpper();
    if (!text.endsWith(u'.'))
        text += u'.';
    return text;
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
    // The updater has no window to bring forward on this desktop: its answer comes as a toast.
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
    if (notify)
        notify(QStringLiteral("Couldn't check for updates"), sentence(errorDescription));
}

void Updates::didFindUpdate(const QString& displayVersion)
{
    const QString running = runningVersion();
    appLog(QStringLiteral("updates: Mivo %1 is available (this is %2); install it with the system's package manager")
               .arg(displayVersion, running));
    if (notify)
        notify(QStringLiteral("Mivo %1 is available").arg(displayVersion),
               QStringLiteral("This is %1. Install the new version with the system's package manager.").arg(running));
}

void Updates::didNotFindUpdate()
{
    const QString running = runningVersion();
    appLog(QStringLiteral("updates: Mivo %1 is up to date").arg(running));
    if (notify)
        notify(QStringLiteral("Mivo is up to date"), QStringLiteral("Version %1 is the newest.").arg(running));
}

void Updates::willInstall(const QString& displayVersion)
{
    appLog(QStringLiteral("updates: installing ") + displayVersion);
}

} // namespace mivo
