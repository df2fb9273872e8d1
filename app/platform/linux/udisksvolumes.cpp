#include "platform/linux/udisksvolumes.h"

#include "platform/processrunner.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>

namespace mivo {

namespace {

// coreutils' timeout exits with this status when it had to stop the command.
constexpr int kTimedOut = 124;

} // namespace

std::optional<QString> loopDeviceOf(const QString& device)
{
    static const QRegularExpression loop(QStringLiteral("^(/dev/loop[0-9]+)(p[0-9]+)?$"));
    const QRegularExpressionMatch match = loop.match(device);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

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
    // Runs one udisksctl command on a device, at most callLimit long; nothing on success, else
    // what went wrong.
    const auto udisksctl = [this](const QString& command, const QString& device) -> std::optional<QString> {
        const QString limit = QString::number(callLimit.count());
        const ProcessResult result = processRunner().run(
            QString::fromLatin1(kTimeoutPath),
            {QStringLiteral("--kill-after=2"), limit, QString::fromLatin1(kUdisksctlPath), command,
             QStringLiteral("--block-device"), device, QStringLiteral("--no-user-interaction")},
            /*forwardStandardError=*/true);
        if (result.status == 0)
            return std::nullopt;
        const QString action = command == QLatin1String("unmount") ? QStringLiteral("unmount") : QStringLiteral("eject");
        if (result.status == -1 || result.status == 126 || result.status == 127)
            return QStringLiteral("The disk manager (udisksctl) could not be started.");
        if (result.status == kTimedOut || result.status == 128 + 9)
            return QStringLiteral("The disk manager did not %1 %2 within %3 s.").arg(action, device, limit);
        return QStringLiteral("The disk manager could not %1 %2 (udisksctl status %3).")
            .arg(action, device, QString::number(result.status));
    };
    const auto attached = [this](const QString& loopDevice) {
        return QFileInfo::exists(blockDeviceFolder + u'/' + QFileInfo(loopDevice).fileName() +
                                 QStringLiteral("/loop/backing_file"));
    };

    // Only a device file can be handed to the disk manager; the argument never starts with "-".
    if (!volume.device.startsWith(QStringLiteral("/dev/")))
        return QStringLiteral("The volume is not on a device that can be ejected.");
    if (auto error = udisksctl(QStringLiteral("unmount"), volume.device))
        return error;
    const std::optional<QString> loop = loopDeviceOf(volume.device);
    if (!loop)
        return udisksctl(QStringLiteral("power-off"), volume.device);
    // A disk image: its loop device (not the partition) is detached, unless the kernel already
    // detached it on unmount; one that went meanwhile is detached as well.
    if (!attached(*loop))
        return std::nullopt;
    const std::optional<QString> error = udisksctl(QStringLiteral("loop-delete"), *loop);
    if (error && !attached(*loop))
        return std::nullopt;
    return error;
}

UdisksVolumes& udisksVolumes()
{
    static UdisksVolumes volumes;
    return volumes;
}

} // namespace mivo
