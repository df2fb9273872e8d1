#include "platform/volumes.h"

#include "platform/linux/udisksvolumes.h"
#include "platform/serviceslot.h"

#include <mutex>

#include <pwd.h>
#include <unistd.h>

namespace mivo {

namespace {

ServiceSlot<Volumes> slot{[]() -> Volumes& { return udisksVolumes(); }};

std::mutex overrideMutex;
QStringList folderOverride;

QString userName()
{
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::fromLocal8Bit(qgetenv("USER"));
}

} // namespace

Volumes& volumes()
{
    return slot.get();
}

void setVolumes(Volumes* volumes)
{
    slot.install(volumes);
}

QStringList removableMediaFolders()
{
    {
        std::lock_guard lock(overrideMutex);
        if (!folderOverride.isEmpty())
            return folderOverride;
    }
    const QString user = userName();
    if (user.isEmpty() || user.contains(u'/'))
        return {};
    return {QStringLiteral("/media/") + user + u'/', QStringLiteral("/run/media/") + user + u'/'};
}

void setRemovableMediaFoldersOverride(const QStringList& folders)
{
    std::lock_guard lock(overrideMutex);
    folderOverride.clear();
    for (QString folder : folders) {
        if (!folder.endsWith(u'/'))
            folder += u'/';
        folderOverride << folder;
    }
}

} // namespace mivo
