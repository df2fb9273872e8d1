// The block list's applications as the desktop gives them: desktop entries in the XDG
// applications folders (the test's own temporary ones), read through the workspace layer, with
// broken, huge, unreadable and odd entries among them.
#include "support/childprocess.h"
#include "mainwindow/blocklistmodel.h"
#include "platform/linux/desktopworkspace.h"
#include "look/look.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QColor>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <unistd.h>

namespace mivo::test {
namespace {

using AppItem = BlockListModel::AppItem;

class BlockListAppsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home_ = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications");
        system_ = qEnvironmentVariable("XDG_DATA_DIRS").section(QLatin1Char(':'), 0, 0) + QStringLiteral("/applications");
        clear();
        QDir().mkpath(home_);
        QDir().mkpath(system_);
    }
    void TearDown() override { clear(); }

    void clear()
    {
        QDir(home_).removeRecursively();
        QDir(system_).removeRecursively();
    }

    static void write(const QString& path, const QByteArray& content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(content);
    }

    static QByteArray entry(const QByteArray& name, const QByteArray& extra = {})
    {
        return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=/bin/true %U\n" + extra;
    }

    static QStringList names(const std::vector<AppItem>& items)
    {
        QStringList result;
        for (const AppItem& item : items)
            result << item.name;
        return result;
    }

    QString home_;
    QString system_;
};

TEST_F(BlockListAppsTest, MenuEntriesAreListedOnceWithTheirNamesAndTheRestIsLeftOut)
{
    write(system_ + QStringLiteral("/editor.desktop"), entry("Text Editor"));
    write(system_ + QStringLiteral("/org.example.Maps.desktop"), entry("Maps"));
    // The user's own entry of the same id takes the system's place.
    write(home_ + QStringLiteral("/editor.desktop"), entry("My Editor"));
    write(system_ + QStringLiteral("/vendor/tool.desktop"), entry("Vendor Tool"));
    write(system_ + QStringLiteral("/helper.desktop"), entry("Helper", "NoDisplay=true\n"));
    write(system_ + QStringLiteral("/gone.desktop"), entry("Gone", "Hidden=true\n"));
    write(system_ + QStringLiteral("/link.desktop"), "[Desktop Entry]\nType=Link\nName=Link\nURL=https://example.com\n");
    write(system_ + QStringLiteral("/noexec.desktop"), "[Desktop Entry]\nType=Application\nName=No Command\n");
    write(system_ + QStringLiteral("/quote.desktop"), "[Desktop Entry]\nType=Application\nName=Quote\nExec=\"/bin/true\n");
    write(system_ + QStringLiteral("/nogroup.desktop"), "Type=Application\nName=No Group\nExec=/bin/true\n");
    write(system_ + QStringLiteral("/garbage.desktop"), QByteArray("\x00\xff\xfe[Desktop\x00Entry]\n\x01\x02=\x03", 20));
    write(system_ + QStringLiteral("/readme.txt"), entry("Not An Entry"));
    // Larger than any real entry: not read at all.
    write(system_ + QStringLiteral("/huge.desktop"), entry("Huge", "Comment=" + QByteArray(2 << 20, 'x') + "\n"));
    // A link to nothing and a folder with an entry's name.
    ASSERT_EQ(::symlink("/nonexistent/target.desktop", QFile::encodeName(system_ + QStringLiteral("/dangling.desktop")).constData()), 0);
    QDir().mkpath(system_ + QStringLiteral("/folder.desktop"));

    DesktopWorkspace workspace;
    BlockListModel model({}, {}, false, workspace);
    EXPECT_EQ(model.allApps(), (std::vector<AppItem>{{QStringLiteral("org.example.Maps"), false, QStringLiteral("Maps")},
                                                     {QStringLiteral("editor"), false, QStringLiteral("My Editor")},
                                                     {QStringLiteral("vendor-tool"), false, QStringLiteral("Vendor Tool")}}));
}

// Entries in subfolders are named by their desktop file id (the subfolders joined with "-"), so
// two of the same file name are two applications, each with its own icon.
TEST_F(BlockListAppsTest, EntriesInSubfoldersKeepTheirOwnIdsAndIcons)
{
    const auto iconFile = [this](const char* name, Qt::GlobalColor colour) {
        QImage image(24, 24, QImage::Format_ARGB32);
        image.fill(colour);
        const QString path = home_ + QStringLiteral("/../") + QLatin1String(name) + QStringLiteral(".png");
        EXPECT_TRUE(image.save(path));
        return QFileInfo(path).absoluteFilePath().toUtf8();
    };
    write(system_ + QStringLiteral("/a/tool.desktop"), entry("Tool A", "Icon=" + iconFile("tool-a", Qt::red) + "\n"));
    write(system_ + QStringLiteral("/b/tool.desktop"), entry("Tool B", "Icon=" + iconFile("tool-b", Qt::blue) + "\n"));
    write(system_ + QStringLiteral("/b/deeper/tool.desktop"), entry("Tool C"));
    write(home_ + QStringLiteral("/sleeper/app.desktop"), "[Desktop Entry]\nType=Application\nName=Sleeper\nExec=/bin/sleep 600\n");
    QProcess child;
    test::endWithTestProcess(child);
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(child.waitForStarted());

    DesktopWorkspace workspace;
    BlockListModel model({}, {}, false, workspace);
    child.kill();
    child.waitForFinished();
    EXPECT_EQ(model.allApps(), (std::vector<AppItem>{{QStringLiteral("sleeper-app"), true, QStringLiteral("Sleeper")},
                                                     {QStringLiteral("a-tool"), false, QStringLiteral("Tool A")},
                                                     {QStringLiteral("b-tool"), false, QStringLiteral("Tool B")},
                                                     {QStringLiteral("b-deeper-tool"), false, QStringLiteral("Tool C")}}));

    const QStringList folders{home_, system_};
    const auto centre = [&folders](const char* name) {
        return appIconIn(QLatin1String(name), folders).pixmap(24, 24).toImage().pixelColor(12, 12).rgb();
    };
    EXPECT_EQ(centre("a-tool"), QColor(Qt::red).rgb());
    EXPECT_EQ(centre("b-tool"), QColor(Qt::blue).rgb());
    EXPECT_EQ(centre("b-deeper-tool"), genericApplicationIcon().pixmap(24, 24).toImage().pixelColor(12, 12).rgb());
    EXPECT_EQ(centre("tool"), genericApplicationIcon().pixmap(24, 24).toImage().pixelColor(12, 12).rgb());
    // The names that select and quit an application are the same ids.
    EXPECT_EQ(applicationName(system_ + QStringLiteral("/b/deeper/tool.desktop")), QStringLiteral("b-deeper-tool"));
    EXPECT_EQ(applicationName(QStringLiteral("/Applications/Slack.app")), QStringLiteral("Slack"));
}

TEST_F(BlockListAppsTest, AnUnreadableEntryIsSkippedWithoutHarm)
{
    write(system_ + QStringLiteral("/secret.desktop"), entry("Secret"));
    write(system_ + QStringLiteral("/open.desktop"), entry("Open"));
    QFile::setPermissions(system_ + QStringLiteral("/secret.desktop"), QFileDevice::Permissions());
    const bool readable = QFile(system_ + QStringLiteral("/secret.desktop")).open(QIODevice::ReadOnly);

    DesktopWorkspace workspace;
    BlockListModel model({}, {}, false, workspace);
    // The superuser reads it anyway; anyone else does not see it.
    EXPECT_EQ(names(model.allApps()), readable ? (QStringList{QStringLiteral("open"), QStringLiteral("secret")})
                                               : QStringList{QStringLiteral("open")});
}

TEST_F(BlockListAppsTest, NamesAreKeptAsWrittenHoweverOdd)
{
    write(system_ + QStringLiteral("/odd.desktop"), entry("<b>Bold</b> \"Quoted\" & 'single' <script>x</script>"));
    write(system_ + QStringLiteral("/long.desktop"), entry(QByteArray(5000, 'L')));
    write(system_ + QStringLiteral("/blank.desktop"), entry("   "));
    DesktopWorkspace workspace;
    BlockListModel model({}, {}, false, workspace);
    ASSERT_EQ(model.allApps().size(), 3u);
    // An entry without a usable name shows its file name.
    EXPECT_EQ(model.allApps()[0], (AppItem{QStringLiteral("odd"), false,
                                           QStringLiteral("<b>Bold</b> \"Quoted\" & 'single' <script>x</script>")}));
    EXPECT_EQ(model.allApps()[1], (AppItem{QStringLiteral("blank"), false, QStringLiteral("blank")}));
    EXPECT_EQ(model.allApps()[2].title, QString(5000, QLatin1Char('L')));
}

TEST_F(BlockListAppsTest, AMissingIconGivesTheGenericApplicationIcon)
{
    write(home_ + QStringLiteral("/noicon.desktop"), entry("No Icon", "Icon=/nonexistent/icon.png\n"));
    write(home_ + QStringLiteral("/themed.desktop"), entry("Themed", "Icon=mivo-no-such-themed-icon\n"));
    const QImage generic = genericApplicationIcon().pixmap(32, 32).toImage();
    ASSERT_FALSE(generic.isNull());
    for (const char* name : {"noicon", "themed", "not-installed", "../escape"}) {
        SCOPED_TRACE(name);
        const QImage icon = appIcon(QString::fromLatin1(name)).pixmap(32, 32).toImage();
        EXPECT_EQ(icon, generic);
    }
}

TEST_F(BlockListAppsTest, ARunningEntrysApplicationIsMarkedRunning)
{
    write(home_ + QStringLiteral("/sleeper.desktop"), "[Desktop Entry]\nType=Application\nName=Sleeper\nExec=/bin/sleep 600\n");
    write(home_ + QStringLiteral("/idle.desktop"), entry("Idle"));
    QProcess child;
    test::endWithTestProcess(child);
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(child.waitForStarted());

    DesktopWorkspace workspace;
    BlockListModel model({}, {}, false, workspace);
    child.kill();
    child.waitForFinished();
    EXPECT_EQ(model.allApps(), (std::vector<AppItem>{{QStringLiteral("idle"), false, QStringLiteral("Idle")},
                                                     {QStringLiteral("sleeper"), true, QStringLiteral("Sleeper")}}));
}

} // namespace
} // namespace mivo::test
