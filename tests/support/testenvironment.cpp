#include "testenvironment.h"

#include "childprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace mivo {
// The app log's flush, when the test program links the app log at all (a weak reference pulls
// nothing in): lines still queued from one test must not land in the next test's folder.
void flushAppLog() __attribute__((weak));
} // namespace mivo

namespace mivo::test {

namespace {
QString home;

void makeFolders()
{
    const auto make = [](const QString& path) { QDir().mkpath(path); };
    make(home);
    make(home + QStringLiteral("/.local/share"));
    make(home + QStringLiteral("/.config"));
    make(home + QStringLiteral("/.cache"));
    make(home + QStringLiteral("/.local/state"));
    make(home + QStringLiteral("/runtime"));
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    make(home + QStringLiteral("/xdg-data-dirs"));
}

// Stands in for the filter program wherever the application would start it: it starts nothing
// and ends at once, so an activation fails instead of running the real program detached, in the
// host's own network namespace (and, run by root, with the kernel source installing queue rules
// on the machine). Tests that need the real program run it themselves, in a namespace they made.
QString filterProgramDouble()
{
    return home + QStringLiteral("/bin/com.dorvanest.mivo.filter");
}

void writeFilterProgramDouble()
{
    QDir().mkpath(home + QStringLiteral("/bin"));
    QFile file(filterProgramDouble());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write("#!/bin/sh\n# The filter program's double of the tests: starts nothing.\nexit 0\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The filter's configuration and socket stay in the temporary home as well: run as root, the
// program's defaults are the system's own folders, which a test must never write to. The filter
// program the application would start is the double (also for the programs a test starts).
void setFilterLocations()
{
    qputenv("MIVO_NETEXT_DIR", QFile::encodeName(home + QStringLiteral("/.local/state/mivo/netext")));
    qputenv("MIVO_FILTER_SOCKET", QFile::encodeName(home + QStringLiteral("/runtime/mivo-filter.sock")));
    writeFilterProgramDouble();
    qputenv("MIVO_FILTER_PROGRAM", QFile::encodeName(filterProgramDouble()));
}

class FreshHomePerTest final : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { resetTemporaryHome(); }
};
} // namespace

void setUpTemporaryHome()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mivo-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        std::abort();
    home = QString::fromStdString(pattern);
    makeFolders();
    const auto set = [](const char* name, const QString& path) {
        qputenv(name, QFile::encodeName(path));
    };
    set("HOME", home);
    set("XDG_DATA_HOME", home + QStringLiteral("/.local/share"));
    set("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
    set("XDG_CACHE_HOME", home + QStringLiteral("/.cache"));
    set("XDG_STATE_HOME", home + QStringLiteral("/.local/state"));
    set("XDG_RUNTIME_DIR", home + QStringLiteral("/runtime"));
    // Desktop entries and icons come only from folders a test lays out itself.
    set("XDG_DATA_DIRS", home + QStringLiteral("/xdg-data-dirs"));
    setFilterLocations();
}

void resetTemporaryHome()
{
    if (home.isEmpty())
        return;
    if (mivo::flushAppLog)
        mivo::flushAppLog();
    QDir(home).removeRecursively();
    makeFolders();
    setFilterLocations();
    // The data folder is created once per process, on its first use, so it is laid out again for
    // every test; a child run (see runTestInChild) is left to try the first use itself.
    if (!isTestChild())
        QDir().mkpath(home + QStringLiteral("/.local/share/Mivo"));
}

void startEachTestWithAnEmptyHome()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshHomePerTest);
}

void tearDownTemporaryHome()
{
    if (!home.isEmpty())
        QDir(home).removeRecursively();
}

QString temporaryHome()
{
    return home;
}

ChildRun runTestInChild(const QString& testName, const QMap<QString, QString>& environment)
{
    QProcess child;
    QProcessEnvironment childEnvironment = QProcessEnvironment::systemEnvironment();
    childEnvironment.insert(QStringLiteral("MIVO_TEST_CHILD"), QStringLiteral("1"));
    for (auto it = environment.begin(); it != environment.end(); ++it)
        childEnvironment.insert(it.key(), it.value());
    child.setProcessEnvironment(childEnvironment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    test::endWithTestProcess(child);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=") + testName});
    ChildRun run;
    run.finished = child.waitForFinished(120000) && child.exitStatus() == QProcess::NormalExit;
    if (!run.finished)
        child.kill();
    run.exitCode = child.exitCode();
    run.output = child.readAll();
    return run;
}

bool isTestChild()
{
    return !qEnvironmentVariableIsEmpty("MIVO_TEST_CHILD");
}

} // namespace mivo::test

// Sanitizer defaults for every test program (used only in the sanitizer build). Leak checking
// stays on for our own code; Qt Quick, QML and the font and GUI stacks keep caches alive until
// exit by design, which is not a leak worth reporting.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options()
{
    return "detect_leaks=1";
}

extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libQt6Quick\n"
           "leak:libQt6Qml\n"
           "leak:libQt6Gui\n"
           "leak:libQt6DBus\n"
           "leak:libfontconfig\n"
           "leak:libfreetype\n";
}
