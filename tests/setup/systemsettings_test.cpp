// Opening system settings links: which settings program each desktop gets, that it is started
// with fixed arguments through the process runner, and the log line when nothing can be opened.
#include "platform/systemsettings.h"
#include "setup/systemurl.h"
#include "support/applogfile.h"
#include "support/fakeprocessrunner.h"

#include "core/applog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace mivo::test {
namespace {

TEST(SystemSettings, EachDesktopGetsItsOwnSettingsProgram)
{
    const QString privacy = QString::fromLatin1(privacySecurityLink);
    const QString automation = QString::fromLatin1(automationLink);
    const SettingsCommand gnome{QStringLiteral("gnome-control-center"), {QStringLiteral("privacy")}};
    struct Case {
        const char* desktop;
        std::optional<SettingsCommand> expected;
    };
    const Case cases[] = {
        {"GNOME", gnome},
        {"ubuntu:GNOME", gnome},
        {"Unity", gnome},
        {"KDE", SettingsCommand{QStringLiteral("systemsettings"), {}}},
        {"XFCE", SettingsCommand{QStringLiteral("xfce4-settings-manager"), {}}},
        {"", std::nullopt},
        {"sway", std::nullopt},
        {"; rm -rf ~", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desktop);
        EXPECT_EQ(settingsCommandFor(privacy, QString::fromUtf8(c.desktop)), c.expected);
        EXPECT_EQ(settingsCommandFor(automation, QString::fromUtf8(c.desktop)), c.expected);
    }
    // Only settings links are opened; an address of any other kind is never handed on.
    EXPECT_FALSE(settingsCommandFor(QStringLiteral("https://example.com"), QStringLiteral("GNOME")));
    EXPECT_FALSE(settingsCommandFor(QStringLiteral("file:///etc/passwd"), QStringLiteral("KDE")));
}

TEST(SystemSettings, TheDesktopsSettingsProgramsAreKnownByTheirEntries)
{
    for (const char* id : {"org.gnome.Settings", "gnome-control-center", "unity-control-center",
                           "org.kde.systemsettings", "systemsettings", "xfce-settings-manager"})
        EXPECT_TRUE(isSystemSettingsApplication(QString::fromLatin1(id))) << id;
    for (const char* id : {"", "org.gnome.Settings.desktop", "gnome-privacy-panel", "com.google.Chrome",
                           "org.gnome.settings", "Mivo"})
        EXPECT_FALSE(isSystemSettingsApplication(QString::fromLatin1(id))) << id;
}

class OpenSystemURL : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedPath = qgetenv("PATH");
        savedDesktop = qgetenv("XDG_CURRENT_DESKTOP");
        ASSERT_TRUE(bin.isValid());
        qputenv("PATH", bin.path().toUtf8());
        clearAppLog();
    }
    void TearDown() override
    {
        qputenv("PATH", savedPath);
        qputenv("XDG_CURRENT_DESKTOP", savedDesktop);
    }
    void install(const QString& program)
    {
        QFile file(bin.filePath(program));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nexit 0\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QTemporaryDir bin;
    QByteArray savedPath;
    QByteArray savedDesktop;
    FakeProcessRunner runner;
};

TEST_F(OpenSystemURL, StartsTheDesktopsSettingsProgramWithFixedArguments)
{
    install(QStringLiteral("gnome-control-center"));
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    runner.setOnRun([](const QString&, const QStringList&) { return ProcessResult{0, {}}; });
    openSystemURL(QString::fromLatin1(privacySecurityLink));
    const auto calls = runner.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].program, bin.filePath(QStringLiteral("gnome-control-center")));
    EXPECT_EQ(calls[0].arguments, QStringList{QStringLiteral("privacy")});
    flushAppLog();
    EXPECT_TRUE(appLogMessages().isEmpty());
}

TEST_F(OpenSystemURL, LogsAndSaysWhenNothingCanBeOpened)
{
    const QString link = QString::fromLatin1(automationLink);
    const QString line = QStringLiteral("couldn't open the system settings for ") + link;
    // A desktop without a settings program of its own, and none of another desktop installed.
    qputenv("XDG_CURRENT_DESKTOP", "sway");
    EXPECT_FALSE(openSystemURL(link));
    // A desktop whose settings program is not installed.
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    EXPECT_FALSE(openSystemURL(link));
    // Installed, but it does not start.
    install(QStringLiteral("systemsettings"));
    EXPECT_FALSE(openSystemURL(link));
    EXPECT_EQ(runner.calls().size(), 1u);
    flushAppLog();
    EXPECT_EQ(appLogMessages(), (QStringList{line, line, line}));
}

TEST_F(OpenSystemURL, AnotherDesktopsSettingsProgramHelpsWhereTheDesktopHasNone)
{
    qputenv("XDG_CURRENT_DESKTOP", "sway");
    install(QStringLiteral("mate-control-center"));
    install(QStringLiteral("gnome-control-center"));
    runner.setOnRun([](const QString&, const QStringList&) { return ProcessResult{0, {}}; });
    EXPECT_TRUE(openSystemURL(QString::fromLatin1(privacySecurityLink)));
    ASSERT_EQ(runner.calls().size(), 1u);
    EXPECT_EQ(runner.calls()[0].program, bin.filePath(QStringLiteral("gnome-control-center")));
    EXPECT_EQ(runner.calls()[0].arguments, QStringList{QStringLiteral("privacy")});
    // The desktop's own program comes first, and each program is tried once.
    const auto kde = settingsCommandsToTry(QString::fromLatin1(privacySecurityLink), QStringLiteral("KDE"));
    ASSERT_EQ(kde.size(), 6u);
    EXPECT_EQ(kde[0].program, QStringLiteral("systemsettings"));
    EXPECT_EQ(kde[1].program, QStringLiteral("gnome-control-center"));
    EXPECT_TRUE(settingsCommandsToTry(QStringLiteral("https://example.com"), QStringLiteral("KDE")).empty());
}

} // namespace
} // namespace mivo::test
