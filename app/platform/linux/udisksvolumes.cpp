#include "platform/linux/udisksvolumes.h"

#include "platform/processrunner.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace mivo {

namespace {

// Runs one udisksctl command on a device; nothing on success, else what went wrong.
std::optional<QString> udisksctl(const QString& command, const QString& device)
{
    const ProcessResult result =
        processRunner().run(QString::fromLatin1(kUdisksctlPath),
                            {command, QStringLiteral("--block-device"), device,
                             QStringLiteral("--no-user-interaction")},
                            /*forwardStandardError=*/true);
    if (result.status == 0)
        return std::nullopt;
    if (result.status == -1)
        return QStringLiteral("The disk manager (udisksctl) could not be started.");
    return QStringLiteral("The disk manager could not %1 %2 (udisksctl status %3).")
        .arg(command == QLatin1String("unmount") ? QStringLiteral("unmount") : QStringLiteral("eject"),
             device, QString::number(result.status));
}

} // namespace

std::vector<MountedVolume> UdisksVolumes::mountedVolumes()
{
    std::vector<MountedVolume> result;
    for (const QStorageInfo& storage : QStorageInfo::mountedVolumes()) {
        if (!storage.isValid())
            continue;
        MountedVolume volume;
        volume.path = QDir::cleanPath(storage.rootPath());
        volume.device = QString::fromLocal8Bit(storage.device());
        volume.hidden = QFileInfo(volume.path).fileName().startsWith(u'.');
        result.push_back(volume);
    }
    return result;
}

std::optional<QString> UdisksVolumes::unmountAndEject(const MountedVolume& volume)
{
    // Only a device file can be handed to the disk manager; the argument never starts with "-".
    if (!volume.device.startsWith(QStringLiteral("/dev/")))
        return QStringLiteral("The volume is not on a device that can be ejected.");
    if (auto error = udisksctl(QStringLiteral("unmount"), volume.device))
        return error;
    const bool diskImage = volume.device.startsWith(QStringLiteral("/dev/loop"));
    return udisksctl(diskImage ? QStringLiteral("loop-delete") : QStringLiteral("power-off"), volume.device);
}

UdisksVolumes& udisksVolumes()
{
    static UdisksVolumes volumes;
    return volumes;
}

} // namespace mivo
