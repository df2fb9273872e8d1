#pragma once

#include "platform/volumes.h"

namespace mivo {

// Volumes on Linux: the mount table (QStorageInfo) lists them; udisks2's command-line client
// "udisksctl" (run through the process runner, never a shell, without asking for a password)
// unmounts them and then ejects the device: a disk image's loop device is detached, any other
// drive is powered off so it can be pulled out safely.
class UdisksVolumes final : public Volumes {
public:
    std::vector<MountedVolume> mountedVolumes() override;
    std::optional<QString> unmountAndEject(const MountedVolume& volume) override;
};

inline constexpr char kUdisksctlPath[] = "/usr/bin/udisksctl";

UdisksVolumes& udisksVolumes();

} // namespace mivo
