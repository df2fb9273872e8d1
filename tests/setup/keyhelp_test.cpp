// The key help box: its texts, the close action that runs once per click, the box without a
// close action, the button into the privacy settings, and its renders in light and dark.
#include "platform/systemsettings.h"
#include "look/qmlsetup.h"
#include "setup/setupqml.h"
#include "look/renderer.h"
#include "look/theme.h"
#include "support/applogfile.h"
#include "support/fakeprocessrunner.h"
#include "support/layoutcheck.h"
#include "support/qmlwarnings.h"
#include "support/viewwindow.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace mivo::test {
namespace {

class KeyHelp : public ::testing::Test {
protected:
    void SetUp() override
    {
        setUpLook(engine);
        setUpSetupQml(engine);
        saved = Theme::instance().save();
        Theme::instance().setDark(false);
        clearAppLog();
    }
    void TearDown() override { Theme::instance().restore(saved); }

    std::unique_ptr<QObject> make(const QByteArray& body)
    {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Mivo.Look\nimport Mivo.Setup\n" + body,
                          QUrl(QStringLiteral("file:///test/keyhelp.qml")));
        std::unique_ptr<QObject> object(component.create());
        EXPECT_TRUE(object) << component.errorString().toStdString();
        return object;
    }

    QQmlEngine engine;
    QmlWarnings warnings{engine};
    Theme::Saved saved{};
};

TEST_F(KeyHelp, ShowsTheTitleAndTheFourHintsAsWritten)
{
    auto view = make("KeyHelpView { width: 380 }");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->property("title").toString(), QStringLiteral("Key not doing anything?"));
    const QStringList hints = view->property("hints").toStringList();
    EXPECT_EQ(hints,
              (QStringList{
                  QStringLiteral("Unplug the key and plug it back in. If your computer asks to allow the new USB device, "
                                 "click Allow. If you blocked it before or missed the question, it asks again."),
                  QStringLiteral("Unlock your computer first. A locked screen can block a new USB device: unlock, then "
                                 "plug the key in again."),
                  QStringLiteral("Blocked every time you plug it in? In your system's privacy settings, let new USB "
                                 "devices connect while the screen is unlocked, or ask your administrator to allow the "
                                 "key in USBGuard."),
                  QStringLiteral("Still nothing? Plug it straight into the computer (not a hub or dock), or try another "
                                 "port."),
              }));
    EXPECT_EQ(view->property("openSettingsText").toString(), QStringLiteral("Open Privacy & Security"));
}

TEST_F(KeyHelp, TheCloseIconRunsTheCloseActionOncePerClick)
{
    auto object = make("KeyHelpView { property int closes: 0; width: 380; close: function() { closes += 1 } }");
    ViewWindow shown(std::move(object));
    QQuickItem* close = shown.find("keyHelpClose");
    ASSERT_TRUE(close);
    EXPECT_EQ(close->property("toolTipText").toString(), QStringLiteral("Close"));
    EXPECT_TRUE(shown.click(close));
    EXPECT_EQ(shown.root()->property("closes").toInt(), 1);
    // The box never hides itself.
    EXPECT_TRUE(shown.root()->isVisible());
    EXPECT_TRUE(shown.click(close));
    EXPECT_EQ(shown.root()->property("closes").toInt(), 2);
}

TEST_F(KeyHelp, WithoutACloseActionTheTitleLineHasNoIcon)
{
    ViewWindow shown(make("KeyHelpView { width: 380 }"));
    EXPECT_EQ(shown.find("keyHelpClose"), nullptr);
    // The hints wrap within a narrow host and are never cut off.
    shown.root()->setWidth(160);
    shown.settle();
    ViewWindow wide(make("KeyHelpView { width: 600 }"));
    EXPECT_GT(shown.root()->implicitHeight(), wide.root()->implicitHeight() + 60);
}

TEST_F(KeyHelp, OpenPrivacyAndSecurityOpensTheSettingsAndLeavesTheBox)
{
    FakeProcessRunner runner;
    QTemporaryDir bin;
    const QByteArray savedPath = qgetenv("PATH");
    const QByteArray savedDesktop = qgetenv("XDG_CURRENT_DESKTOP");
    QFile program(bin.filePath(QStringLiteral("gnome-control-center")));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.close();
    program.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    qputenv("PATH", bin.path().toUtf8());
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    runner.setOnRun([](const QString&, const QStringList&) { return ProcessResult{0, {}}; });

    ViewWindow shown(make("KeyHelpView { property int closes: 0; width: 380; close: function() { closes += 1 } }"));
    EXPECT_TRUE(shown.click("openPrivacySecurity"));
    qputenv("PATH", savedPath);
    qputenv("XDG_CURRENT_DESKTOP", savedDesktop);

    const auto calls = runner.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, QStringList{QStringLiteral("privacy")});
    EXPECT_EQ(shown.root()->property("closes").toInt(), 0);
    EXPECT_TRUE(shown.find("keyHelpClose"));
    EXPECT_TRUE(appLogMessages().isEmpty());
}

TEST_F(KeyHelp, OnADesktopWithoutASettingsProgramTheButtonSaysSo)
{
    FakeProcessRunner runner;
    QTemporaryDir bin;
    const QByteArray savedPath = qgetenv("PATH");
    const QByteArray savedDesktop = qgetenv("XDG_CURRENT_DESKTOP");
    qputenv("PATH", bin.path().toUtf8());
    qputenv("XDG_CURRENT_DESKTOP", "LXDE");
    runner.setOnRun([](const QString&, const QStringList&) { return ProcessResult{0, {}}; });

    ViewWindow shown(make("KeyHelpView { width: 380 }"));
    EXPECT_FALSE(shown.find("settingsMissing"));
    const qreal before = shown.root()->implicitHeight();
    EXPECT_TRUE(shown.click("openPrivacySecurity"));
    shown.settle();
    QQuickItem* message = shown.find("settingsMissing");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->property("text").toString(),
              QStringLiteral("No settings program could be opened on this desktop. Open your system's settings from its menu."));
    EXPECT_GT(shown.root()->implicitHeight(), before + 10); // the box makes room for it

    // Another desktop's settings program that is installed is opened instead.
    QFile program(bin.filePath(QStringLiteral("xfce4-settings-manager")));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.close();
    program.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_TRUE(shown.click("openPrivacySecurity"));
    shown.settle();
    EXPECT_FALSE(shown.find("settingsMissing"));
    qputenv("PATH", savedPath);
    qputenv("XDG_CURRENT_DESKTOP", savedDesktop);
    ASSERT_EQ(runner.calls().size(), 1u);
    EXPECT_EQ(runner.calls()[0].program, bin.filePath(QStringLiteral("xfce4-settings-manager")));
}

TEST_F(KeyHelp, RendersInLightAndDark)
{
    // As snapshot mode shows it: 380 wide, then padded by 16 on every side.
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Mivo.Look\nimport Mivo.Setup\n"
                      "Item { property bool missing: false; implicitWidth: 412; implicitHeight: help.implicitHeight + 32\n"
                      "  KeyHelpView { id: help; x: 16; y: 16; width: 380; close: function() {}; settingsMissing: parent.missing } }",
                      QUrl(QStringLiteral("file:///test/keyhelp-render.qml")));
    // And with the answer of a desktop without a settings program.
    const QImage missing = renderWhole(component, false, {{QStringLiteral("missing"), true}});
    EXPECT_TRUE(writePng(missing, QStringLiteral(MIVO_BINARY_DIR "/snapshots-test/keyhelp-nosettings-light.png")));
    EXPECT_TRUE(writePng(renderWhole(component, true, {{QStringLiteral("missing"), true}}),
                         QStringLiteral(MIVO_BINARY_DIR "/snapshots-test/keyhelp-nosettings-dark.png")));
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        const QImage image = renderWhole(component, dark);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), 412);
        EXPECT_GT(image.height(), 200);
        // The padding shows the window; the box is a faint shade of it.
        const QColor window = Theme::windowBackgroundColor(dark);
        EXPECT_EQ(image.pixelColor(4, 4).rgb(), window.rgb());
        const QColor inside = image.pixelColor(20, image.height() - 20);
        EXPECT_NE(inside.rgb(), window.rgb());
        EXPECT_LE(std::abs(inside.red() - window.red()), 12);
        EXPECT_TRUE(writePng(image, QStringLiteral(MIVO_BINARY_DIR "/snapshots-test/keyhelp-") +
                                        (dark ? QStringLiteral("dark.png") : QStringLiteral("light.png"))));
    }
}

} // namespace
} // namespace mivo::test
