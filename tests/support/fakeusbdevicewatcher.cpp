#include "fakeusbdevicewatcher.h"

#include <algorithm>

namespace mivo::test {

class FakeUsbDeviceWatcher::Watch final : public UsbWatch {
public:
    explicit Watch(FakeUsbDeviceWatcher& owner) : owner_(owner) {}
    ~Watch() override
    {
        owner_.watching_ = false;
        owner_.matched_ = nullptr;
        owner_.terminated_ = nullptr;
    }

private:
    FakeUsbDeviceWatcher& owner_;
};

FakeUsbDeviceWatcher::FakeUsbDeviceWatcher()
{
    setUsbDeviceWatcher(this);
}

FakeUsbDeviceWatcher::~FakeUsbDeviceWatcher()
{
    setUsbDeviceWatcher(nullptr);
}

UsbDevice FakeUsbDeviceWatcher::device(std::uint64_t id, const std::optional<QString>& product,
                                       const std::optional<QString>& serial)
{
    UsbDevice device;
    device.registryEntryId = id;
    if (product)
        device.properties.insert(QString::fromLatin1(kUsbProductNameKey), *product);
    if (serial)
        device.properties.insert(QString::fromLatin1(kUsbSerialNumberKey), *serial);
    return device;
}

UsbDeviceWatcher::Started FakeUsbDeviceWatcher::watch(Handler matched, Handler terminated)
{
    matched_ = std::move(matched);
    terminated_ = std::move(terminated);
    watching_ = true;
    ++watchCount_;
    return {std::make_unique<Watch>(*this), attached_};
}

void FakeUsbDeviceWatcher::attach(const std::vector<UsbDevice>& devices)
{
    attached_.insert(attached_.end(), devices.begin(), devices.end());
    if (watching_ && matched_)
        matched_(devices);
}

void FakeUsbDeviceWatcher::detach(const std::vector<std::uint64_t>& ids)
{
    std::vector<UsbDevice> gone;
    for (std::uint64_t id : ids) {
        std::erase_if(attached_, [id](const UsbDevice& d) { return d.registryEntryId == id; });
        UsbDevice device;
        device.registryEntryId = id;
        gone.push_back(device);
    }
    if (watching_ && terminated_)
        terminated_(gone);
}

} // namespace mivo::test
