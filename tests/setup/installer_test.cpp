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
#include <QProcess>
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
    const Case cases[] = {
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
        // (A user who may not write the folder is told the administrator's command instead; see
        // ANormalUserIsToldTheCommandThatWorks.)
        EXPECT_THAT(model.error().toStdString(),
                    HasSubstr(mayChangeApplicationsFolder()
                                  ? "Drag Mivo into your Applications folder yourself, then open it from there.\n\n"
                                  : "Only an administrator can put Mivo into your Applications folder."));
        EXPECT_GT(model.error().size(), 80);
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/Mivo.app")));
        EXPECT_TRUE(workspace.openedInstances.isEmpty());
        // The window stays: the move can be tried again, the alert dismissed.
        model.dismissError();
        EXPECT_TRUE(model.error().isEmpty());
        model.pressMove();
        EXPECT_FALSE(model.error().isEmpty());
    }
    settle();
    EXPECT_EQ(terminations, 0);
}

// What a user who is not root meets when the Applications folder belongs to root (as
// scripts/run.sh leaves it): nothing is tried, and the alert names the command that works. As root
// (how CI runs) the test runs itself again as the unprivileged user "nobody".
TEST_F(MoveTest, ANormalUserIsToldTheCommandThatWorks)
{
    if (geteuid() == 0) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MIVO_TEST_CHILD"), QStringLiteral("1"));
        environment.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("setpriv"),
                    {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"),
                     QCoreApplication::applicationFilePath(),
                     QStringLiteral("--gtest_filter=MoveTest.ANormalUserIsToldTheCommandThatWorks")});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_THAT(output.toStdString(), HasSubstr("[  PASSED  ] 1 test"));
        return;
    }
    // The user's bundle in Downloads; an Applications folder the user may read but not change,
    // with an earlier copy in it.
    const QString source = makeBundle(root.path() + QStringLiteral("/Down 'loads'"));
    const QString target = applications + QStringLiteral("/Mivo.app");
    makeBundle(applications, "old");
    setBundlePathOverride(source);
    ASSERT_TRUE(QFile::setPermissions(applications, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                                        QFile::ExeOther));
    EXPECT_FALSE(mayChangeApplicationsFolder());

    MoveToApplicationsModel model;
    model.pressMove();
    EXPECT_EQ(model.error(),
              QStringLiteral("Only an administrator can put Mivo into your Applications folder. Run this in a terminal, "
                             "then open Mivo from there:\n\npkexec cp -R -T '") +
                  root.path() + QStringLiteral("/Down '\\''loads'\\''/Mivo.app' '") + target +
                  QStringLiteral("'\n\nYou may not change the folder \u201C") + applications + QStringLiteral("\u201D."));
    // Nothing was touched: the earlier copy is in place, nothing went to the trash.
    EXPECT_EQ(readFile(target + QStringLiteral("/Contents/Resources/blocked.html")), QByteArray("<p>old</p>"));
    EXPECT_FALSE(QFileInfo::exists(trashFolder()));
    EXPECT_TRUE(workspace.openedInstances.isEmpty());
    QFile::setPermissions(applications, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    settle();
    EXPECT_EQ(terminations, 0);

    // The command works as it is written (cp in place of pkexec, which this user may write to).
    const QString folder = root.path() + QStringLiteral("/Writable");
    ASSERT_TRUE(QDir().mkpath(folder));
    setApplicationsFolderOverride(folder);
    QString command = administratorMoveCommand();
    ASSERT_TRUE(command.startsWith(QStringLiteral("pkexec ")));
    command.remove(0, 7);
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    ASSERT_TRUE(shell.waitForFinished(30000));
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    EXPECT_EQ(readFile(folder + QStringLiteral("/Mivo.app/Contents/Resources/blocked.html")), QByteArray("<p>new</p>"));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/Mivo.app/Contents/Resources/page.html")).isSymLink());
}

TEST_F(MoveTest, UnfinishedCopiesOfAnEarlierMoveAreRemovedAndNothingElse)
{
    makeBundle(root.path() + QStringLiteral("/Downloads"));
    const QString leftover = applications + QStringLiteral("/.Mivo.app.0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(writeFile(leftover + QStringLiteral("/Contents/MacOS/Mivo"), "half"));
    const QStringList kept{QStringLiteral(".Mivo.app.notacopy"), QStringLiteral(".Mivo.app.0123456789abcdef0123456789abcde"),
                           QStringLiteral("Other.app")};
    for (const QString& name : kept)
        ASSERT_TRUE(QDir().mkpath(applications + u'/' + name));
    EXPECT_EQ(moveToApplications(terminate), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(leftover));
    for (const QString& name : kept)
        EXPECT_TRUE(QFileInfo(applications + u'/' + name).isDir()) << name.toStdString();
    EXPECT_TRUE(QFileInfo(applications + QStringLiteral("/Mivo.app/Contents/MacOS/Mivo")).exists());
    EXPECT_THAT(test::appLogMessages(), ::testing::Contains(QStringLiteral("setup: removed the unfinished copy ") + leftover));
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
    ASSERT_TRUE(waitForInstallerEjects());
    EXPECT_THAT(volumes.ejected, ElementsAre(installer.path, second.path));
    // The disk manager may take seconds: never on the main thread, where the setup window waits.
    EXPECT_THAT(volumes.ejectedOnMainThread, ElementsAre(false, false));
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
    ASSERT_TRUE(waitForInstallerEjects());
    EXPECT_THAT(volumes.ejected, ElementsAre(first.path, named.path));
    // A line break in a name stays inside its log line (the app log escapes it).
    EXPECT_THAT(test::appLogMessages(),
                ElementsAre(QStringLiteral("couldn't eject ") + first.path + QStringLiteral(": The volume is busy."),
                            QStringLiteral("ejected ") + media + QStringLiteral("/Mivo\\x0aInstaller")));
}

TEST(UdisksVolumes, UnmountsThenDetachesOrPowersOffWithoutAShellAndWithinTheLimit)
{
    FakeProcessRunner runner;
    std::vector<QStringList> calls;
    // The status of each call in turn (0 when the list ends), and what a call does to the
    // kernel's loop devices: an image set to clear itself goes with its last unmount.
    std::vector<int> statuses;
    std::function<void(const QStringList&)> onCall;
    runner.setOnRun([&](const QString& program, const QStringList& arguments) {
        EXPECT_EQ(program, QString::fromLatin1(kTimeoutPath));
        calls.push_back(arguments);
        if (onCall)
            onCall(arguments);
        const int status = calls.size() <= statuses.size() ? statuses[calls.size() - 1] : 0;
        return ProcessResult{status, {}};
    });
    QTemporaryDir sys;
    ASSERT_TRUE(sys.isValid());
    UdisksVolumes udisks;
    udisks.blockDeviceFolder = sys.path();
    const auto attach = [&](const char* loop) {
        return writeFile(sys.path() + u'/' + QLatin1String(loop) + QStringLiteral("/loop/backing_file"),
                         "/home/u/Downloads/Mivo.img\n");
    };
    const auto detach = [&](const char* loop) { QDir(sys.path() + u'/' + QLatin1String(loop)).removeRecursively(); };
    const auto args = [](const char* command, const char* device) {
        return QStringList{QStringLiteral("--kill-after=2"), QStringLiteral("10"), QString::fromLatin1(kUdisksctlPath),
                           QString::fromLatin1(command), QStringLiteral("--block-device"), QString::fromLatin1(device),
                           QStringLiteral("--no-user-interaction")};
    };
    struct Case {
        const char* name;
        MountedVolume volume;
        const char* attached;           // the loop device attached before, if any
        bool clearsOnUnmount;           // the kernel detaches it on unmount
        std::vector<int> statuses;
        std::vector<QStringList> calls;
        const char* error;              // part of the error, or null for success
    };
    const Case cases[] = {
        {"a whole disk image", {QStringLiteral("/media/u/Mivo"), QStringLiteral("/dev/loop3")}, "loop3", false, {},
         {args("unmount", "/dev/loop3"), args("loop-delete", "/dev/loop3")}, nullptr},
        {"a partitioned image: its loop device is detached", {QStringLiteral("/media/u/Mivo"), QStringLiteral("/dev/loop3p1")},
         "loop3", false, {}, {args("unmount", "/dev/loop3p1"), args("loop-delete", "/dev/loop3")}, nullptr},
        {"an image that clears itself on unmount", {QStringLiteral("/media/u/Mivo"), QStringLiteral("/dev/loop12p1")},
         "loop12", true, {}, {args("unmount", "/dev/loop12p1")}, nullptr},
        {"an image that went while it was detached", {QStringLiteral("/media/u/Mivo"), QStringLiteral("/dev/loop4")},
         "loop4", false, {0, 1}, {args("unmount", "/dev/loop4"), args("loop-delete", "/dev/loop4")}, nullptr},
        {"an image that stays attached", {QStringLiteral("/media/u/Mivo"), QStringLiteral("/dev/loop5")}, "loop5", false,
         {0, 1}, {args("unmount", "/dev/loop5"), args("loop-delete", "/dev/loop5")}, "could not eject /dev/loop5"},
        {"a stick", {QStringLiteral("/media/u/Stick\nname"), QStringLiteral("/dev/sdb1")}, nullptr, false, {},
         {args("unmount", "/dev/sdb1"), args("power-off", "/dev/sdb1")}, nullptr},
        {"a busy volume", {QStringLiteral("/media/u/Busy"), QStringLiteral("/dev/sdc1")}, nullptr, false, {1},
         {args("unmount", "/dev/sdc1")}, "could not unmount /dev/sdc1 (udisksctl status 1)"},
        {"a disk manager that hangs", {QStringLiteral("/media/u/Slow"), QStringLiteral("/dev/sdd1")}, nullptr, false, {124},
         {args("unmount", "/dev/sdd1")}, "did not unmount /dev/sdd1 within 10 s"},
        {"no disk manager", {QStringLiteral("/media/u/Mivo"), QStringLiteral("/dev/loop3")}, nullptr, false, {127},
         {args("unmount", "/dev/loop3")}, "could not be started"},
        {"a network share", {QStringLiteral("/media/u/Net"), QStringLiteral("server:/share")}, nullptr, false, {}, {},
         "not on a device"},
        {"an odd device name", {QStringLiteral("/media/u/Odd"), QStringLiteral("-rf")}, nullptr, false, {}, {}, "not on a device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        statuses = c.statuses;
        if (c.attached) {
            ASSERT_TRUE(attach(c.attached));
        }
        const QString loop = c.attached ? QString::fromLatin1(c.attached) : QString();
        onCall = [&](const QStringList& arguments) {
            // Detaching (or, for an image that clears itself, unmounting) lets the image go; so
            // does the failed detach of an image that went meanwhile.
            if (loop.isEmpty())
                return;
            const bool unmount = arguments.at(3) == QLatin1String("unmount");
            const bool failingDetach = !unmount && calls.size() <= statuses.size() && statuses[calls.size() - 1] != 0;
            if ((unmount && c.clearsOnUnmount) || (!unmount && !failingDetach) ||
                (failingDetach && QByteArray(c.name) == "an image that went while it was detached"))
                detach(c.attached);
        };
        const auto error = udisks.unmountAndEject(c.volume);
        EXPECT_EQ(calls, c.calls);
        if (c.error) {
            ASSERT_TRUE(error.has_value());
            EXPECT_THAT(error->toStdString(), HasSubstr(c.error));
        } else {
            EXPECT_EQ(error, std::nullopt) << error.value_or(QString()).toStdString();
        }
        if (c.attached)
            detach(c.attached);
    }
    EXPECT_EQ(loopDeviceOf(QStringLiteral("/dev/loop0p12")), QStringLiteral("/dev/loop0"));
    EXPECT_EQ(loopDeviceOf(QStringLiteral("/dev/loop7")), QStringLiteral("/dev/loop7"));
    EXPECT_EQ(loopDeviceOf(QStringLiteral("/dev/sda1")), std::nullopt);
    EXPECT_EQ(loopDeviceOf(QStringLiteral("/dev/loop-control")), std::nullopt);
}

} // namespace
} // namespace mivo
