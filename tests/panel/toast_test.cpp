// The toast: where it shows, that it never takes the focus, its 4-second life driven by the fake
// clock, and how it grows with its text; and the top-right placement of windows.
#include "panelfixture.h"

#include "platform/windowlevel.h"
#include "look/renderer.h"
#include "panel/toast.h"
#include "panel/windowplacement.h"
#include "support/faketime.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickView>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

#include <chrono>

namespace mivo::test {
namespace {

using namespace std::chrono_literals;

class ToastTest : public PanelQmlTest {
protected:
    QQuickItem* view(const Toast& toast)
    {
        if (!toast.panel())
            return nullptr;
        return toast.panel()->contentItem()->childItems().value(0);
    }
    QRect visible() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    FakeTime time;
};

TEST_F(ToastTest, ShowsAtTheTopRightWithoutTakingTheFocus)
{
    QWindow work;
    work.resize(200, 100);
    work.show();
    work.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&work));
    QWindow* focused = QGuiApplication::focusWindow();

    Toast toast(engine);
    EXPECT_EQ(toast.panel(), nullptr);
    toast.show(QStringLiteral("Focusing on this computer"), QStringLiteral("Blocking 12 sites and 3 apps."));
    QQuickWindow* panel = toast.panel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(QGuiApplication::focusWindow(), focused);
    EXPECT_NE(QGuiApplication::focusWindow(), panel);
    for (const Qt::WindowType flag : {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint,
                                      Qt::WindowDoesNotAcceptFocus, Qt::WindowTransparentForInput})
        EXPECT_TRUE(panel->flags().testFlag(flag)) << flag;
    EXPECT_EQ(panel->color().alpha(), 0);

    const QRect frame = panel->geometry();
    EXPECT_EQ(frame.width(), 340);
    EXPECT_EQ(frame.x() + frame.width(), visible().x() + visible().width() - 16);
    EXPECT_EQ(frame.y(), visible().y() + 12);
    QQuickItem* content = view(toast);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->property("title").toString(), QStringLiteral("Focusing on this computer"));
    EXPECT_EQ(frame.height(), int(std::ceil(content->implicitHeight())));
}

TEST_F(ToastTest, StaysUntilFourSecondsAfterTheLatestToast)
{
    Toast toast(engine);
    toast.show(QStringLiteral("Focusing on this computer"), QStringLiteral("first"));
    QQuickWindow* panel = toast.panel();
    time.advance(3s);
    ASSERT_TRUE(panel->isVisible());

    toast.show(QStringLiteral("Session ended"), QStringLiteral("second"));
    EXPECT_EQ(toast.panel(), panel); // one window, reused
    EXPECT_EQ(view(toast)->property("title").toString(), QStringLiteral("Session ended"));
    EXPECT_EQ(panel->contentItem()->childItems().size(), 1); // the first view is gone
    EXPECT_EQ(time.activeTimers(), 1);

    time.advance(3999ms);
    EXPECT_TRUE(panel->isVisible()); // 6.999 s after the first toast
    time.advance(1ms);
    EXPECT_FALSE(panel->isVisible()); // 4 s after the second, 7 s in all
    EXPECT_EQ(time.activeTimers(), 0);

    // A later toast brings the same window back.
    toast.show(QStringLiteral("Key paired"), QString());
    EXPECT_EQ(toast.panel(), panel);
    EXPECT_TRUE(panel->isVisible());
}

TEST_F(ToastTest, LongDetailWrapsAndGrowsDownwardFromAFixedTop)
{
    Toast toast(engine);
    toast.show(QStringLiteral("Session ended"), QStringLiteral("Well done."));
    const QRect shortFrame = toast.panel()->geometry();
    toast.show(QStringLiteral("Emergency end"),
               QStringLiteral("The session ended without the key. You have 4 emergency ends left this "
                              "month. Blocked sites and applications are available again, and the "
                              "session is saved in your history."));
    const QRect longFrame = toast.panel()->geometry();
    EXPECT_EQ(longFrame.width(), 340);
    EXPECT_EQ(longFrame.top(), shortFrame.top());
    EXPECT_EQ(longFrame.right(), shortFrame.right());
    EXPECT_GT(longFrame.height(), shortFrame.height() + 30);
}

TEST_F(ToastTest, PendingHideEndsWithTheToast)
{
    {
        Toast toast(engine);
        toast.show(QStringLiteral("Focusing on this computer"), QString());
    }
    EXPECT_EQ(time.activeTimers(), 0);
    time.advance(5s); // nothing left to run
}

TEST(TopRightFrame, PlacesAndShrinksPerAxis)
{
    struct Case {
        QRect visible;
        QSize size;
        QRect frame;
    };
    const Case cases[] = {
        // Fits: 20 in from the top and the right.
        {{0, 25, 1280, 775}, {400, 300}, {860, 45, 400, 300}},
        // Too tall: shrunk to the visible height less 40, 20 in from the bottom.
        {{0, 25, 1280, 775}, {400, 900}, {860, 45, 400, 735}},
        // Just too tall (within 40 of the visible height).
        {{0, 25, 1280, 775}, {400, 750}, {860, 45, 400, 735}},
        // Too wide: shrunk, 20 in from the left.
        {{0, 25, 1280, 775}, {1500, 300}, {20, 45, 1240, 300}},
        // A visible area that does not start at the origin.
        {{1280, 0, 1920, 1040}, {500, 400}, {2680, 20, 500, 400}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(topRightFrame(c.visible, c.size), c.frame) << c.size.width() << "x" << c.size.height();
}

TEST_F(ToastTest, WithoutCompositingTheWindowIsCutToItsRoundedShapeAndDrawnOpaque)
{
    struct Reset {
        ~Reset() { setTranslucencyOverride(std::nullopt); }
    } reset;
    for (const bool translucent : {true, false}) {
        SCOPED_TRACE(translucent ? "compositing" : "no compositing");
        setTranslucencyOverride(translucent);
        Toast toast(engine);
        toast.show(QStringLiteral("Focusing on this computer"), QStringLiteral("Blocking 12 sites and 3 apps."));
        QQuickWindow* panel = toast.panel();
        ASSERT_TRUE(panel);
        QQuickItem* content = view(toast);
        ASSERT_TRUE(content);
        EXPECT_EQ(content->property("opaque").toBool(), !translucent);
        const QRegion mask = panel->mask();
        const int w = panel->width();
        const int h = panel->height();
        if (translucent) {
            EXPECT_TRUE(mask.isEmpty());
            EXPECT_EQ(panel->color().alpha(), 0);
            continue;
        }
        EXPECT_EQ(panel->color().alpha(), 255);
        // The corners are cut; the edges between them and the middle are kept.
        for (const QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
            EXPECT_FALSE(mask.contains(corner)) << corner.x() << "," << corner.y();
        for (const QPoint kept : {QPoint(w / 2, 1), QPoint(w / 2, h - 2), QPoint(1, h / 2), QPoint(w - 2, h / 2),
                                  QPoint(w / 2, h / 2)})
            EXPECT_TRUE(mask.contains(kept)) << kept.x() << "," << kept.y();
    }
}

TEST_F(ToastTest, TheOpaqueToastIsDrawnInBothAppearances)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        auto view = component("ToastView { title: \"Mivo is up to date\"; detail: \"Version 1.4.2 is the newest.\"; "
                              "opaque: true }");
        const QImage image = renderToImage(*view, dark);
        ASSERT_FALSE(image.isNull());
        writePng(image, snapshotsFolder() +
                            (dark ? QStringLiteral("toast-opaque-dark.png") : QStringLiteral("toast-opaque-light.png")));
        // The middle of the notice is its material colour, without any translucency.
        const QColor material = Theme::materialColor(dark);
        EXPECT_LE(colourDistance(image.pixelColor(image.width() - 6, image.height() / 2),
                                 QColor(material.red(), material.green(), material.blue())),
                  1);
    }
}

TEST_F(ToastTest, PlaceTopRightSizesAWindowToItsContent)
{
    QQuickView window;
    window.setResizeMode(QQuickView::SizeRootObjectToView);
    window.setContent(QUrl(), nullptr, make("Item { implicitWidth: 300; implicitHeight: 200 }").release());
    window.resize(100, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    placeTopRight(window);
    const QRect v = visible();
    const QRect frame = window.frameGeometry();
    EXPECT_EQ(frame.size(), QSize(300, 200) + QSize(window.frameMargins().left() + window.frameMargins().right(),
                                                    window.frameMargins().top() + window.frameMargins().bottom()));
    EXPECT_EQ(frame.x() + frame.width(), v.x() + v.width() - 20);
    EXPECT_EQ(frame.y(), v.y() + 20);
}

TEST_F(ToastTest, PlaceTopRightShrinksATallWindow)
{
    QQuickView window;
    window.setResizeMode(QQuickView::SizeRootObjectToView);
    window.setContent(QUrl(), nullptr, make("Item { implicitWidth: 300; implicitHeight: 5000 }").release());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    placeTopRight(window);
    const QRect v = visible();
    const QRect frame = window.frameGeometry();
    EXPECT_EQ(frame.height(), v.height() - 40);
    EXPECT_EQ(frame.y() + frame.height(), v.y() + v.height() - 20);
}

TEST_F(ToastTest, PlaceTopRightKeepsTheFrameSizeWithoutContent)
{
    QWindow window;
    window.resize(250, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QSize frameSize = window.frameGeometry().size();
    placeTopRight(window);
    const QRect v = visible();
    EXPECT_EQ(window.frameGeometry().size(), frameSize);
    EXPECT_EQ(window.geometry().size(), QSize(250, 120));
    EXPECT_EQ(window.frameGeometry().x() + frameSize.width(), v.x() + v.width() - 20);
    EXPECT_EQ(window.frameGeometry().y(), v.y() + 20);
}

// Titles and details show as written, never as markup.
TEST_F(ToastTest, TextsAreShownAsWrittenNotAsMarkup)
{
    for (const char* view : {"ToastView { title: \"%1\" }", "ToastView { detail: \"%1\" }"})
        expectTextShownAsWritten(view);
}

TEST_F(ToastTest, TheViewKeepsItsWidthAndShowsTheAccentMark)
{
    const auto render = [this](const char* name, const char* qml, bool dark) {
        auto c = component(qml);
        const QImage image = renderToImage(*c, dark);
        EXPECT_FALSE(image.isNull()) << name;
        const QString path = snapshotsFolder() + QLatin1String(name) + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
        EXPECT_TRUE(writePng(image, path)) << path.toStdString();
        return image;
    };
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        const QImage toast = render("toast", "ToastView { title: 'Focus session started';"
                                             " detail: 'Unplug your key and take it with you. Plug it back in to end.' }",
                                    dark);
        EXPECT_EQ(toast.width(), 340);
        EXPECT_GT(pixelsNear(toast, Theme::accentColor(dark), 2), 100);
        // Rounded corners show the window behind them.
        EXPECT_EQ(toast.pixelColor(0, 0).rgb(), Theme::windowBackgroundColor(dark).rgb());
        const QImage shortToast = render("toast-short", "ToastView { title: 'Session ended'; detail: 'Well done.' }", dark);
        EXPECT_EQ(shortToast.width(), 340);
        EXPECT_LT(shortToast.height(), toast.height());
    }
    EXPECT_TRUE(QFileInfo::exists(snapshotsFolder() + QStringLiteral("toast-dark.png")));
}

} // namespace
} // namespace mivo::test
