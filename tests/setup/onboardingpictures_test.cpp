// The setup page's pictures driven through the QML engine: the alert picture's layout, their own
// animations on a hand-driven animation clock (still in a hidden window), and renders of each
// picture in light and dark.
#include "setup/setupviews_fixture.h"

namespace mivo::test {
namespace {

TEST_F(SetupViews, AlertPictureLaysOutItsButtonsAndHints)
{
    for (const bool stacked : {true, false}) {
        SCOPED_TRACE(stacked);
        const OnboardingPage page = onboardingPage(stacked ? OnboardingModel::extAlert : OnboardingModel::chrome, false);
        QVariantList buttons;
        int clicked = -1;
        for (const AlertArtButton& b : page.boxButtons) {
            if (b.click)
                clicked = int(buttons.size());
            buttons << QVariantMap{{QStringLiteral("label"), b.label}, {QStringLiteral("blue"), b.blue},
                                   {QStringLiteral("click"), b.click}};
        }
        ASSERT_GE(clicked, 0);
        ViewWindow shown(make("MacBoxArt {}", {{QStringLiteral("title"), page.boxTitle},
                                               {QStringLiteral("buttons"), buttons},
                                               {QStringLiteral("stacked"), stacked}}));
        EXPECT_DOUBLE_EQ(shown.root()->width(), 250);
        std::vector<QQuickItem*> boxButtons;
        for (QQuickItem* item : itemsNamed(shown.root(), QStringLiteral("boxButton")))
            boxButtons.push_back(item);
        ASSERT_EQ(boxButtons.size(), 2u);
        std::sort(boxButtons.begin(), boxButtons.end(), [](QQuickItem* a, QQuickItem* b) {
            return a->mapToScene({0, 0}).x() + a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).x() + b->mapToScene({0, 0}).y();
        });
        EXPECT_DOUBLE_EQ(boxButtons[0]->width(), boxButtons[1]->width());
        if (stacked) {
            EXPECT_DOUBLE_EQ(boxButtons[0]->width(), 250 - 28);
            EXPECT_GT(boxButtons[1]->mapToScene({0, 0}).y(), boxButtons[0]->mapToScene({0, 0}).y());
        } else {
            EXPECT_DOUBLE_EQ(boxButtons[0]->width(), (250 - 28 - 8) / 2.0);
            EXPECT_DOUBLE_EQ(boxButtons[1]->mapToScene({0, 0}).y(), boxButtons[0]->mapToScene({0, 0}).y());
        }
        // Only the entries with `click` carry the hint: the pointer sits 26 right of and 14 below
        // the button's centre.
        const auto pointers = itemsNamed(shown.root(), QStringLiteral("clickPointer"));
        int shownPointers = 0;
        for (QQuickItem* pointer : pointers) {
            if (!pointer->isVisible())
                continue;
            ++shownPointers;
            QQuickItem* button = boxButtons[size_t(clicked)];
            const QPointF centre = pointer->mapToScene({pointer->width() / 2, pointer->height() / 2});
            const QPointF buttonCentre = button->mapToScene({button->width() / 2, button->height() / 2});
            EXPECT_NEAR(centre.x() - buttonCentre.x(), 26, 0.01);
            EXPECT_NEAR(centre.y() - buttonCentre.y(), 14, 0.01);
        }
        EXPECT_EQ(shownPointers, 1);
    }
}

TEST_F(SetupViews, PicturesAndSpinnersStandStillInAHiddenWindow)
{
    StepAnimationDriver driver;
    driver.install();
    ViewWindow key(make("KeyPlugArt {}"));
    ViewWindow spinner(make("Spinner {}"));
    QObject* turn = nullptr;
    for (QObject* child : spinner.root()->findChildren<QObject*>())
        if (child->inherits("QQmlTimer"))
            turn = child;
    ASSERT_TRUE(turn);
    EXPECT_TRUE(turn->property("running").toBool());
    key.window().hide();
    spinner.window().hide();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(turn->property("running").toBool());
    driver.step(1600 + 700 + 20);
    EXPECT_FALSE(key.root()->property("inPort").toBool());
    // Shown again, they move again.
    key.window().show();
    spinner.window().show();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(turn->property("running").toBool());
    bool keyMoves = false;
    for (QObject* child : key.root()->findChildren<QObject*>())
        keyMoves = keyMoves || (child->inherits("QQuickAbstractAnimation") && child->property("running").toBool());
    EXPECT_TRUE(keyMoves);
}

TEST_F(SetupViews, PicturesAnimateOnTheirOwnClock)
{
    StepAnimationDriver driver;
    driver.install();
    {
        ViewWindow extensions(make("NetworkExtensionsArt {}"));
        ViewWindow key(make("KeyPlugArt {}"));
        QQuickItem* keyItem = key.find("key");
        ASSERT_TRUE(keyItem);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        auto phase = [&] {
            return std::pair{extensions.root()->property("sheet").toBool(), extensions.root()->property("on").toBool()};
        };
        EXPECT_EQ(phase(), std::pair(false, false));
        EXPECT_DOUBLE_EQ(keyItem->x(), 30);
        driver.step(1600 + 700 + 20);
        EXPECT_TRUE(key.root()->property("inPort").toBool());
        EXPECT_DOUBLE_EQ(keyItem->x(), 120);
        EXPECT_EQ(phase(), std::pair(true, false));
        driver.step(3600 - 2320 + 20);
        EXPECT_EQ(phase(), std::pair(true, true));
        driver.step(3200 + 700 - 3640 + 20);
        EXPECT_FALSE(key.root()->property("inPort").toBool());
        EXPECT_DOUBLE_EQ(keyItem->x(), 30);
        driver.step(5400 - 3920 + 20);
        EXPECT_EQ(phase(), std::pair(false, false));
    }
    driver.uninstall();
}

TEST_F(SetupViews, PulseSwellsAndFadesBackAndForth)
{
    StepAnimationDriver driver;
    driver.install();
    {
        ViewWindow shown(make("Item { width: 60; height: 30; ClickHere { on: true } }"));
        const auto pulses = shown.root()->findChildren<QQuickItem*>();
        QQuickItem* pulse = nullptr;
        for (QQuickItem* item : pulses)
            if (item->property("border").isValid() && qFuzzyCompare(item->property("radius").toDouble(), 9.0))
                pulse = item;
        ASSERT_TRUE(pulse);
        EXPECT_DOUBLE_EQ(pulse->width(), 70); // 5 beyond each side
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        driver.step(800);
        EXPECT_NEAR(pulse->scale(), 1.08, 0.005);
        EXPECT_NEAR(pulse->opacity(), 0.35, 0.02);
        driver.step(800);
        EXPECT_NEAR(pulse->scale(), 0.98, 0.005);
        EXPECT_NEAR(pulse->opacity(), 1.0, 0.02);
    }
    driver.uninstall();
}

TEST_F(SetupViews, RendersEachPictureInLightAndDark)
{
    const OnboardingPage ext = onboardingPage(OnboardingModel::extAlert, false);
    const OnboardingPage chrome = onboardingPage(OnboardingModel::chrome, false);
    auto buttons = [](const OnboardingPage& page) {
        QVariantList list;
        for (const AlertArtButton& b : page.boxButtons)
            list << QVariantMap{{QStringLiteral("label"), b.label}, {QStringLiteral("blue"), b.blue},
                                {QStringLiteral("click"), b.click}};
        return list;
    };
    struct Case {
        const char* name;
        QByteArray qml;
        QVariantMap properties;
    };
    // Each picture on a margin, so that shadows and hints beyond its edges show.
    const Case cases[] = {
        {"art-macbox-stacked", "Item { implicitWidth: 290; implicitHeight: 230; MacBoxArt { anchors.centerIn: parent; title: '" +
                                   ext.boxTitle.toUtf8() + "'; stacked: true; buttons: [{label: 'OK', blue: true, click: true}, "
                                   "{label: 'Open System Settings', blue: false, click: false}] } }",
         {}},
        {"art-macbox-side", "Item { property var b; implicitWidth: 290; implicitHeight: 200; MacBoxArt { anchors.centerIn: parent; title: '" +
                                chrome.boxTitle.toUtf8() + "'; buttons: parent.b } }",
         {{QStringLiteral("b"), buttons(chrome)}}},
        {"art-networkextensions-list", "Item { implicitWidth: 330; implicitHeight: 110; NetworkExtensionsArt { anchors.centerIn: parent } }", {}},
        {"art-networkextensions-off", "Item { implicitWidth: 330; implicitHeight: 110; NetworkExtensionsArt { anchors.centerIn: parent; sheet: true } }", {}},
        {"art-networkextensions-on", "Item { implicitWidth: 330; implicitHeight: 110; NetworkExtensionsArt { anchors.centerIn: parent; sheet: true; on: true } }", {}},
        {"art-automation", "Item { implicitWidth: 330; implicitHeight: 110; AutomationArt { anchors.centerIn: parent } }", {}},
        {"art-blocklist", "Item { implicitWidth: 340; implicitHeight: 160; BlockListSummary { anchors.centerIn: parent; "
                          "sites: ['youtube.com', 'reddit.com', 'x.com', 'news.ycombinator.com', 'instagram.com', 'twitch.tv']; "
                          "apps: ['Slack'] } }", {}},
        {"art-blocklist-empty", "Item { implicitWidth: 340; implicitHeight: 140; BlockListSummary { anchors.centerIn: parent } }", {}},
        {"art-keyplug-out", "Item { implicitWidth: 300; implicitHeight: 140; KeyPlugArt { } }", {}},
        {"art-keyplug-in", "Item { implicitWidth: 300; implicitHeight: 140; KeyPlugArt { inPort: true } }", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = component(c.qml);
        for (const bool dark : {false, true}) {
            const QImage image = renderWhole(*view, dark, c.properties);
            ASSERT_FALSE(image.isNull());
            EXPECT_TRUE(writePng(image, snapshot(QLatin1String(c.name), dark)));
        }
    }
}

} // namespace
} // namespace mivo::test
