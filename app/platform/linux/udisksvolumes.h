#pragma once

#include "platform/volumes.h"

#include <chrono>

namespace mivo {

// Volumes on Linux: the mount table (QStorageInfo) lists them; udisks2's command-line client
// "udisksctl" (run through the process runner, never a shell, without asking for a password, and
// each call bounded in time by coreutils' "timeout") unmounts them and then ejects the device: a
// disk image's loop device is detached, any other drive is powered off so it can be pulled out
// safely. A disk image's partition ("/dev/loop3p1") is detached through its loop device
// ("/dev/loop3"), and an image that the kernel already let go of on unmount (a loop device set to
// clear itself) needs nothing more.
class UdisksVolumes final : public Volumes {
public:
    std::vector<MountedVolume> mountedVolumes() override;
    std::optional<QString> unmountAndEject(const MountedVolume& volume) override;

    // Where the kernel describes block devices ("/sys/block"; tests point it elsewhere): a loop
    // device "loopN" is attached to an image while "<folder>/loopN/loop/backing_file" exists.
    QString blockDeviceFolder = QStringLiteral("/sys/block");
    // The longest one udisksctl call may take before it is stopped.
    std::chrono::seconds callLimit{10};
};

inline constexpr char kUdisksctlPath[] = "/usr/bin/udisksctl";
inline constexpr char kTimeoutPath[] = "/usr/bin/timeout";

// The loop device of a disk image's device or partition ("/dev/loop3p1" -> "/dev/loop3"); none
// for a device that is not a loop device.
std::optional<QString> loopDeviceOf(const QString& device);

UdisksVolumes& udisksVolumes();

} // namespace mivo
