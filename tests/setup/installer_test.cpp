// Moving the running bundle into the Applications folder, the move window's model, and ejecting
// installer volumes, all inside temporary folders.
#include "support/applogfile.h"
#include "support/fakeprocessrunner.h"
#include "support/fakevolumes.h"
#include "support/fakeworkspace.h"

#include "platform/bundle.h"
#include "platform/linux/udisksvolumes.h"
#include "platform/volumes.h"
#include "setup/installer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

namespace mivo {
namespace {

using test::FakeProcessRunner;
using test::FakeVolumes;
using test::FakeWorkspace;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

void settle()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString trashFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files");
}

class MoveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        applications = root.path() + QStringLiteral("/Applications");
        ASSERT_TRUE(QDir().mkpath(applications));
        setApplicationsFolderOverride(applications);
        QDir(trashFolder()).removeRecursively();
        QDir(QFileInfo(trashFolder()).path()).removeRecursively();
        test::clearAppLog();
    }
    void TearDown() override
    {
        settle(); // queued terminations run while this test still exists
        setApplicationsFolderOverride(QString());
        setBundlePathOverride(QString());
    }

    // A bundle with a program, a resource, a relative link and an empty folder, in `folder`.
    QString makeBundle(const QString& folder, const QByteArray& version = "new")
    {
        const QString bundle = folder + QStringLiteral("/Mivo.app");
        EXPECT_TRUE(writeFile(bundle + QStringLiteral("/Contents/MacOS/Mivo"), "#!/bin/sh\n# " + version + "\n"));
        QFile::setPermissions(bundle + QStringLiteral("/Contents/MacOS/Mivo"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                  QFile::ExeGroup);
        EXPECT_TRUE(writeFile(bundle + QStringLiteral("/Contents/Resources/blocked.html"), "<p>" + version + "</p>"));
        EXPECT_TRUE(QFile::link(QStringLiteral("blocked.html"), bundle + QStringLiteral("/Contents/Resources/page.html")));
        EXPECT_TRUE(QDir().mkpath(bundle + QStringLiteral("/Contents/Library/Empty")));
        setBundlePathOverride(bundle);
        return bundle;
    }

    QTemporaryDir root;
    QString applications;
    FakeWorkspace workspace;
    int terminations = 0;
    std::function<void()> terminate = [this] { ++terminations; };
};

TEST_F(MoveTest, CopiesTheWholeBundleStartsItAndQuits)
{
    const QString source = makeBundle(root.path() + QStringLiteral("/Downloads"));
    const QString target = applications + QStringLiteral("/Mivo.app");
    EXPECT_EQ(moveToApplications(terminate), std::nullopt);

    EXPECT_EQ(readFile(target + QStringLiteral("/Contents/Resources/blocked.html")), QByteArray("<p>new</p>"));
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/Contents/MacOS/Mivo")).isExecutable());
    EXPECT_EQ(QFileInfo(target + QStringLiteral("/Contents/Resources/page.html")).symLinkTarget(),
              target + QStringLiteral("/Contents/Resources/blocked.html"));
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/Contents/Library/Empty")).isDir());
    // The source stays; nothing went to the trash; no temporary copy is left.
    EXPECT_TRUE(QFileInfo(source + QStringLiteral("/Contents/MacOS/Mivo")).exists());
    EXPECT_FALSE(QFileInfo::exists(trashFolder()));
    EXPECT_THAT(QDir(applications).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                ElementsAre("Mivo.app"));

    EXPECT_THAT(workspace.openedInstances, ElementsAre(target));
    EXPECT_EQ(terminations, 0); // queued on the main thread, not run inside the call
    settle();
    EXPECT_EQ(terminations, 1);
}

TEST_F(MoveTest, AnEarlierCopyOrAFileInTheWayGoesToTheTrashFirst)
{
    for (const bool earlierIsBundle : {true, false}) {
        SCOPED_TRACE(earlierIsBundle);
        QDir(applications).removeRecursively();
        QDir(trashFolder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(applications));
        const QString target = applications + QStringLiteral("/Mivo.app");
        if (earlierIsBundle) {
            makeBundle(applications, "old");
        } else {
            ASSERT_TRUE(writeFile(target, "not a bundle"));
        }
        makeBundle(root.path() + QStringLiteral("/Downloads ") + (earlierIsBundle ? "1" : "2"));

        EXPECT_EQ(moveToApplications(terminate), std::nullopt);
        EXPECT_EQ(readFile(target + QStringLiteral("/Contents/Resources/blocked.html")), QByteArray("<p>new</p>"));
        const QStringList trashed = QDir(trashFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        ASSERT_EQ(trashed.size(), 1);
        const QString inTrash = trashFolder() + u'/' + trashed.first();
        if (earlierIsBundle)
            EXPECT_EQ(readFile(inTrash + QStringLiteral("/Contents/Resources/blocked.html")), QByteArray("<p>old</p>"));
        else
            EXPECT_EQ(readFile(inTrash), QByteArray("not a bundle"));
    }
    settle();
    EXPECT_EQ(terminations, 2);
}

TEST_F(MoveTest, UnusualCharactersInThePathsAreTakenAsTheyAre)
{
    const QString folder = root.path() + QStringLiteral("/My \u201CApps\u201D 'quoted' $(echo no) \u00DCn\u00EFc\u00F8de ; rm -rf");
    applications = root.path() + QStringLiteral("/Appli cations \"\u00E9\"");
    ASSERT_TRUE(QDir().mkpath(applications));
    setApplicationsFolderOverride(applications);
    makeBundle(folder);
    EXPECT_EQ(moveToApplications(terminate), std::nullopt);
    EXPECT_EQ(readFile(applications + QStringLiteral("/Mivo.app/Contents/Resources/blocked.html")),
              QByteArray("<p>new</p>"));
    EXPECT_THAT(workspace.openedInstances, ElementsAre(applications + QStringLiteral("/Mivo.app")));
}

TEST_F(MoveTest, AFolderThatCannotTakeTheCopyGivesTheErrorAndKeepsRunning)
{
    makeBundle(root.path() + QStringLiteral("/Downloads"));
    struct Case {
        const char* name;
        std::function<QString()> prepare; // returns the Applications folder to use, empty to skip
    };
    const QString readOnly = root.path() + QStringLiteral("/ReadOnly");
    const Case cases[] = {
        {"read-only folder",
         [&] {
             if (geteuid() == 0)
                 return QString(); // the administrator writes anywhere
             QDir().mkpath(readOnly);
             QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner);
             return readOnly;
         }},
        {"a folder of the system that takes no new entries", [] { return QStringLiteral("/proc/self/fdinfo"); }},
        {"a file instead of a folder",
         [&] {
             const QString file = root.path() + QStringLiteral("/NotAFolder");
             writeFile(file, "x");
             return file;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = c.prepare();
        if (folder.isEmpty())
            continue;
        setApplicationsFolderOverride(folder);
        MoveToApplicationsModel model;
        model.pressMove();
        EXPECT_THAT(model.error().toStdString(),
                    HasSubstr("Drag Mivo into your Applications folder yourself, then open it from there.\n\n"));
        EXPECT_GT(model.error().size(), 80);
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/Mivo.app")));
        EXPECT_TRUE(workspace.openedInstances.isEmpty());
        // The window stays: the move can be tried again, the alert dismissed.
        model.dismissError();
        EXPECT_TRUE(model.error().isEmpty());
        model.pressMove();
        EXPECT_FALSE(model.error().isEmpty());
    }
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    settle();
    EXPECT_EQ(terminations, 0);
}

TEST_F(MoveTest, AFailedTrashStopsBeforeCopying)
{
    makeBundle(root.path() + QStringLiteral("/Downloads"));
    const QString target = applications + QStringLiteral("/Mivo.app");
    ASSERT_TRUE(writeFile(target, "earlier"));
    // A file where the trash folder would be: nothing can be put into the trash.
    const QString trash = QFileInfo(trashFolder()).path();
    QDir(trash).removeRecursively();
    ASSERT_TRUE(writeFile(trash, "in the way"));
    const auto error = moveToApplications(terminate);
    QFile::remove(trash);
    ASSERT_TRUE(error.has_value());
    EXPECT_THAT(error->toStdString(), HasSubstr("could not be moved to the Trash"));
    EXPECT_EQ(readFile(target), QByteArray("earlier"));
    EXPECT_TRUE(workspace.openedInstances.isEmpty());
    settle();
    EXPECT_EQ(terminations, 0);
}

TEST_F(MoveTest, AFailedStartStillQuits)
{
    makeBundle(root.path() + QStringLiteral("/Downloads"));
    workspace.openErrors[applications + QStringLiteral("/Mivo.app")] = QStringLiteral("no program");
    EXPECT_EQ(moveToApplications(terminate), std::nullopt);
    settle();
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(QFileInfo(applications + QStringLiteral("/Mivo.app")).isDir());
}

TEST_F(MoveTest, TheRunningBundleIsNeverTrashedOrCopiedIntoItself)
{
    // The Applications folder reached through a link: the running copy is the target.
    const QString bundle = makeBundle(applications);
    const QString link = root.path() + QStringLiteral("/Apps");
    ASSERT_TRUE(QFile::link(applications, link));
    setBundlePathOverride(link + QStringLiteral("/Mivo.app"));
    auto error = moveToApplications(terminate);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(QFileInfo(bundle + QStringLiteral("/Contents/MacOS/Mivo")).exists());

    // An Applications folder inside the running bundle.
    setBundlePathOverride(bundle);
    setApplicationsFolderOverride(bundle + QStringLiteral("/Contents"));
    error = moveToApplications(terminate);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(QFileInfo(bundle + QStringLiteral("/Contents/MacOS/Mivo")).exists());

    // No bundle at all.
    setBundlePathOverride(root.path() + QStringLiteral("/Nowhere.app"));
    EXPECT_TRUE(moveToApplications(terminate).has_value());
    EXPECT_TRUE(workspace.openedInstances.isEmpty());
}

TEST_F(MoveTest, WindowModelCallsTheStoredActions)
{
    MoveToApplicationsModel model;
    QStringList calls;
    model.move = [&] { calls << QStringLiteral("move"); };
    model.quit = [&] { calls << QStringLiteral("quit"); };
    model.pressMove();
    model.pressQuit();
    EXPECT_THAT(calls, ElementsAre("move", "quit"));
    model.showFailure(QStringLiteral("Permission denied."));
    EXPECT_EQ(model.error(), QStringLiteral("Drag Mivo into your Applications folder yourself, then open it "
                                            "from there.\n\nPermission denied."));
    EXPECT_STREQ(MoveToApplicationsModel::kAlertTitle, "Couldn't move Mivo");
}

class EjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        media = root.path() + QStringLiteral("/media/tester");
        setRemovableMediaFoldersOverride({media, root.path() + QStringLiteral("/run/media/tester")});
        test::clearAppLog();
    }
    void TearDown() override { setRemovableMediaFoldersOverride({}); }

    MountedVolume volume(const QString& path, bool withBundle, bool hidden = false)
    {
        EXPECT_TRUE(QDir().mkpath(path));
        if (withBundle) {
            EXPECT_TRUE(QDir().mkpath(path + QStringLiteral("/Mivo.app/Contents")));
        }
        return {path, QStringLiteral("/dev/loop7"), hidden};
    }

    QTemporaryDir root;
    QString media;
    FakeVolumes volumes;
};

TEST_F(EjectTest, EjectsOnlyInstallerVolumesUnderTheMediaFolders)
{
    const MountedVolume installer = volume(media + QStringLiteral("/Mivo 1.0"), true);
    const MountedVolume deeper = volume(media + QStringLiteral("/Stick"), false);
    QDir().mkpath(deeper.path + QStringLiteral("/Apps/Mivo.app"));
    const MountedVolume hidden = volume(media + QStringLiteral("/.hidden"), true, true);
    const MountedVolume elsewhere = volume(root.path() + QStringLiteral("/mnt/Mivo"), true);
    const MountedVolume mediaFolderItself = volume(media, true);
    const MountedVolume second = volume(root.path() + QStringLiteral("/run/media/tester/MIVO"), true);
    volumes.mounted = {elsewhere, installer, deeper, hidden, mediaFolderItself, second};

    ejectInstallerVolume();
    EXPECT_THAT(volumes.ejected, ElementsAre(installer.path, second.path));
    EXPECT_THAT(test::appLogMessages(),
                ElementsAre(QStringLiteral("ejected ") + installer.path, QStringLiteral("ejected ") + second.path));
}

TEST_F(EjectTest, AFailureIsLoggedAndTheNextVolumeIsStillTried)
{
    const MountedVolume first = volume(media + QStringLiteral("/Mivo"), true);
    const MountedVolume named = volume(media + QStringLiteral("/Mivo\nInstaller"), true);
    volumes.mounted = {first, named};
    volumes.ejectErrors[first.path] = QStringLiteral("The volume is busy.");
    ejectInstallerVolume();
    EXPECT_THAT(volumes.ejected, ElementsAre(first.path, named.path));
    // A line break in a name stays inside its log line.
    EXPECT_THAT(test::appLogMessages(),
                ElementsAre(QStringLiteral("couldn't eject ") + first.path + QStringLiteral(": The volume is busy."),
                            QStringLiteral("ejected ") + media + QStringLiteral("/Mivo\\nInstaller")));
}

TEST(UdisksVolumes, UnmountsThenDetachesOrPowersOffWithoutAShell)
{
    FakeProcessRunner runner;
    std::vector<QStringList> calls;
    int failAt = -1;
    runner.setOnRun([&](const QString& program, const QStringList& arguments) {
        EXPECT_EQ(program, QString::fromLatin1(kUdisksctlPath));
        calls.push_back(arguments);
        return ProcessResult{int(calls.size()) - 1 == failAt ? 1 : 0, {}};
    });
    UdisksVolumes udisks;
    struct Case {
        MountedVolume volume;
        int failAt;
        std::vector<QStringList> calls;
        bool ok;
    };
    const QStringList tail{QStringLiteral("--no-user-interaction")};
    auto args = [&](const char* command, const char* device) {
        return QStringList{QString::fromLatin1(command), QStringLiteral("--block-device"), QString::fromLatin1(device)} + tail;
    };
    const Case cases[] = {
        {{QStringLiteral("/media/u/Mivo"), QStringLiteral("/dev/loop3")}, -1,
         {args("unmount", "/dev/loop3"), args("loop-delete", "/dev/loop3")}, true},
        {{QStringLiteral("/media/u/Stick\nname"), QStringLiteral("/dev/sdb1")}, -1,
         {args("unmount", "/dev/sdb1"), args("power-off", "/dev/sdb1")}, true},
        {{QStringLiteral("/media/u/Busy"), QStringLiteral("/dev/sdc1")}, 0, {args("unmount", "/dev/sdc1")}, false},
        {{QStringLiteral("/media/u/Net"), QStringLiteral("server:/share")}, -1, {}, false},
        {{QStringLiteral("/media/u/Odd"), QStringLiteral("-rf")}, -1, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume.device.toStdString());
        calls.clear();
        failAt = c.failAt;
        const auto error = udisks.unmountAndEject(c.volume);
        EXPECT_EQ(!error.has_value(), c.ok);
        EXPECT_EQ(calls, c.calls);
    }
    // The disk manager is missing.
    runner.setOnRun([](const QString&, const QStringList&) { return ProcessResult{-1, {}}; });
    const auto error = udisks.unmountAndEject({QStringLiteral("/media/u/Mivo"), QStringLiteral("/dev/loop3")});
    ASSERT_TRUE(error.has_value());
    EXPECT_THAT(error->toStdString(), HasSubstr("could not be started"));
}

} // namespace
} // namespace mivo
