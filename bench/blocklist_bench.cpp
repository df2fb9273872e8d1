// The cost of the block-list model's application list, built on the main thread each time the
// main window opens: every desktop entry of the applications folders read (cold) or taken from
// the workspace's cache (warm), the running applications looked up, names sorted.
#include "mainwindow/blocklistmodel.h"
#include "platform/linux/desktopworkspace.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sys/time.h>

namespace {

// Temporary applications folders holding `count` desktop entries of the kinds a real system has:
// most shown in menus, some helpers hidden from them, localized names and actions. Each entry has
// a program of its own, as on a real system: found on the PATH (a folder of the benchmark's own
// ahead of the system's), named by its absolute path, a script, or missing.
class Layout {
public:
    explicit Layout(int count)
    {
        const QString root = folder_.path();
        const QString bin = root + QStringLiteral("/bin");
        qputenv("XDG_DATA_HOME", (root + QStringLiteral("/home")).toLocal8Bit());
        qputenv("XDG_DATA_DIRS", (root + QStringLiteral("/local:") + root + QStringLiteral("/usr")).toLocal8Bit());
        qputenv("PATH", (bin + QStringLiteral(":/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin")).toLocal8Bit());
        const QStringList folders{root + QStringLiteral("/home/applications"),
                                  root + QStringLiteral("/local/applications"),
                                  root + QStringLiteral("/usr/applications"),
                                  root + QStringLiteral("/usr/applications/vendor")};
        for (const QString& f : folders + QStringList{bin})
            QDir().mkpath(f);
        for (int i = 0; i < count; ++i) {
            const QString program = QStringLiteral("app%1").arg(i, 4, 10, QLatin1Char('0'));
            QString exec;
            switch (i % 10) {
            case 0: exec = QStringLiteral("/usr/bin/env LANG=C ") + program; break;
            case 1: exec = bin + QLatin1Char('/') + program + QStringLiteral(" --single"); break;
            case 2: exec = QStringLiteral("/opt/missing/") + program; break;
            case 3: exec = QStringLiteral("no-such-") + program; break;
            default: exec = program;
            }
            if (i % 10 != 2 && i % 10 != 3) {
                QFile file(bin + QLatin1Char('/') + program);
                if (!file.open(QIODevice::WriteOnly))
                    std::abort();
                file.write(i % 10 == 4 ? QByteArray("#!/bin/sh\nexec true\n") : QByteArray("\x7f" "ELF", 4) + QByteArray(60, '\0'));
                file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            }
            QFile file(folders[i % folders.size()] + QStringLiteral("/org.example.App%1.desktop").arg(i, 4, 10, QLatin1Char('0')));
            if (!file.open(QIODevice::WriteOnly))
                std::abort();
            const QString hidden = i % 10 == 9 ? QStringLiteral("NoDisplay=true\n") : QString();
            file.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Application %1\nName[de]=Anwendung %1\n"
                                      "Name[fr]=Application %1\nGenericName=Tool\nComment=An application of the "
                                      "benchmark, with a comment of ordinary length\nExec=%2 %U\nIcon=app%1\n"
                                      "Categories=Utility;Development;\nKeywords=one;two;three;\n%3\n"
                                      "[Desktop Action New]\nName=New Window\nExec=%2 --new\n")
                           .arg(i)
                           .arg(exec, hidden)
                           .toUtf8());
        }
        // Folders changed a while ago, as on a real system: the workspace trusts their change
        // times and keeps what it read.
        const struct timeval past[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
        for (const QString& f : folders + QStringList{root + QStringLiteral("/home"), root + QStringLiteral("/local"),
                                                      root + QStringLiteral("/usr")})
            ::utimes(QFile::encodeName(f).constData(), past);
    }
    ~Layout() { qputenv("PATH", path_); }

private:
    QByteArray path_ = qgetenv("PATH");
    QTemporaryDir folder_;
};

const QStringList savedApps{QStringLiteral("org.example.App0003"), QStringLiteral("Slack"), QStringLiteral("Finder")};

// A new workspace each time: every entry is read and parsed.
void BM_AppListCold(benchmark::State& state)
{
    Layout layout(int(state.range(0)));
    std::size_t listed = 0;
    for (auto _ : state) {
        mivo::DesktopWorkspace workspace;
        mivo::BlockListModel model({}, savedApps, false, workspace);
        listed = model.allApps().size();
        benchmark::DoNotOptimize(listed);
    }
    state.counters["apps"] = double(listed);
}
BENCHMARK(BM_AppListCold)->Arg(500)->Unit(benchmark::kMillisecond);

// The process-wide workspace has read the entries before (the app blocker, an earlier window).
void BM_AppListWarm(benchmark::State& state)
{
    Layout layout(int(state.range(0)));
    mivo::DesktopWorkspace workspace;
    workspace.installedApplications();
    std::size_t listed = 0;
    for (auto _ : state) {
        mivo::BlockListModel model({}, savedApps, false, workspace);
        listed = model.allApps().size();
        benchmark::DoNotOptimize(listed);
    }
    state.counters["apps"] = double(listed);
}
BENCHMARK(BM_AppListWarm)->Arg(500)->Unit(benchmark::kMillisecond);

// The list the view reads after each keystroke in the search field or each selection.
void BM_VisibleApps(benchmark::State& state)
{
    Layout layout(int(state.range(0)));
    mivo::DesktopWorkspace workspace;
    mivo::BlockListModel model({}, savedApps, false, workspace);
    model.setSearch(QStringLiteral("app"));
    for (auto _ : state)
        benchmark::DoNotOptimize(model.visibleAppItems());
}
BENCHMARK(BM_VisibleApps)->Arg(500)->Unit(benchmark::kMillisecond);

} // namespace
