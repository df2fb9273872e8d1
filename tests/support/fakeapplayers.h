#pragma once

// Doubles of the application's own platform layers: the launch agent, the instance channel, the
// updater, the status bar and the Info dictionary. Each installs itself process-wide for its
// life.

#include "platform/infodictionary.h"
#include "platform/instancechannel.h"
#include "platform/launchagent.h"
#include "platform/statusbar.h"
#include "platform/updater.h"

#include <QJsonObject>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace mivo::test {

// A launch agent played by the test: register, unregister and kickstart are recorded in `calls`
// ("register", "unregister", "kickstart", "unregisterLoginItem") and answered from the fields.
class FakeLaunchAgent final : public LaunchAgent {
public:
    FakeLaunchAgent();
    ~FakeLaunchAgent() override;

    AgentStatus status() override { return agentStatus; }
    std::optional<QString> registerAgent() override;
    std::optional<QString> unregisterAgent() override;
    bool kickstart() override;
    AgentStatus loginItemStatus() override { return loginItem; }
    std::optional<QString> unregisterLoginItem() override;

    AgentStatus agentStatus = AgentStatus::enabled;
    AgentStatus loginItem = AgentStatus::notRegistered;
    // The answer of each registration; a success sets agentStatus to statusAfterRegister.
    std::optional<QString> registerError;
    AgentStatus statusAfterRegister = AgentStatus::enabled;
    // Answers of successive kickstarts; the last one repeats.
    std::vector<bool> kickstartResults{true};
    QStringList calls;

private:
    size_t kickstarts_ = 0;
};

// An instance channel played by the test, as the local socket behaves: a request reaches another
// copy only while one listens (it is recorded in `sent` and the send succeeds); while nobody
// listens, or while `undelivered` says why it is not taken, it is lost (recorded in `dropped`,
// the send says why). The test delivers requests to this copy's handlers, and can make listen()
// fail.
class FakeInstanceChannel final : public InstanceChannel {
public:
    FakeInstanceChannel();
    ~FakeInstanceChannel() override;

    bool listen() override;
    bool isListening() const override { return listening; }
    bool otherCopyAnswers() override { return !listening && otherCopyListens; }
    Delivery postShow() override;
    Delivery sendURL(const QString& url) override;

    void deliverShow() { if (onShow) onShow(); }
    void deliverURL(const QString& url) { if (onURL) onURL(url); }

    bool listening = false;
    bool otherCopyListens = false;
    // listen() fails for a reason of its own (the socket cannot be made).
    bool listenFails = false;
    int listenCalls = 0;
    QStringList sent;    // "show" or "url <text>", as received by the listening copy
    QStringList dropped; // the same, sent while nobody listened or while turned away
    // Set: what every send, or every URL send, gets instead of a delivery (a full listener,
    // another user's program, a URL too long).
    std::optional<Delivery> undelivered;
    std::optional<Delivery> urlUndelivered;

private:
    Delivery send(const QString& request, const std::optional<Delivery>& refusal);
};

// An updater whose controllers count their checks.
class FakeUpdater final : public Updater {
public:
    FakeUpdater();
    ~FakeUpdater() override;
    std::unique_ptr<UpdateController> startUpdater(UpdaterDelegate& delegate) override;

    int started = 0;
    int checks = 0;
    bool automaticChecks = false;
    UpdaterDelegate* delegate = nullptr;
};

// A status area the test can click.
class FakeStatusBar final : public StatusBar {
public:
    class Item final : public StatusItem {
    public:
        explicit Item(FakeStatusBar& bar) : bar_(bar) {}
        ~Item() override;
        void setImage(const QImage& image, bool isTemplate) override;
        void setToolTip(const QString& text) override { toolTip = text; }
        std::optional<QRect> geometry() const override { return bar_.itemGeometry; }
        bool isShown() const override { return shown; }
        // The tray takes the icon in.
        void show()
        {
            shown = true;
            if (onShown)
                onShown();
        }

        bool shown = true;
        QImage image;
        bool isTemplate = false;
        QString toolTip;
        int imageChanges = 0;

    private:
        FakeStatusBar& bar_;
    };

    FakeStatusBar();
    ~FakeStatusBar() override;
    bool isAvailable() override { return available; }
    std::unique_ptr<StatusItem> makeItem() override;

    void click() { if (item && item->onActivated) item->onActivated(); }

    bool available = true;
    // Whether the items made are in the tray at once, or only once the test shows them.
    bool shownAtOnce = true;
    std::optional<QRect> itemGeometry = QRect(900, 0, 24, 24);
    Item* item = nullptr; // the item made last, while it exists
};

// An Info dictionary with the given values.
class FakeInfoDictionary final : public InfoDictionary {
public:
    explicit FakeInfoDictionary(QJsonObject values = {});
    ~FakeInfoDictionary() override;
    QJsonValue value(const QString& key) const override
    {
        return values.contains(key) ? values.value(key) : QJsonValue(QJsonValue::Undefined);
    }
    QJsonObject values;
};

} // namespace mivo::test
