// The look's values as views see them through the QML engine: colours in both appearances, the
// button style, card, pill, mark, fonts, the clock text, enabledUnless and application icons.
#include "qmlfixture.h"

#include "look/look.h"
#include "support/testenvironment.h"

#include <QAnimationDriver>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace mivo::test {
namespace {

using Look = QmlTest;

QColor rgbF(double r, double g, double b, double a = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

void expectColour(const QColor& actual, const QColor& expected)
{
    EXPECT_NEAR(actual.redF(), expected.redF(), 0.002) << actual.name(QColor::HexArgb).toStdString();
    EXPECT_NEAR(actual.greenF(), expected.greenF(), 0.002) << actual.name(QColor::HexArgb).toStdString();
    EXPECT_NEAR(actual.blueF(), expected.blueF(), 0.002) << actual.name(QColor::HexArgb).toStdString();
    EXPECT_NEAR(actual.alphaF(), expected.alphaF(), 0.002) << actual.name(QColor::HexArgb).toStdString();
}

TEST_F(Look, ColoursFollowTheAppearanceWithoutRebuildingTheView)
{
    auto view = make("QtObject {\n"
                     "  property color accent: Theme.accentColor\n"
                     "  property color soft: Theme.accentSoftColor\n"
                     "  property color card: Theme.cardColor\n"
                     "  property color faint: Theme.faintColor\n"
                     "}\n");
    ASSERT_TRUE(view);
    struct Case {
        bool dark;
        QColor accent;
        QColor card;
        QColor primary;
    };
    const Case cases[] = {
        {true, rgbF(0.47, 0.74, 0.59), Theme::cardColor(true), QColor(255, 255, 255)},
        {false, rgbF(0.16, 0.36, 0.27), Theme::cardColor(false), QColor(0, 0, 0)},
        {true, rgbF(0.47, 0.74, 0.59), Theme::cardColor(true), QColor(255, 255, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dark ? "dark" : "light");
        Theme::instance().setDark(c.dark);
        QColor soft = c.accent;
        soft.setAlphaF(0.14f);
        QColor faint = c.primary;
        faint.setAlphaF(0.08f);
        expectColour(prop(view.get(), "accent").value<QColor>(), c.accent);
        expectColour(prop(view.get(), "soft").value<QColor>(), soft);
        expectColour(prop(view.get(), "card").value<QColor>(), c.card);
        expectColour(prop(view.get(), "faint").value<QColor>(), faint);
    }
    EXPECT_NE(Theme::cardColor(true), Theme::cardColor(false));
}

TEST_F(Look, ThemeIsOneInstanceAcrossEngines)
{
    QQmlEngine other;
    setUpLook(other);
    QQmlComponent component(&other);
    component.setData("import QtQml\nimport Mivo.Look\nQtObject { property bool dark: Theme.dark }",
                      QUrl(QStringLiteral("file:///test/other.qml")));
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    Theme::instance().setDark(true);
    EXPECT_TRUE(object->property("dark").toBool());
    Theme::instance().setDark(false);
    EXPECT_FALSE(object->property("dark").toBool());
}

TEST_F(Look, FollowsTheDesktopUntilTheAppearanceIsSetExplicitly)
{
    auto view = make("QtObject { property color accent: Theme.accentColor }");
    ASSERT_TRUE(view);
    auto desktop = [](const QColor& window) {
        QPalette palette = QGuiApplication::palette();
        palette.setColor(QPalette::Window, window);
        QGuiApplication::setPalette(palette);
    };
    Theme::instance().restore({false, false}); // as at start: no explicit appearance
    desktop(QColor(40, 40, 40));
    EXPECT_TRUE(Theme::instance().dark());
    expectColour(prop(view.get(), "accent").value<QColor>(), Theme::accentColor(true));
    desktop(QColor(236, 236, 236));
    EXPECT_FALSE(Theme::instance().dark());
    expectColour(prop(view.get(), "accent").value<QColor>(), Theme::accentColor(false));

    // A render or a test that chose the appearance keeps it whatever the desktop does.
    Theme::instance().setDark(true);
    desktop(QColor(236, 236, 236));
    EXPECT_TRUE(Theme::instance().dark());
}

TEST(ClockText, FormatsHoursMinutesSeconds)
{
    struct Case {
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "0:00:00"},         {59.9, "0:00:59"},      {3725, "1:02:05"},
        {-5, "0:00:00"},        {360000, "100:00:00"},  {3599.999, "0:59:59"},
        {86399, "23:59:59"},    {std::nan(""), "0:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clockText(c.seconds).toStdString(), c.text) << c.seconds;
}

TEST_F(Look, ClockTextIsReachableFromViews)
{
    auto view = make("QtObject { property string text: Look.clockText(3725.4) }");
    EXPECT_EQ(prop(view.get(), "text").toString(), QStringLiteral("1:02:05"));
}

// The size a font is drawn at, in logical pixels.
double pixelSizeOf(const QFont& font)
{
    if (font.pixelSize() > 0)
        return font.pixelSize();
    return font.pointSizeF() * QGuiApplication::primaryScreen()->logicalDotsPerInchY() / 72.0;
}

TEST_F(Look, FractionalFontSizesAreKeptExactly)
{
    auto view = make("Row {\n"
                     "  property alias helper: a\n  property alias plain: b\n"
                     "  property alias half: c\n"
                     "  Text { id: a; text: 'Focus on this computer'; font: Look.font(12) }\n"
                     "  Text { id: b; text: 'Focus on this computer'; font.pixelSize: 12 }\n"
                     "  Text { id: c; text: 'x'; font: Look.font(12.5, Font.DemiBold) }\n"
                     "}\n");
    ASSERT_TRUE(view);
    auto* helper = prop(view.get(), "helper").value<QQuickItem*>();
    auto* plain = prop(view.get(), "plain").value<QQuickItem*>();
    auto* half = prop(view.get(), "half").value<QQuickItem*>();
    ASSERT_TRUE(helper && plain && half);
    // The helper's 12 is drawn exactly like a 12-pixel font.
    EXPECT_DOUBLE_EQ(helper->implicitWidth(), plain->implicitWidth());
    EXPECT_DOUBLE_EQ(helper->implicitHeight(), plain->implicitHeight());
    const QFont font = half->property("font").value<QFont>();
    EXPECT_NEAR(pixelSizeOf(font), 12.5, 1e-6);
    EXPECT_EQ(font.weight(), QFont::DemiBold);
}

TEST_F(Look, ButtonStyleOfEachKind)
{
    struct Case {
        const char* kind;
        double hPad, vPad;
        bool filled;
    };
    const Case cases[] = {
        {"Primary", 12, 6, true},
        {"Secondary", 12, 6, true},
        {"Quiet", 2, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto button = make(QByteArray("MivoButton { text: 'Start'; kind: MivoButtonStyle.") + c.kind + " }");
        ASSERT_TRUE(button);
        EXPECT_DOUBLE_EQ(prop(button.get(), "leftPadding").toDouble(), c.hPad);
        EXPECT_DOUBLE_EQ(prop(button.get(), "rightPadding").toDouble(), c.hPad);
        EXPECT_DOUBLE_EQ(prop(button.get(), "topPadding").toDouble(), c.vPad);
        EXPECT_DOUBLE_EQ(prop(button.get(), "bottomPadding").toDouble(), c.vPad);

        auto* label = prop(button.get(), "contentItem").value<QQuickItem*>();
        auto* background = prop(button.get(), "background").value<QQuickItem*>();
        ASSERT_TRUE(label && background);
        auto* item = qobject_cast<QQuickItem*>(button.get());
        // The whole rectangle, padding included, is the button.
        EXPECT_DOUBLE_EQ(item->implicitWidth(), label->implicitWidth() + 2 * c.hPad);
        EXPECT_DOUBLE_EQ(item->implicitHeight(), label->implicitHeight() + 2 * c.vPad);
        EXPECT_DOUBLE_EQ(prop(background, "radius").toDouble(), 8);
        EXPECT_EQ(prop(label, "maximumLineCount").toInt(), 1);

        const QFont font = prop(label, "font").value<QFont>();
        EXPECT_NEAR(pixelSizeOf(font), 12.5, 1e-6);
        EXPECT_EQ(font.weight(), QFont::DemiBold);

        const bool primary = std::string(c.kind) == "Primary";
        const QColor fill = prop(background, "color").value<QColor>();
        if (!c.filled)
            EXPECT_EQ(fill.alpha(), 0);
        else
            expectColour(fill, primary ? Theme::accentColor(false) : Theme::accentSoftColor(false));
        expectColour(prop(label, "color").value<QColor>(),
                     primary ? Theme::windowBackgroundColor(false) : Theme::accentColor(false));
    }
}

// Drives Qt Quick animations by hand, so that the press animation is checked without waiting.
class StepAnimationDriver final : public QAnimationDriver {
public:
    void step(qint64 ms)
    {
        elapsed_ += ms;
        advance();
    }
    qint64 elapsed() const override { return elapsed_; }

private:
    qint64 elapsed_ = 0;
};

TEST_F(Look, PressAnimatesEaseOutAndDisabledButtonsIgnorePresses)
{
    StepAnimationDriver driver;
    driver.install();
    auto button = make("MivoButton { text: 'Start' }");
    ASSERT_TRUE(button);
    EXPECT_DOUBLE_EQ(prop(button.get(), "opacity").toDouble(), 1.0);

    button->setProperty("down", true);
    EXPECT_DOUBLE_EQ(prop(button.get(), "restingOpacity").toDouble(), 0.7);
    for (int i = 0; i < 3; ++i) // the animation timers start on the next turns
        QCoreApplication::processEvents();
    driver.step(60);
    const double halfway = prop(button.get(), "opacity").toDouble();
    // Ease-out: more than half of the way is done after half of the time.
    EXPECT_LT(halfway, 0.85);
    EXPECT_GT(halfway, 0.7);
    driver.step(70);
    EXPECT_NEAR(prop(button.get(), "opacity").toDouble(), 0.7, 1e-9);

    // Disabled: 0.4 at once, pressed or not.
    button->setProperty("enabled", false);
    EXPECT_NEAR(prop(button.get(), "opacity").toDouble(), 0.4, 1e-9);
    button->setProperty("down", false);
    driver.step(10);
    EXPECT_NEAR(prop(button.get(), "opacity").toDouble(), 0.4, 1e-9);
    button->setProperty("down", true);
    driver.step(10);
    EXPECT_NEAR(prop(button.get(), "opacity").toDouble(), 0.4, 1e-9);
    driver.uninstall();
}

TEST_F(Look, EnabledUnlessOnlyEverDisables)
{
    auto view = make("Column {\n"
                     "  property bool outer: false\n  property bool inner: false\n"
                     "  property alias button: b\n"
                     "  EnabledUnless.flag: outer\n"
                     "  Column { EnabledUnless.flag: inner\n"
                     "    MivoButton { id: b; text: 'Pair' } }\n"
                     "}\n");
    ASSERT_TRUE(view);
    auto* button = prop(view.get(), "button").value<QQuickItem*>();
    ASSERT_TRUE(button);
    struct Case {
        bool outer, inner, enabled;
    };
    const Case cases[] = {
        {false, false, true}, {true, false, false}, {false, true, false},
        {true, true, false},  {false, false, true},
    };
    for (const Case& c : cases) {
        view->setProperty("outer", c.outer);
        view->setProperty("inner", c.inner);
        EXPECT_EQ(button->isEnabled(), c.enabled) << c.outer << c.inner;
        EXPECT_DOUBLE_EQ(prop(button, "restingOpacity").toDouble(), c.enabled ? 1.0 : 0.4);
    }
}

TEST_F(Look, DisabledButtonIgnoresClicks)
{
    auto component = this->component("Item {\n"
                                     "  property int clicks: 0\n  property bool busy: false\n"
                                     "  width: 200; height: 60\n"
                                     "  MivoButton { x: 10; y: 10; text: 'End'; EnabledUnless.flag: parent.busy;\n"
                                     "    onClicked: parent.clicks += 1 }\n"
                                     "}\n");
    std::unique_ptr<QObject> root(component->create());
    auto* item = qobject_cast<QQuickItem*>(root.get());
    ASSERT_TRUE(item);
    QQuickWindow window;
    window.resize(200, 60);
    item->setParentItem(window.contentItem());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(item->property("clicks").toInt(), 1);
    item->setProperty("busy", true);
    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(item->property("clicks").toInt(), 1);
    item->setProperty("busy", false);
    // The padding is part of the button: a click on its edge counts.
    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(12, 12));
    EXPECT_EQ(item->property("clicks").toInt(), 2);
    item->setParentItem(nullptr);
}

TEST_F(Look, CardPadsAndFillsTheWidth)
{
    auto view = make("ColumnLayout {\n"
                     "  width: 300\n  property alias card: c\n  property alias inner: t\n"
                     "  Card { id: c; Text { id: t; text: 'Today' } }\n"
                     "}\n");
    ASSERT_TRUE(view);
    auto* card = prop(view.get(), "card").value<QQuickItem*>();
    auto* inner = prop(view.get(), "inner").value<QQuickItem*>();
    ASSERT_TRUE(card && inner);
    QQuickWindow window; // layouts settle when polished
    qobject_cast<QQuickItem*>(view.get())->setParentItem(window.contentItem());
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.grabWindow();

    EXPECT_DOUBLE_EQ(card->width(), 300);
    EXPECT_DOUBLE_EQ(card->implicitHeight(), inner->implicitHeight() + 28);
    const QPointF at = inner->mapToItem(card, QPointF(0, 0));
    EXPECT_DOUBLE_EQ(at.x(), 14);
    EXPECT_DOUBLE_EQ(at.y(), 14);
    auto* background = prop(card, "background").value<QQuickItem*>();
    ASSERT_TRUE(background);
    EXPECT_DOUBLE_EQ(prop(background, "radius").toDouble(), 12);
    expectColour(prop(background, "color").value<QColor>(), Theme::cardColor(false));
    QObject* border = prop(background, "border").value<QObject*>();
    ASSERT_TRUE(border);
    EXPECT_DOUBLE_EQ(prop(border, "width").toDouble(), 1);
    expectColour(prop(border, "color").value<QColor>(), Theme::faintColor(false));
    qobject_cast<QQuickItem*>(view.get())->setParentItem(nullptr);
}

// Texts of the look show outside names (applications, sites, messages) exactly as written: a
// name that happens to look like markup is not turned into formatting.
TEST_F(Look, TextsAreShownAsWrittenNotAsMarkup)
{
    for (const char* view : {"MivoButton { text: \"%1\" }", "Pill { text: \"%1\" }"})
        expectTextShownAsWritten(view);
}

TEST_F(Look, PillOnAndOff)
{
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        auto pill = make(QByteArray("Pill { text: 'You'; on: ") + (on ? "true" : "false") + " }");
        ASSERT_TRUE(pill);
        auto* item = qobject_cast<QQuickItem*>(pill.get());
        auto* label = item->childItems().value(0);
        ASSERT_TRUE(label);
        EXPECT_DOUBLE_EQ(item->implicitWidth(), label->implicitWidth() + 16);
        EXPECT_DOUBLE_EQ(item->implicitHeight(), label->implicitHeight() + 6);
        EXPECT_DOUBLE_EQ(prop(item, "radius").toDouble(), item->height() / 2);
        const QFont font = prop(label, "font").value<QFont>();
        EXPECT_NEAR(pixelSizeOf(font), 11, 1e-6);
        EXPECT_EQ(font.weight(), QFont::DemiBold);
        expectColour(prop(item, "color").value<QColor>(),
                     on ? Theme::accentColor(false) : Theme::faintColor(false));
        expectColour(prop(label, "color").value<QColor>(),
                     on ? Theme::windowBackgroundColor(false) : Theme::secondaryColor(false));
    }
}

TEST_F(Look, MarkIsDrawnAtItsHeightInTheGivenColour)
{
    auto mark = make("MivoMark { size: 30; color: Theme.accentColor }");
    ASSERT_TRUE(mark);
    auto* item = qobject_cast<QQuickItem*>(mark.get());
    EXPECT_EQ(prop(item, "status").toInt(), 1); // Image.Ready
    EXPECT_DOUBLE_EQ(item->height(), 30);
    EXPECT_NEAR(item->implicitWidth(), 30 * 20.0 / 16.0, 1.0);

    const QImage image = templateImage(QStringLiteral("MivoMenuTemplate"), Theme::accentColor(false), 32);
    ASSERT_EQ(image.size(), QSize(40, 32));
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 255) {
                ++opaque;
                EXPECT_EQ(c.rgb(), Theme::accentColor(false).rgb());
            }
        }
    EXPECT_GT(opaque, 100);
    EXPECT_TRUE(templateImage(QStringLiteral("NoSuchAsset"), Qt::black, 32).isNull());
    EXPECT_TRUE(templateImage(QStringLiteral("../resources/MivoMenuTemplate"), Qt::black, 32).isNull());
}

// Application icons, from folders of desktop entries made for the test.
class AppIcon : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        for (const char* f : {"system", "home", "local", "system/Games"})
            QDir(dir.path()).mkpath(QLatin1String(f));
        folders = {dir.filePath("system"), dir.filePath("home"), dir.filePath("local")};
    }

    QString icon(Qt::GlobalColor colour)
    {
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(colour);
        const QString path = dir.filePath(QStringLiteral("icon-%1.png").arg(int(colour)));
        image.save(path);
        return path;
    }

    void entry(const QString& folder, const QString& name, const QString& iconValue)
    {
        QFile file(dir.filePath(folder + u'/' + name + QLatin1String(".desktop")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nName=Some App\n");
        if (!iconValue.isNull())
            file.write("Icon=" + iconValue.toUtf8() + "\n");
        file.write("Exec=true\n\n[Desktop Action New]\nIcon=elsewhere\n");
    }

    static QRgb centre(const QIcon& icon) { return icon.pixmap(32, 32).toImage().pixel(16, 16); }
    static QImage picture(const QIcon& icon) { return icon.pixmap(32, 32).toImage(); }

    QTemporaryDir dir;
    QStringList folders;
};

TEST_F(AppIcon, FirstFolderWithTheEntryWins)
{
    entry(QStringLiteral("home"), QStringLiteral("Editor"), icon(Qt::red));
    entry(QStringLiteral("local"), QStringLiteral("Editor"), icon(Qt::blue));
    EXPECT_EQ(centre(appIconIn(QStringLiteral("Editor"), folders)), QColor(Qt::red).rgb());
    entry(QStringLiteral("system"), QStringLiteral("Editor"), icon(Qt::green));
    EXPECT_EQ(centre(appIconIn(QStringLiteral("Editor"), folders)), QColor(Qt::green).rgb());
}

TEST_F(AppIcon, MissingNestedOrIconlessEntriesGiveTheGenericIcon)
{
    const QImage generic = picture(genericApplicationIcon());
    ASSERT_FALSE(generic.isNull());
    entry(QStringLiteral("system/Games"), QStringLiteral("Chess"), icon(Qt::red));
    entry(QStringLiteral("home"), QStringLiteral("Blank"), QString());
    entry(QStringLiteral("home"), QStringLiteral("Gone"), dir.filePath(QStringLiteral("missing.png")));
    for (const char* name : {"Chess", "Nothing", "Blank", "Gone", "", "../home/Blank"})
        EXPECT_EQ(picture(appIconIn(QLatin1String(name), folders)), generic) << name;
}

TEST(AppIconFolders, UserEntriesComeSecondFromTheDataHome)
{
    const QStringList folders = appIconFolders();
    ASSERT_GE(folders.size(), 2);
    EXPECT_EQ(folders[0], QStringLiteral("/usr/share/applications"));
    EXPECT_TRUE(folders[1].startsWith(temporaryHome())) << folders[1].toStdString();
    EXPECT_TRUE(folders[1].endsWith(QStringLiteral("/applications")));
}

TEST_F(Look, AppIconReachesViewsThroughItsImageSource)
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QDir().mkpath(dataHome + QStringLiteral("/applications"));
    QImage red(24, 24, QImage::Format_ARGB32);
    red.fill(Qt::red);
    const QString iconPath = dataHome + QStringLiteral("/red icon.png");
    ASSERT_TRUE(red.save(iconPath));
    QFile file(dataHome + QStringLiteral("/applications/Mivo Test Editor.desktop"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\nName=Editor\nIcon=" + iconPath.toUtf8() + "\n");
    file.close();

    auto image = make("Image { source: Look.appIconSource('Mivo Test Editor'); sourceSize: Qt.size(24, 24) }");
    ASSERT_TRUE(image);
    EXPECT_EQ(prop(image.get(), "status").toInt(), 1); // Image.Ready
    EXPECT_DOUBLE_EQ(qobject_cast<QQuickItem*>(image.get())->implicitWidth(), 24);
}

} // namespace
} // namespace mivo::test
