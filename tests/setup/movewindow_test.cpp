// The move-to-Applications window: its texts, the buttons and the Return key, the alert of a
// failed move, and renders in light and dark.
#include "platform/bundle.h"
#include "setup/installer.h"
#include "look/qmlsetup.h"
#include "setup/setupqml.h"
#include "look/renderer.h"
#include "look/theme.h"
#include "support/layoutcheck.h"
#include "support/qmlwarnings.h"
#include "support/viewwindow.h"

#include <QQmlComponent>
#include <QQmlEngine>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace mivo::test {
namespace {

using ::testing::ElementsAre;

class MoveWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        setUpLook(engine);
        setUpSetupQml(engine);
        saved = Theme::instance().save();
        Theme::instance().setDark(false);
        component.setData("import Mivo.Setup\nMoveToApplicationsView {}", QUrl(QStringLiteral("file:///test/move.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        model.move = [this] { calls << QStringLiteral("move"); };
        model.quit = [this] { calls << QStringLiteral("quit"); };
    }
    void TearDown() override { Theme::instance().restore(saved); }

    std::unique_ptr<QObject> make()
    {
        return std::unique_ptr<QObject>(
            component.createWithInitialProperties({{QStringLiteral("m"), QVariant::fromValue<QObject*>(&model)}}));
    }

    static QStringList texts(QQuickItem* root)
    {
        QStringList found;
        for (QQuickItem* child : root->childItems()) {
            if (child->isVisible() && child->inherits("QQuickText"))
                found << child->property("text").toString();
            found << texts(child);
        }
        return found;
    }

    QQmlEngine engine;
    QmlWarnings warnings{engine};
    QQmlComponent component{&engine};
    Theme::Saved saved{};
    MoveToApplicationsModel model;
    QStringList calls;
};

TEST_F(MoveWindow, ExplainsAndOffersQuitAndMove)
{
    ViewWindow shown(make());
    ASSERT_TRUE(shown.root());
    EXPECT_DOUBLE_EQ(shown.root()->width(), 420);
    EXPECT_THAT(texts(shown.root()),
                ElementsAre("Move Mivo to Applications",
                            "Mivo needs to live in your Applications folder to block websites. One click and it'll "
                            "reopen from there.",
                            "Quit", "Move to Applications"));
    EXPECT_TRUE(shown.click("quit"));
    EXPECT_TRUE(shown.click("move"));
    shown.root()->forceActiveFocus();
    shown.key(Qt::Key_Return);
    EXPECT_THAT(calls, ElementsAre("quit", "move", "move"));
}

TEST_F(MoveWindow, AFailedMoveShowsTheAlertUntilDismissed)
{
    ViewWindow shown(make());
    model.move = [this] { model.showFailure(QStringLiteral("“Mivo.app” could not be copied to “/Applications”. "
                                                           "Permission denied.")); };
    EXPECT_TRUE(shown.click("move"));
    shown.settle();
    ASSERT_TRUE(shown.find("alert"));
    EXPECT_THAT(texts(shown.find("alert")),
                ElementsAre("Couldn't move Mivo",
                            "Drag Mivo into your Applications folder yourself, then open it from there.\n\n"
                            "“Mivo.app” could not be copied to “/Applications”. Permission denied.",
                            "OK"));
    // The window's own buttons wait while the alert is up.
    model.move = [this] { calls << QStringLiteral("move"); };
    shown.click("move");
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(shown.click("alertOK"));
    EXPECT_TRUE(model.error().isEmpty());
    EXPECT_FALSE(shown.find("alert"));
    // The window stays and the move can be tried again.
    EXPECT_TRUE(shown.click("move"));
    EXPECT_THAT(calls, ElementsAre("move"));
}

TEST_F(MoveWindow, RendersInLightAndDark)
{
    setBundlePathOverride(QStringLiteral("/home/someone/Downloads/Mivo 1.4/Mivo.app"));
    struct Case {
        const char* suffix;
        QString error;
    };
    const Case cases[] = {
        {"", QString()},
        {"-alert", MoveToApplicationsModel::failureText(QStringLiteral(
                       "The earlier copy “/Applications/Mivo.app” could not be moved to the Trash: Permission denied."))},
        {"-admin", MoveToApplicationsModel::administratorFailureText(
                       QStringLiteral("You may not change the folder “/Applications”."))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffix);
        model.setError(c.error);
        for (const bool dark : {false, true}) {
            const QImage image =
                renderWhole(component, dark, {{QStringLiteral("m"), QVariant::fromValue<QObject*>(&model)}});
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.width(), 420);
            EXPECT_GT(image.height(), 120);
            EXPECT_TRUE(writePng(image, QStringLiteral(MIVO_BINARY_DIR "/snapshots-test/move-window") +
                                            QLatin1String(c.suffix) +
                                            (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"))));
        }
    }
    setBundlePathOverride(QString());
}

} // namespace
} // namespace mivo::test
