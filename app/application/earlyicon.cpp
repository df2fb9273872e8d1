/*
 * Shows a tray icon ahead of the rest of the start, but only after the environment, the arguments,
 * the bundle path and the data folder's lock have each allowed it.
 */
#include "application/earlyicon.h"

#include "application/statusicon.h"
#include "platform/bundle.h"
#include "platform/datadirectory.h"
#include "platform/instancelock.h"

#include <QGuiApplication>
#include <QPalette>

namespace mivo {

bool isAgentCopy()
{
    return qEnvironmentVariable("MIVO_AGENT") == QStringLiteral("1");
}

bool runsFromApplicationsFolder()
{
    // The added slash makes the match end at a whole folder name, so a sibling folder that merely
    // begins alike fails; an unknown bundle path counts as empty and fails too.
    return bundlePath().value_or(QString()).startsWith(QLatin1String(kApplicationsFolder) + QLatin1Char('/'));
}

std::unique_ptr<StatusItem> showEarlyIcon(const QStringList& arguments)
{
    if (!isAgentCopy() || !arguments.isEmpty() || !runsFromApplicationsFolder())
        return nullptr;
    {
        // Only looked at: the delegate claims the folder for good once it runs.
        InstanceLock lock(dataDirectory());
        if (lock.tryLock() != InstanceLock::Claim::held)
            return nullptr;
    }
    std::unique_ptr<StatusItem> item = statusBar().makeItem();
    if (!item)
        return nullptr;
    const StatusIconImage icon = statusIcon(false, QGuiApplication::palette().color(QPalette::WindowText));
    item->setImage(icon.image, icon.isTemplate);
    item->setToolTip(QStringLiteral("Mivo"));
    return item;
}

} // namespace mivo
