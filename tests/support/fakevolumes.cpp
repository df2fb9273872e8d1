#include "support/fakevolumes.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace mivo::test {

FakeVolumes::FakeVolumes()
{
    setVolumes(this);
}

FakeVolumes::~FakeVolumes()
{
    setVolumes(nullptr);
}

std::vector<MountedVolume> FakeVolumes::mountedVolumes()
{
    return mounted;
}

std::optional<QString> FakeVolumes::unmountAndEject(const MountedVolume& volume)
{
    ejected.push_back(volume.path);
    const QCoreApplication* application = QCoreApplication::instance();
    ejectedOnMainThread.push_back(application && QThread::currentThread() == application->thread());
    if (const auto it = ejectErrors.find(volume.path); it != ejectErrors.end())
        return it->second;
    std::erase(mounted, volume);
    return std::nullopt;
}

} // namespace mivo::test
