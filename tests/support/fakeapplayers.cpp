#include "fakeapplayers.h"

namespace mivo::test {

FakeLaunchAgent::FakeLaunchAgent() { setLaunchAgent(this); }
FakeLaunchAgent::~FakeLaunchAgent() { setLaunchAgent(nullptr); }

std::optional<QString> FakeLaunchAgent::registerAgent()
{
    calls << QStringLiteral("register");
    if (!registerError)
        agentStatus = statusAfterRegister;
    return registerError;
}

std::optional<QString> FakeLaunchAgent::unregisterAgent()
{
    calls << QStringLiteral("unregister");
    agentStatus = AgentStatus::notRegistered;
    return std::nullopt;
}

bool FakeLaunchAgent::kickstart()
{
    calls << QStringLiteral("kickstart");
    const size_t index = std::min(kickstarts_++, kickstartResults.size() - 1);
    return kickstartResults.empty() ? false : kickstartResults[index];
}

std::optional<QString> FakeLaunchAgent::unregisterLoginItem()
{
    calls << QStringLiteral("unregisterLoginItem");
    loginItem = AgentStatus::notRegistered;
    return std::nullopt;
}

FakeInstanceChannel::FakeInstanceChannel() { setInstanceChannel(this); }
FakeInstanceChannel::~FakeInstanceChannel() { setInstanceChannel(nullptr); }

bool FakeInstanceChannel::listen()
{
    ++listenCalls;
    if (listening)
        return true;
    if (otherCopyListens || listenFails)
        return false;
    listening = true;
    return true;
}

Delivery FakeInstanceChannel::send(const QString& request, const std::optional<Delivery>& refusal)
{
    const Delivery delivery = refusal           ? *refusal
                              : otherCopyListens ? Delivery::delivered
                                                 : Delivery::nobodyListens;
    (delivery == Delivery::delivered ? sent : dropped) << request;
    return delivery;
}

Delivery FakeInstanceChannel::postShow()
{
    return send(QStringLiteral("show"), undelivered);
}

Delivery FakeInstanceChannel::sendURL(const QString& url)
{
    return send(QStringLiteral("url ") + url, undelivered ? undelivered : urlUndelivered);
}

namespace {
class FakeController final : public UpdateController {
public:
    explicit FakeController(FakeUpdater& updater) : updater_(updater) {}
    bool automaticallyChecksForUpdates() const override { return updater_.automaticChecks; }
    void checkForUpdates() override { ++updater_.checks; }

private:
    FakeUpdater& updater_;
};
} // namespace

FakeUpdater::FakeUpdater() { setUpdater(this); }
FakeUpdater::~FakeUpdater() { setUpdater(nullptr); }

std::unique_ptr<UpdateController> FakeUpdater::startUpdater(UpdaterDelegate& d)
{
    ++started;
    delegate = &d;
    return std::make_unique<FakeController>(*this);
}

FakeStatusBar::Item::~Item()
{
    if (bar_.item == this)
        bar_.item = nullptr;
}

void FakeStatusBar::Item::setImage(const QImage& newImage, bool newIsTemplate)
{
    image = newImage;
    isTemplate = newIsTemplate;
    ++imageChanges;
}

FakeStatusBar::FakeStatusBar() { setStatusBar(this); }
FakeStatusBar::~FakeStatusBar() { setStatusBar(nullptr); }

std::unique_ptr<StatusItem> FakeStatusBar::makeItem()
{
    if (!available)
        return nullptr;
    auto made = std::make_unique<Item>(*this);
    made->shown = shownAtOnce;
    item = made.get();
    return made;
}

FakeInfoDictionary::FakeInfoDictionary(QJsonObject v) : values(std::move(v)) { setInfoDictionary(this); }
FakeInfoDictionary::~FakeInfoDictionary() { setInfoDictionary(nullptr); }

} // namespace mivo::test
