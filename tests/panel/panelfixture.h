#pragma once

// Shared by the panel's tests: the status model as snapshot mode's samples fill it, the panel
// made in a window to click and type into, and QML warnings as failures.

#include "look/qmlfixture.h"

#include "panel/panelqml.h"
#include "panel/statusmodel.h"
#include "setup/setupqml.h"
#include "support/faketime.h"
#include "support/qmlwarnings.h"
#include "support/viewwindow.h"

#include <QQmlComponent>

#include <memory>

namespace mivo::test {

inline const QStringList& sampleSites()
{
    static const QStringList sites{"youtube.com", "reddit.com", "x.com", "instagram.com", "news.ycombinator.com",
                                   "facebook.com", "twitch.tv"};
    return sites;
}

inline const QStringList& sampleApps()
{
    static const QStringList apps{"Slack", "Discord", "Steam"};
    return apps;
}

// A model with the sample values of snapshot mode for the phase.
inline void fillSample(StatusModel& m, StatusModel::Phase phase, const QStringList& sites = sampleSites(),
                       const QStringList& apps = sampleApps())
{
    m.setPhase(phase);
    m.setSites(sites);
    m.setApps(apps);
    m.setStartedAt(now().addSecs(-2537));
    m.setLastLength(QStringLiteral("1 h 12 min"));
    m.setKeyPresent(phase == StatusModel::Phase::ended);
    m.setActiveSeconds(2537);
    m.setTemptations(3);
    m.setPairedKey(QStringLiteral("3816"));
    m.setPhoneFocusing(phase == StatusModel::Phase::active);
}

// The look and the panel's views (which import the setup's).
class PanelQmlTest : public QmlTest {
protected:
    void SetUp() override
    {
        QmlTest::SetUp();
        setUpSetupQml(engine);
        setUpPanelQml(engine);
        imports += "import Mivo.Panel\n";
    }
};

class PanelTest : public PanelQmlTest {
protected:
    void SetUp() override
    {
        PanelQmlTest::SetUp();
        imports += "import Mivo.Setup\n";
    }

    // The view made from `body`, with the model as its `m`, shown in a window.
    std::unique_ptr<ViewWindow> show(const QByteArray& body, StatusModel& model)
    {
        auto c = component(body);
        std::unique_ptr<QObject> object(
            c->createWithInitialProperties({{QStringLiteral("m"), QVariant::fromValue(&model)}}));
        EXPECT_TRUE(object) << c->errorString().toStdString();
        return std::make_unique<ViewWindow>(std::move(object));
    }
    std::unique_ptr<ViewWindow> panel(StatusModel& model, bool inWindow = false)
    {
        return show(inWindow ? "PanelView { inWindow: true; width: 420 }" : "PanelView { }", model);
    }

    static QString text(QQuickItem* item) { return item ? item->property("text").toString() : QString(); }

    FakeTime time{QDateTime(QDate(2026, 12, 17), QTime(9, 41, 0), Qt::LocalTime)};
    QmlWarnings warnings{engine};
};

} // namespace mivo::test
