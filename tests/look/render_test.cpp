// Off-screen rendering of views: the helper itself on tiny components, then every piece of the
// look and the toast in light and dark, kept as PNG files under <build>/snapshots-test/.
#include "qmlfixture.h"

#include "look/imageproviders.h"
#include "look/renderer.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QQuickImageProvider>
#include <QSemaphore>
#include <QTimer>

#include <atomic>

namespace mivo::test {
namespace {

using Render = QmlTest;

TEST_F(Render, DrawsAComponentAtItsFittingSizeOnTheWindowBackground)
{
    auto component = this->component("Item {\n"
                                     "  implicitWidth: 30; implicitHeight: 20\n"
                                     "  Rectangle { width: 10; height: 10; color: '#ff0000' }\n"
                                     "}\n");
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        const QImage image = renderToImage(*component, dark);
        ASSERT_EQ(image.size(), QSize(30, 20));
        EXPECT_EQ(image.pixelColor(5, 5), QColor(255, 0, 0));
        EXPECT_EQ(image.pixelColor(25, 15).rgb(), Theme::windowBackgroundColor(dark).rgb());
    }
}

TEST_F(Render, AppearanceIsSetForTheRenderAndRestoredAfter)
{
    auto component = this->component("Rectangle { implicitWidth: 4; implicitHeight: 4; color: Theme.accentColor }");
    Theme::instance().setDark(false);
    const QImage dark = renderToImage(*component, true);
    EXPECT_FALSE(Theme::instance().dark());
    ASSERT_FALSE(dark.isNull());
    EXPECT_EQ(dark.pixelColor(2, 2).rgb(), Theme::accentColor(true).rgb());
    EXPECT_EQ(renderToImage(*component, false).pixelColor(2, 2).rgb(), Theme::accentColor(false).rgb());
}

TEST_F(Render, InitialPropertiesAndAnExplicitSize)
{
    auto component = this->component("Rectangle { property color fill: 'white'; width: 64; height: 8;\n"
                                     "  implicitWidth: 10; implicitHeight: 10; color: fill }");
    const QImage image = renderToImage(*component, false, {{QStringLiteral("fill"), QColor(0, 0, 255)}});
    ASSERT_EQ(image.size(), QSize(64, 8));
    EXPECT_EQ(image.pixelColor(60, 4), QColor(0, 0, 255));
}

TEST_F(Render, WrappingTextGrowsTheImageDownward)
{
    auto component = this->component(
        "ColumnLayout { width: 120\n"
        "  Text { text: 'One short line'; Layout.fillWidth: true }\n"
        "  Text { id: t; text: 'A longer text of several sentences. It has to wrap. More.';\n"
        "         wrapMode: Text.Wrap; Layout.fillWidth: true } }\n");
    const QImage image = renderToImage(*component, false);
    EXPECT_EQ(image.width(), 120);
    EXPECT_GT(image.height(), 50); // four or five lines, not one
}

TEST_F(Render, RootThatIsNotAnItemGivesNoImage)
{
    auto component = this->component("QtObject { }");
    EXPECT_TRUE(renderToImage(*component, false).isNull());
    EXPECT_FALSE(writePng(QImage(), snapshotsFolder() + QStringLiteral("never.png")));
}

// An application's icon that is served on the image loading thread, and only once the test lets
// it go: the icon is drawn on the main thread beforehand, the loading thread waits at the gate.
class LateIconProvider final : public QQuickImageProvider {
public:
    LateIconProvider()
        : QQuickImageProvider(QQuickImageProvider::Image, QQuickImageProvider::ForceAsynchronousImageLoading)
        , icon_(AppIconProvider().requestImage(QStringLiteral("No Such Application"), nullptr, QSize(48, 48)))
    {
    }
    QImage requestImage(const QString&, QSize* size, const QSize&) override
    {
        gate.acquire();
        ++served;
        if (size)
            *size = icon_.size();
        return icon_;
    }
    QSemaphore gate;
    std::atomic<int> served{0};

private:
    QImage icon_;
};

class LateLoads : public QmlTest {
protected:
    void SetUp() override
    {
        QmlTest::SetUp();
        provider = new LateIconProvider; // the engine owns it
        engine.addImageProvider(QStringLiteral("late"), provider);
    }
    void TearDown() override
    {
        provider->gate.release(8); // no loading thread stays at the gate
        QmlTest::TearDown();
    }
    // Pixels that are not the window colour.
    static int drawnPixels(const QImage& image, bool dark)
    {
        return image.width() * image.height() - pixelsNear(image, Theme::windowBackgroundColor(dark), 0);
    }
    LateIconProvider* provider = nullptr;
};

TEST_F(LateLoads, AnApplicationIconLoadingInTheBackgroundIsDrawnOnceItHasLoaded)
{
    auto c = component("Item { implicitWidth: 64; implicitHeight: 64\n"
                       "  Image { asynchronous: true; source: 'image://late/No%20Such%20Application'; x: 8; y: 8 } }");
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        const int before = provider->served;
        // The icon can only arrive after the main loop has run for a while, inside the render.
        QTimer::singleShot(40, [this] { provider->gate.release(); });
        const QImage image = renderToImage(*c, dark);
        ASSERT_EQ(image.size(), QSize(64, 64));
        EXPECT_EQ(provider->served, before + 1);
        EXPECT_GT(drawnPixels(image, dark), 600); // the 48-point icon, not an empty square
        EXPECT_TRUE(writePng(image, snapshotsFolder() + (dark ? QStringLiteral("late-icon-dark.png")
                                                             : QStringLiteral("late-icon-light.png"))));
    }
}

TEST_F(LateLoads, APageThatLoadsInTheBackgroundIsWaitedForAndSizesTheImage)
{
    auto c = component("Item { implicitWidth: 80; implicitHeight: loader.implicitHeight\n"
                       "  Loader { id: loader; asynchronous: true\n"
                       "    sourceComponent: Rectangle { implicitWidth: 80; implicitHeight: 120; color: '#ff0000' } } }");
    const QImage image = renderToImage(*c, false);
    ASSERT_EQ(image.size(), QSize(80, 120));
    EXPECT_EQ(image.pixelColor(40, 100), QColor(255, 0, 0));
}

TEST_F(LateLoads, AnIconThatNeverArrivesHoldsTheRenderOnlyForItsLimit)
{
    auto c = component("Item { implicitWidth: 64; implicitHeight: 64\n"
                       "  Image { objectName: 'icon'; asynchronous: true; source: 'image://late/x'; x: 8; y: 8 } }");
    const QImage image = renderToImage(*c, false);
    ASSERT_EQ(image.size(), QSize(64, 64));
    EXPECT_EQ(provider->served, 0);
    EXPECT_EQ(drawnPixels(image, false), 0); // drawn without it, rather than never
}

TEST_F(LateLoads, StillLoadingLooksThroughTheWholeTree)
{
    auto object = make("Item { Item { Item { Image { asynchronous: true; source: 'image://late/y' } } } }");
    auto* root = qobject_cast<QQuickItem*>(object.get());
    ASSERT_TRUE(root);
    EXPECT_TRUE(stillLoading(*root));
    EXPECT_FALSE(waitForLoads(*root, QDeadlineTimer(0)));
    provider->gate.release();
    EXPECT_TRUE(waitForLoads(*root, QDeadlineTimer(5000)));
    EXPECT_FALSE(stillLoading(*root));

    auto plain = make("Item { Image { source: Look.appIconSource('No Such Application') } }");
    EXPECT_FALSE(stillLoading(*qobject_cast<QQuickItem*>(plain.get())));
}

// One piece of the look, rendered in both appearances and written for people to look at.
struct Piece {
    const char* name;
    QByteArray qml;
};

class RenderedPieces : public QmlTest {
protected:
    QImage render(const Piece& piece, bool dark)
    {
        auto c = component(piece.qml);
        const QImage image = renderToImage(*c, dark);
        EXPECT_FALSE(image.isNull()) << piece.name;
        const QString path = snapshotsFolder() + QLatin1String(piece.name) +
                             (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
        EXPECT_TRUE(writePng(image, path)) << path.toStdString();
        return image;
    }
};

TEST_F(RenderedPieces, ButtonsFillWithTheAccentAndFadeWhenDisabled)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        const QColor accent = Theme::accentColor(dark);
        const QColor window = Theme::windowBackgroundColor(dark);
        struct Case {
            Piece piece;
            QColor padding; // the colour inside the button, left of the text
            bool accentText;
        };
        const Case cases[] = {
            {{"button-primary", "MivoButton { text: 'Focus on this computer' }"}, accent, false},
            {{"button-secondary", "MivoButton { text: 'Pair key'; kind: MivoButtonStyle.Secondary }"},
             blend(accent, window, 0.14), true},
            {{"button-quiet", "MivoButton { text: 'Help'; kind: MivoButtonStyle.Quiet }"}, window, true},
            {{"button-primary-disabled", "MivoButton { text: 'Focus on this computer'; enabled: false }"},
             blend(accent, window, 0.4), false},
            {{"button-secondary-disabled",
              "Item { implicitWidth: b.implicitWidth; implicitHeight: b.implicitHeight\n"
              "  EnabledUnless.flag: true\n"
              "  MivoButton { id: b; text: 'Pair key'; kind: MivoButtonStyle.Secondary } }"},
             blend(blend(accent, window, 0.14), window, 0.4), false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.piece.name);
            const QImage image = render(c.piece, dark);
            ASSERT_FALSE(image.isNull());
            const QString name = QLatin1String(c.piece.name);
            const bool quiet = name == QLatin1String("button-quiet");
            EXPECT_GT(image.height(), quiet ? 14 : 25);
            EXPECT_LE(colourDistance(image.pixelColor(quiet ? 0 : 5, image.height() / 2), c.padding), 2)
                << image.pixelColor(5, image.height() / 2).name().toStdString();
            if (c.accentText) {
                EXPECT_GT(pixelsNear(image, accent, 8), 10);
            }
            if (name == QLatin1String("button-primary")) {
                // The label is cut out of the fill in the window colour.
                EXPECT_GT(pixelsNear(image, window, 8), 10);
            }
        }
    }
}

TEST_F(RenderedPieces, CardPillMarkAndTheRest)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        const QColor accent = Theme::accentColor(dark);
        const QColor window = Theme::windowBackgroundColor(dark);

        const QImage card = render({"card", "ColumnLayout { width: 260\n"
                                            "  Card { ColumnLayout { spacing: 6\n"
                                            "    Text { text: 'This week'; font: Look.font(13, Font.DemiBold); color: Theme.primaryColor }\n"
                                            "    Text { text: '3 h 12 min'; font: Look.font(12); color: Theme.secondaryColor }\n"
                                            "    Row { spacing: 6; Pill { text: 'You' } Pill { text: 'Live'; on: true } } } } }"},
                                   dark);
        ASSERT_EQ(card.width(), 260);
        EXPECT_EQ(card.pixelColor(6, card.height() / 2).rgb(), Theme::cardColor(dark).rgb());
        EXPECT_GT(pixelsNear(card, accent, 4), 20); // the "on" pill
        // The outline lies between the window and card colours, not on either.
        const QColor edge = card.pixelColor(0, card.height() / 2);
        EXPECT_NE(edge.rgb(), Theme::cardColor(dark).rgb());

        const QImage pillOn = render({"pill-on", "Pill { text: 'Best of 7'; on: true }"}, dark);
        EXPECT_EQ(pillOn.pixelColor(pillOn.width() / 2, 1).rgb(), accent.rgb());
        const QImage pillOff = render({"pill-off", "Pill { text: 'You' }"}, dark);
        EXPECT_LE(colourDistance(pillOff.pixelColor(pillOff.width() / 2, 1),
                                 blend(Theme::primaryColor(dark), window, 0.08)), 2);

        const QImage mark = render({"mark", "MivoMark { size: 34; color: Theme.accentColor }"}, dark);
        EXPECT_EQ(mark.height(), 34);
        EXPECT_GT(pixelsNear(mark, accent, 2), 100);

        const QImage icon = render({"appicon-generic",
                                    "Image { source: Look.appIconSource('No Such Application'); sourceSize: Qt.size(32, 32) }"},
                                   dark);
        EXPECT_EQ(icon.size(), QSize(32, 32));

        const QImage clock = render({"clock", "Text { text: Look.clockText(2537); font: Look.font(28, Font.DemiBold);"
                                              " color: Theme.primaryColor }"},
                                    dark);
        EXPECT_GT(clock.width(), 60);
    }
}

} // namespace
} // namespace mivo::test
