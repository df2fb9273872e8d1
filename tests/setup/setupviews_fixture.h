#pragma once

// The setup page's test bench: the setup QML module on an engine of the test's own with a light
// theme, a temporary applications folder, models at any step, a hand-driven animation clock, and
// where renders go.

#include "platform/bundle.h"
#include "setup/onboardingmodel.h"
#include "setup/onboardingpage.h"
#include "look/qmlsetup.h"
#include "setup/setupqml.h"
#include "look/renderer.h"
#include "look/theme.h"
#include "support/applogfile.h"
#include "support/fakeautomationpermissions.h"
#include "support/fakeprocessrunner.h"
#include "support/layoutcheck.h"
#include "support/qmlwarnings.h"
#include "support/viewwindow.h"

#include <QAnimationDriver>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace mivo::test {

// Where a render in light or dark goes.
inline QString snapshot(const QString& name, bool dark)
{
    return QStringLiteral(MIVO_BINARY_DIR "/snapshots-test/") + name +
           (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
}

// Drives Qt Quick animations by hand.
class StepAnimationDriver final : public QAnimationDriver {
public:
    void step(qint64 ms)
    {
        // Small steps, so that animations started by a step's script run from their start.
        while (ms > 0) {
            const qint64 now = std::min<qint64>(ms, 20);
            elapsed_ += now;
            ms -= now;
            advance();
            QCoreApplication::processEvents();
        }
    }
    qint64 elapsed() const override { return elapsed_; }

private:
    qint64 elapsed_ = 0;
};

// Every item below `root` (by visual parent) with this object name, in drawing order.
inline QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name)
{
    QList<QQuickItem*> found;
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == name)
            found << child;
        found << itemsNamed(child, name);
    }
    return found;
}

class SetupViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(applications.isValid());
        setApplicationsFolderOverride(applications.path());
        setUpLook(engine);
        setUpSetupQml(engine);
        saved = Theme::instance().save();
        Theme::instance().setDark(false);
        clearAppLog();
    }
    void TearDown() override
    {
        Theme::instance().restore(saved);
        setApplicationsFolderOverride(QString());
    }

    std::unique_ptr<QQmlComponent> component(const QByteArray& body)
    {
        auto c = std::make_unique<QQmlComponent>(&engine);
        c->setData("import QtQuick\nimport Mivo.Look\nimport Mivo.Setup\n" + body,
                   QUrl(QStringLiteral("file:///test/setupview.qml")));
        EXPECT_TRUE(c->isReady()) << c->errorString().toStdString();
        return c;
    }

    std::unique_ptr<QObject> make(const QByteArray& body, const QVariantMap& properties = {})
    {
        auto c = component(body);
        std::unique_ptr<QObject> object(c->createWithInitialProperties(properties));
        EXPECT_TRUE(object) << c->errorString().toStdString();
        return object;
    }

    // A model with Chrome installed (automation possible) or not, at a step.
    std::unique_ptr<OnboardingModel> model(bool chrome, OnboardingModel::Step step, bool denied = false)
    {
        std::unique_ptr<OnboardingModel> m;
        if (chrome) {
            QDir(applications.path()).mkpath(QStringLiteral("Google Chrome.app"));
            FakeAutomationPermissions automation;
            m = std::make_unique<OnboardingModel>();
        } else {
            m = std::make_unique<OnboardingModel>();
        }
        m->setStep(step);
        m->setChromeDenied(denied);
        return m;
    }

    static QString textOf(ViewWindow& shown, const char* name)
    {
        QQuickItem* item = shown.find(name);
        return item ? item->property("text").toString() : QString();
    }

    QTemporaryDir applications;
    FakeProcessRunner runner;
    QQmlEngine engine;
    QmlWarnings warnings{engine};
    Theme::Saved saved{};
};

} // namespace mivo::test
