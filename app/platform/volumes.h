#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace mivo {

// A mounted volume.
struct MountedVolume {
    // Where it is mounted, without a trailing slash.
    QString path;
    // The device it is mounted from ("/dev/sdb1", "/dev/loop3"), as the system reports it.
    QString device;
    // Hidden from the user's file browser.
    bool hidden = false;

    bool operator==(const MountedVolume&) const = default;
};

// The mounted volumes and the means to eject them.
class Volumes {
public:
    virtual ~Volumes() = default;
    // The volumes mounted now, in the system's order.
    virtual std::vector<MountedVolume> mountedVolumes() = 0;
    // Unmounts the volume and ejects its device. Nothing on success, else the error's
    // description. Blocks until done.
    virtual std::optional<QString> unmountAndEject(const MountedVolume& volume) = 0;
};

// The process-wide volumes: the Linux ones (mount table, udisks2) unless a test installed a double.
Volumes& volumes();
void setVolumes(Volumes* volumes);

// The folders under which the desktop mounts the user's removable media and disk images, each
// ending in "/": "/media/<user>/" and "/run/media/<user>/" (udisks2's two layouts).
QStringList removableMediaFolders();
// Points removableMediaFolders() at other folders (tests); an empty list restores the real ones.
void setRemovableMediaFoldersOverride(const QStringList& folders);

} // namespace mivo
