#pragma once

#include "platform/volumes.h"

#include <QString>

#include <map>
#include <vector>

namespace mivo::test {

// Mounted volumes played by the test, installed process-wide for the life of the object. An eject
// removes the volume from the list unless the test made it fail.
class FakeVolumes final : public Volumes {
public:
    FakeVolumes();
    ~FakeVolumes() override;

    std::vector<MountedVolume> mountedVolumes() override;
    std::optional<QString> unmountAndEject(const MountedVolume& volume) override;

    std::vector<MountedVolume> mounted;
    // Volume paths whose eject fails, with the error's description.
    std::map<QString, QString> ejectErrors;
    // Every eject request, in order, and whether it came on the main thread.
    std::vector<QString> ejected;
    std::vector<bool> ejectedOnMainThread;
};

} // namespace mivo::test
