/*
 * Exercises the Linux desktop workspace against real files and real processes: tests write desktop
 * entries and scripts under a temporary home, start child processes, then compare what the
 * workspace reports with what was started. The path under test runs from entry text to a parsed
 * command, from there to matching a process id with an entry, and on to signalling, launch notices
 * and opening. Work that finishes in another process or arrives through the event loop is polled
 * for, while launch notices are driven by a fake clock. Entries have to be written before the
 * lookup that should find them.
 */
#include "support/faketime.h"
#include "support/childprocess.h"
#include "support/testenvironment.h"

#include "platform/linux/desktopworkspace.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include <unistd.h>

namespace mivo {

namespace {

QString applicationsHome()
{
    return test::temporaryHome() + QStringLiteral("/.local/share/applications");
}

// Creates missing parent folders first, since opening a file for writing does not create them.
// Truncation lets a test rewrite the same path with new content. An empty string comes back if the
// file cannot be opened.
QString writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(content);
    file.close();
    return path;
}

// The body follows the group header, so its keys belong to the main group until the body opens
// another one. The id may contain a slash: "vendor/tool.desktop" ends up in a subfolder. The
// default folder is worked out anew at each call.
QString writeEntry(const QString& id, const QByteArray& body, const QString& folder = applicationsHome())
{
    return writeFile(folder + QLatin1Char('/') + id, "[Desktop Entry]\nType=Application\n" + body);
}

// Waits a little for something a child process does.
bool eventually(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        // Callbacks and process output reach the test through the event loop, which nothing else
        // runs while the test is waiting here.
        QCoreApplication::processEvents();
        if (condition())
            return true;
        QThread::msleep(2);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return condition();
}

// Ties a child process to a scope, so a test that returns early from a failed ASSERT does not
// leave it behind. The default argument suits /bin/sleep: 30 seconds outlasts the 5 second limits
// used for waiting.
struct Child {
    explicit Child(const QString& program, const QStringList& arguments = {QStringLiteral("30")})
    {
        // Has to come before start(), as settings on a QProcess apply to the launch that follows.
        test::endWithTestProcess(process);
        process.start(program, arguments);
        process.waitForStarted();
    }
    ~Child()
    {
        // Waiting after the kill collects the exit status. A child that has already ended, for
        // instance because the test terminated it, is left alone.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    // QProcess gives 0 when no process is running, which is why tests check for a value above 0
    // before looking the child up.
    qint32 pid() const { return qint32(process.processId()); }
    QProcess process;
};

std::optional<RunningApplication> findPid(const std::vector<RunningApplication>& apps, qint32 pid)
{
    for (const auto& app : apps)
        if (app.processIdentifier == pid)
            return app;
    return std::nullopt;
}

} // namespace

// Covers quoting, escapes and field codes in one table. A lone %u or %F vanishes as an argument,
// "--name=%c" keeps its prefix as "--name=", and "100%%" becomes "100%". Shell operators such as
// ";" and "&&" stay plain arguments. No command results from an open quote, a blank line, a line
// holding just a field code, or an empty program name.
TEST(DesktopEntry, SplitsExecLinesWithoutAShell)
{
    struct Case {
        QString exec;
        std::optional<QStringList> expected;
    };
    const std::vector<Case> cases{
        {QStringLiteral("firefox %u"), QStringList{QStringLiteral("firefox")}},
        {QStringLiteral("/usr/bin/app --x %F --name=%c"), QStringList{QStringLiteral("/usr/bin/app"), QStringLiteral("--x"), QStringLiteral("--name=")}},
        {QStringLiteral("\"/opt/My App/run\" \"a b\"  c"), QStringList{QStringLiteral("/opt/My App/run"), QStringLiteral("a b"), QStringLiteral("c")}},
        {QStringLiteral("sh -c \"echo \\\"hi\\\" \\$HOME \\\\ \\`x\\`\""), QStringList{QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo \"hi\" $HOME \\ `x`")}},
        {QStringLiteral("app 100%% %i %k"), QStringList{QStringLiteral("app"), QStringLiteral("100%")}},
        {QStringLiteral("app ; rm -rf ~ && $(id)"), QStringList{QStringLiteral("app"), QStringLiteral(";"), QStringLiteral("rm"), QStringLiteral("-rf"), QStringLiteral("~"), QStringLiteral("&&"), QStringLiteral("$(id)")}},
        {QStringLiteral("app %"), QStringList{QStringLiteral("app"), QString()}},
        {QStringLiteral("\"unterminated"), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral("   "), std::nullopt},
        {QStringLiteral("%U"), std::nullopt},
        {QStringLiteral("\"\" arg"), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseExecLine(c.exec), c.expected) << c.exec.toStdString();
}

// The file holds three names in its main group and a second group that repeats some keys, so a
// parser that ignored group borders would pick up "Other", /bin/false and the hidden flag.
TEST(DesktopEntry, ReadsTheLocalizedNameCommandAndMenuVisibility)
{
    const QString path = writeEntry(QStringLiteral("demo.desktop"),
                                    "# comment\n"
                                    "Name=Demo\n"
                                    "Name[de]=Vorf\\shrung\n"
                                    "Name[de_CH]=Demo CH\n"
                                    "Exec=/bin/sleep 30 %U\n"
                                    "Path=/tmp\n"
                                    "[Desktop Action New]\n"
                                    "Name=Other\n"
                                    "Exec=/bin/false\n"
                                    "NoDisplay=true\n");
    // No name exists for de_DE, so the lookup drops the encoding and the country and settles on
    // Name[de]. The escape \s in that value stands for a space, which turns "Vorf\shrung" into
    // "Vorf hrung".
    auto entry = readDesktopEntry(path, QStringLiteral("demo.desktop"), QStringLiteral("de_DE.UTF-8"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, QStringLiteral("Vorf hrung"));
    EXPECT_EQ(entry->command, (QStringList{QStringLiteral("/bin/sleep"), QStringLiteral("30")}));
    EXPECT_EQ(entry->workingFolder, QStringLiteral("/tmp"));
    EXPECT_TRUE(entry->shownInMenus); // NoDisplay belongs to another group
    // An exact language and country match wins over the language alone; a locale with no
    // translation gets the plain Name.
    EXPECT_EQ(readDesktopEntry(path, {}, QStringLiteral("de_CH"))->name, QStringLiteral("Demo CH"));
    EXPECT_EQ(readDesktopEntry(path, {}, QStringLiteral("fr_FR"))->name, QStringLiteral("Demo"));

    // Each line alone is enough to hide an entry. The last one does so because the running desktop
    // is not in its list. The same file is overwritten on each pass.
    for (const QByteArray& hidden : {QByteArray("NoDisplay=true\n"), QByteArray("Hidden=true\n"),
                                     QByteArray("OnlyShowIn=NoSuchDesktop;\n")}) {
        const QString helper = writeEntry(QStringLiteral("helper.desktop"), "Name=H\nExec=/bin/true\n" + hidden);
        EXPECT_FALSE(readDesktopEntry(helper, {}, QStringLiteral("C"))->shownInMenus) << hidden.constData();
    }
}

// Each file breaks one requirement: wrong type, no command, no group header, an unclosed quote in
// the command, binary data, or no content. The reader has to return nothing for them, and the
// workspace has to leave them out of its list.
TEST(DesktopEntry, SkipsFilesThatAreNotApplicationEntries)
{
    const QString folder = applicationsHome();
    // The binary case passes an explicit length because its first byte is zero; without it the
    // array would end there and be empty, repeating the last case.
    const QStringList bad{
        writeFile(folder + QStringLiteral("/link.desktop"), "[Desktop Entry]\nType=Link\nName=L\nURL=https://a\n"),
        writeFile(folder + QStringLiteral("/noexec.desktop"), "[Desktop Entry]\nType=Application\nName=N\n"),
        writeFile(folder + QStringLiteral("/nogroup.desktop"), "Type=Application\nExec=/bin/true\n"),
        writeFile(folder + QStringLiteral("/quote.desktop"), "[Desktop Entry]\nType=Application\nExec=\"/bin/true\n"),
        writeFile(folder + QStringLiteral("/binary.desktop"), QByteArray("\x00\xff\xfe[Desktop Entry\n=\n\n", 20)),
        writeFile(folder + QStringLiteral("/empty.desktop"), ""),
    };
    for (const QString& path : bad)
        EXPECT_FALSE(readDesktopEntry(path, {}, QStringLiteral("C"))) << path.toStdString();
    EXPECT_FALSE(readDesktopEntry(folder + QStringLiteral("/missing.desktop"), {}, QStringLiteral("C")));
    DesktopWorkspace workspace;
    EXPECT_TRUE(workspace.entries().empty());
}

// Three files yield two entries, because both copies of same.desktop share one id and the copy in
// the home folder wins. The order returned by applicationFolders() expresses that precedence.
TEST(DesktopWorkspace, FindsEntriesInTheDataHomeBeforeTheDataFolders)
{
    const QString dataDir = test::temporaryHome() + QStringLiteral("/xdg-data-dirs/applications");
    writeEntry(QStringLiteral("same.desktop"), "Name=Home copy\nExec=/bin/true\n");
    writeEntry(QStringLiteral("same.desktop"), "Name=System copy\nExec=/bin/true\n", dataDir);
    writeEntry(QStringLiteral("vendor/tool.desktop"), "Name=Tool\nExec=/bin/true\n", dataDir);
    EXPECT_EQ(applicationFolders(), (QStringList{applicationsHome(), dataDir}));

    DesktopWorkspace workspace;
    const auto entries = workspace.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, QStringLiteral("same.desktop"));
    EXPECT_EQ(entries[0].name, QStringLiteral("Home copy"));
    // The id comes from the path below the applications folder, with the slash turned into a dash:
    // vendor/tool.desktop becomes vendor-tool.desktop.
    EXPECT_EQ(entries[1].id, QStringLiteral("vendor-tool.desktop"));

    // A new entry is found on the next look.
    writeEntry(QStringLiteral("later.desktop"), "Name=Later\nExec=/bin/true\n");
    EXPECT_EQ(workspace.entries().size(), 3u);
}

// The child's command, /bin/sleep 30, equals the entry's Exec line, and that links the process to
// the entry. The bundle path is then the entry's file, and the identifier is its file name without
// ".desktop".
TEST(DesktopWorkspace, ListsARunningProcessAsItsApplication)
{
    const QString path = writeEntry(QStringLiteral("test-sleeper.desktop"), "Name=Sleeper\nExec=/bin/sleep 30\n");
    Child child(QStringLiteral("/bin/sleep"));
    ASSERT_GT(child.pid(), 0);

    DesktopWorkspace workspace;
    const auto app = findPid(workspace.runningApplications(), child.pid());
    ASSERT_TRUE(app);
    EXPECT_EQ(app->bundlePath, path);
    EXPECT_EQ(app->bundleIdentifier, QStringLiteral("test-sleeper"));
    EXPECT_EQ(app->localizedName, QStringLiteral("Sleeper"));
    EXPECT_EQ(app->activationPolicy, ActivationPolicy::Regular);
    // Looking up one process id has to give the same result as the full listing, since callers may
    // use either.
    EXPECT_EQ(workspace.runningApplication(child.pid()), app);
    // This test program itself matches no entry.
    EXPECT_FALSE(workspace.runningApplication(qint32(QCoreApplication::applicationPid())));
}

// For a script with a "#!" line, Linux runs the interpreter, so the process's executable is the
// shell and the script appears among its arguments. Matching therefore cannot rest on the
// executable alone.
TEST(DesktopWorkspace, MatchesScriptsAndGivesChromeItsBundleIdentifier)
{
    const QString script = writeFile(test::temporaryHome() + QStringLiteral("/bin/fake-chrome"),
                                     "#!/bin/sh\n/bin/sleep 30\n");
    // The kernel refuses to execute a script without the execute permission, and a newly written
    // file does not have it.
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    writeEntry(QStringLiteral("google-chrome.desktop"), "Name=Google Chrome\nExec=" + script.toUtf8() + " %U\n");
    // A script that keeps running as its interpreter.
    const QString waiting = writeFile(test::temporaryHome() + QStringLiteral("/bin/waiter"),
                                      "#!/bin/sh\n/bin/sleep 30\n");
    QFile::setPermissions(waiting, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    writeEntry(QStringLiteral("waiter.desktop"), "Name=Waiter\nNoDisplay=true\nExec=" + waiting.toUtf8() + "\n");

    Child child(waiting, {});
    ASSERT_GT(child.pid(), 0);
    DesktopWorkspace workspace;
    ASSERT_TRUE(eventually([&] { return workspace.runningApplication(child.pid()).has_value(); }));
    const auto app = workspace.runningApplication(child.pid());
    EXPECT_EQ(app->localizedName, QStringLiteral("Waiter"));
    // NoDisplay=true does not stop the match; it changes the policy from Regular to Accessory.
    EXPECT_EQ(app->activationPolicy, ActivationPolicy::Accessory);

    Child browser(script, {});
    ASSERT_TRUE(eventually([&] { return workspace.runningApplication(browser.pid()).has_value(); }));
    // The entry's file name would give "google-chrome", but this browser is reported under a fixed
    // identifier instead.
    EXPECT_EQ(workspace.runningApplication(browser.pid())->bundleIdentifier, QStringLiteral("com.google.Chrome"));
}

// Here the entry names the interpreter itself and passes the script as an argument. Both children
// run the same /bin/sh, so the script path is what tells them apart. The scripts need no execute
// permission, as the shell just reads them.
TEST(DesktopWorkspace, AnInterpreterWithAScriptIsOnlyThatScriptsApplication)
{
    const QString tool = writeFile(test::temporaryHome() + QStringLiteral("/share/tool.sh"), "/bin/sleep 30\n");
    const QString other = writeFile(test::temporaryHome() + QStringLiteral("/share/other.sh"), "/bin/sleep 30\n");
    writeEntry(QStringLiteral("a-tool.desktop"), "Name=Tool\nExec=/bin/sh " + tool.toUtf8() + " %F\n");

    Child running(QStringLiteral("/bin/sh"), {tool});
    Child unrelated(QStringLiteral("/bin/sh"), {other});
    DesktopWorkspace workspace;
    ASSERT_TRUE(eventually([&] { return workspace.runningApplication(running.pid()).has_value(); }));
    EXPECT_EQ(workspace.runningApplication(running.pid())->localizedName, QStringLiteral("Tool"));
    // Another script of the same interpreter is not the tool, so blocking the tool spares it.
    EXPECT_FALSE(workspace.runningApplication(unrelated.pid()));
    const auto apps = workspace.runningApplications();
    EXPECT_TRUE(findPid(apps, running.pid()));
    EXPECT_FALSE(findPid(apps, unrelated.pid()));
}

// Each block starts its own child because the signal ends it. For a child ended by a signal, the
// exit code read here is the signal number, which shows that terminate() sends SIGTERM and
// forceTerminate() sends SIGKILL.
TEST(DesktopWorkspace, TerminateAndForceTerminateSignalTheProcess)
{
    writeEntry(QStringLiteral("test-sleeper.desktop"), "Name=Sleeper\nExec=/bin/sleep 30\n");
    DesktopWorkspace workspace;
    {
        Child child(QStringLiteral("/bin/sleep"));
        const auto app = workspace.runningApplication(child.pid());
        ASSERT_TRUE(app);
        EXPECT_TRUE(workspace.terminate(*app));
        ASSERT_TRUE(child.process.waitForFinished(5000));
        EXPECT_EQ(child.process.exitCode(), SIGTERM);
    }
    {
        Child child(QStringLiteral("/bin/sleep"));
        const auto app = workspace.runningApplication(child.pid());
        ASSERT_TRUE(app);
        EXPECT_TRUE(workspace.forceTerminate(*app));
        ASSERT_TRUE(child.process.waitForFinished(5000));
        EXPECT_EQ(child.process.exitCode(), SIGKILL);
    }
    // To kill(), process id 0 means the caller's whole process group and -1 means every process it
    // may signal. Both have to be refused before a signal is sent, or the test run itself would be
    // hit.
    RunningApplication group;
    group.processIdentifier = 0;
    EXPECT_FALSE(workspace.terminate(group));
    group.processIdentifier = -1;
    EXPECT_FALSE(workspace.forceTerminate(group));
}

// Launch notices are driven by advancing the fake clock, so no real seconds pass. Three children
// mark the borders: one started before observing, one during it and one after it ended. Just the
// middle one may be reported.
TEST(DesktopWorkspace, NoticesLaunchesOnTheMainThread)
{
    test::FakeTime time;
    writeEntry(QStringLiteral("test-sleeper.desktop"), "Name=Sleeper\nExec=/bin/sleep 30\n");
    DesktopWorkspace workspace;
    Child before(QStringLiteral("/bin/sleep"));
    // Declared before the observation, so it is destroyed after it; the callback writes to this
    // list through a reference.
    std::vector<RunningApplication> launched;
    auto observation = workspace.observeLaunches([&](const std::optional<RunningApplication>& app) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        // A failed ASSERT inside the lambda leaves the callback, not the test, and so keeps the
        // empty optional from being dereferenced.
        ASSERT_TRUE(app);
        launched.push_back(*app);
    });
    Child after(QStringLiteral("/bin/sleep"));
    time.advanceSeconds(1);
    EXPECT_FALSE(findPid(launched, before.pid()));
    EXPECT_TRUE(findPid(launched, after.pid()));
    time.advanceSeconds(1);
    // Each launch is reported once. (Other tests may start processes meanwhile, so only this
    // test's own children are looked at.)
    EXPECT_EQ(std::count_if(launched.begin(), launched.end(),
                            [&](const RunningApplication& a) { return a.processIdentifier == after.pid(); }),
              1);
    // Giving up the observation ends the notices, so the child started next must not appear,
    // however far the clock moves.
    observation.reset();
    Child late(QStringLiteral("/bin/sleep"));
    time.advanceSeconds(2);
    EXPECT_FALSE(findPid(launched, late.pid()));
}

// The marker's name contains ";" and "$(id)". A shell would act on at least part of it, so finding
// a file with exactly that name shows that the arguments reached the program untouched.
TEST(DesktopWorkspace, OpensAnEntryDetachedWithoutAShell)
{
    const QString marker = test::temporaryHome() + QStringLiteral("/opened;$(id)");
    const QString path = writeEntry(QStringLiteral("opener.desktop"),
                                    "Name=Opener\nExec=/usr/bin/touch \"" + marker.toUtf8() + "\" %U\n");
    DesktopWorkspace workspace;
    // The outer optional is empty until the callback has run. The inner one is empty on success
    // and holds the message on failure. A single optional could not tell "not yet" from "no
    // error".
    std::optional<std::optional<QString>> result;
    workspace.openApplication(path, [&](const std::optional<QString>& error) { result = error; });
    EXPECT_FALSE(result); // delivered later, on the main thread
    // Waits for both, because the callback reports the start of the program, while the file
    // appears when that separate process gets round to it.
    ASSERT_TRUE(eventually([&] { return result.has_value() && QFileInfo::exists(marker); }));
    EXPECT_EQ(*result, std::nullopt);
    // "%U" was removed rather than passed on.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("%U")));
}

// Two different failures take the same route to the caller: an entry file that does not exist, and
// a readable entry whose program is missing. Both have to reach the callback with a message that
// is not empty.
TEST(DesktopWorkspace, ReportsEntriesThatCannotBeOpened)
{
    DesktopWorkspace workspace;
    const QString missingProgram = writeEntry(QStringLiteral("gone.desktop"), "Name=Gone\nExec=/nonexistent/program\n");
    for (const QString& path : {applicationsHome() + QStringLiteral("/none.desktop"), missingProgram}) {
        std::optional<std::optional<QString>> result;
        workspace.openApplication(path, [&](const std::optional<QString>& error) { result = error; });
        ASSERT_TRUE(eventually([&] { return result.has_value(); }));
        ASSERT_TRUE(result->has_value()) << path.toStdString();
        EXPECT_FALSE((*result)->isEmpty());
    }
}

// "google-chrome-stable" maps to the same browser identifier as "google-chrome" does for a running
// process. Other entries are found by file name without the suffix, and an unknown identifier
// gives an empty result.
TEST(DesktopWorkspace, FindsAnInstalledApplicationByItsBundleIdentifier)
{
    const QString chrome = writeEntry(QStringLiteral("google-chrome-stable.desktop"), "Name=Google Chrome\nExec=/bin/true\n");
    const QString maps = writeEntry(QStringLiteral("org.example.Maps.desktop"), "Name=Maps\nExec=/bin/true\n");
    DesktopWorkspace workspace;
    EXPECT_EQ(workspace.applicationPath(QStringLiteral("com.google.Chrome")), std::optional<QString>(chrome));
    EXPECT_EQ(workspace.applicationPath(QStringLiteral("org.example.Maps")), std::optional<QString>(maps));
    EXPECT_EQ(workspace.applicationPath(QStringLiteral("com.example.None")), std::nullopt);
    // Failed EXPECT checks do not leave the test, so these removals are reached even when a lookup
    // above went wrong.
    QFile::remove(chrome);
    QFile::remove(maps);
}

TEST(DesktopWorkspace, OpensANewInstanceOfABundleWithoutAShell)
{
    // A bundle whose name and folder hold characters a shell would act on.
    const QString bundle = test::temporaryHome() + QStringLiteral("/Apps \u201Cnew\u201D;$(id)/Mivo.app");
    // The caller passes just the bundle folder; the program to run is found below it, at
    // Contents/MacOS.
    const QString program = bundle + QStringLiteral("/Contents/MacOS/Mivo");
    const QString marker = test::temporaryHome() + QStringLiteral("/new-instance-ran");
    writeFile(program, "#!/bin/sh\n/usr/bin/touch \"" + marker.toUtf8() + "\"\n");
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    DesktopWorkspace workspace;
    std::optional<std::optional<QString>> result;
    workspace.openNewInstance(bundle, [&](const std::optional<QString>& error) { result = error; });
    EXPECT_FALSE(result); // delivered later, on the main thread
    ASSERT_TRUE(eventually([&] { return result.has_value() && QFileInfo::exists(marker); }));
    EXPECT_EQ(*result, std::nullopt);

    // A bundle without its program.
    result.reset();
    workspace.openNewInstance(test::temporaryHome() + QStringLiteral("/Empty.app"),
                              [&](const std::optional<QString>& error) { result = error; });
    ASSERT_TRUE(eventually([&] { return result.has_value(); }));
    EXPECT_TRUE(result->has_value());
}

} // namespace mivo

namespace mivo {

namespace {

// Writes a shell script and makes it executable by its owner, so that a child process can be
// started from its path directly.
QString writeScript(const QString& name, const QByteArray& body)
{
    const QString path = writeFile(test::temporaryHome() + QStringLiteral("/bin/") + name, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

} // namespace

// Two entries name the same program, and the hidden one comes first by file name. Taking the first
// match would report the URL handler with the Accessory policy, so an entry shown in menus has to
// be preferred.
TEST(DesktopWorkspace, AHiddenSecondEntryOfTheSameProgramDoesNotHideTheApplication)
{
    const QString tool = writeScript(QStringLiteral("tool"), "/bin/sleep 30\n");
    // Sorts first, and is not shown in menus.
    writeEntry(QStringLiteral("a-tool-url-handler.desktop"),
               "Name=Tool URL Handler\nNoDisplay=true\nExec=" + tool.toUtf8() + " %u\n");
    const QString main = writeEntry(QStringLiteral("tool.desktop"), "Name=Tool\nExec=" + tool.toUtf8() + "\n");

    Child running(tool, {});
    DesktopWorkspace workspace;
    ASSERT_TRUE(eventually([&] { return workspace.runningApplication(running.pid()).has_value(); }));
    // Runs the same checks on the single lookup and on the full listing, so the two cannot
    // disagree about which entry wins.
    for (const auto& app : {workspace.runningApplication(running.pid()),
                            findPid(workspace.runningApplications(), running.pid())}) {
        ASSERT_TRUE(app);
        EXPECT_EQ(app->localizedName, QStringLiteral("Tool"));
        EXPECT_EQ(app->bundlePath, main);
        EXPECT_EQ(app->activationPolicy, ActivationPolicy::Regular);
    }
}

// Without arguments the script starts itself again as "helper", prints that process id and waits.
// Both processes match the entry by command, so what sets the helper apart is having the
// application as its parent, and that link is lost once the application dies.
TEST(DesktopWorkspace, AHelperThatOutlivesItsApplicationIsNotANewApplication)
{
    // The application starts a helper (the same program, as happens with browsers and editors)
    // and tells us its process id.
    const QString tool = writeScript(QStringLiteral("tool"),
                                     "if [ \"$1\" = helper ]; then /bin/sleep 30; exit; fi\n"
                                     "\"$0\" helper &\necho $!\nwait\n");
    writeEntry(QStringLiteral("tool.desktop"), "Name=Tool\nExec=" + tool.toUtf8() + "\n");

    QProcess application;
    // Its own process group, so that everything it started can be ended with it.
    application.setChildProcessModifier([] { ::setpgid(0, 0); });
    application.start(tool, {});
    ASSERT_TRUE(application.waitForStarted());
    // The child made itself leader of a new group, so its process id is also the group id.
    const qint32 group = qint32(application.processId());
    // The negative id signals the whole group. That still reaches the helper after the application
    // has gone, and it happens on an early return from a failed ASSERT too.
    const auto cleanup = qScopeGuard([&] {
        ::kill(-group, SIGKILL);
        application.waitForFinished();
    });
    ASSERT_TRUE(eventually([&] { return application.canReadLine(); }));
    const qint32 helper = application.readLine().trimmed().toInt();
    ASSERT_GT(helper, 0);

    DesktopWorkspace workspace;
    // This look takes place while the application is still the helper's parent. The same workspace
    // object is used again after the kill, when the process table no longer shows whose helper it
    // is.
    ASSERT_TRUE(eventually([&] {
        const auto apps = workspace.runningApplications();
        return findPid(apps, group) && !findPid(apps, helper);
    }));
    ASSERT_FALSE(workspace.runningApplication(helper));

    // The application is quit; its helper lives on, re-parented.
    ::kill(group, SIGKILL);
    // Waiting also collects the dead process, so its id does not linger in the process table as a
    // zombie during the next look.
    ASSERT_TRUE(application.waitForFinished());
    const auto apps = workspace.runningApplications();
    EXPECT_FALSE(findPid(apps, group));
    EXPECT_FALSE(findPid(apps, helper)) << "a helper that lived on was taken for a new launch";
    EXPECT_FALSE(workspace.runningApplication(helper));
    // Signal 0 delivers nothing and just checks that the process exists. Without this check, the
    // expectations above would also hold if the helper had died.
    EXPECT_EQ(::kill(helper, 0), 0) << "the helper is still running";
}

} // namespace mivo
