// The cost of one look at the running applications: the /proc scan matched against a few hundred
// desktop entries. The browser guard asks once a second while Chrome is guarded, the launch watch
// once a second and the app blocker's sweep every 5 seconds, all on the main thread.
#include "platform/linux/desktopworkspace.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// A temporary data home and data folders holding `count` desktop entries, of which a few match
// children started here; the rest name programs found on the PATH, absolute programs and programs
// that do not exist, as a real system's entries do.
class Layout {
public:
    explicit Layout(int count)
    {
        const QString root = folder_.path();
        qputenv("XDG_DATA_HOME", (root + QStringLiteral("/home")).toLocal8Bit());
        qputenv("XDG_DATA_DIRS", (root + QStringLiteral("/local:") + root + QStringLiteral("/usr")).toLocal8Bit());
        const QStringList folders{root + QStringLiteral("/home/applications"),
                                  root + QStringLiteral("/local/applications"),
                                  root + QStringLiteral("/usr/applications"),
                                  root + QStringLiteral("/usr/applications/vendor")};
        for (const QString& f : folders)
            QDir().mkpath(f);
        const QStringList programs{QStringLiteral("/usr/bin/env LANG=C /bin/sleep"), QStringLiteral("cat"),
                                   QStringLiteral("/usr/bin/true"), QStringLiteral("ls"),
                                   QStringLiteral("/opt/missing/app"), QStringLiteral("no-such-program")};
        for (int i = 0; i < count; ++i) {
            const QString folder = i < 4 ? folders[0] : folders[1 + i % 3];
            const QString program = i < 4 ? QStringLiteral("/bin/sleep") : programs[i % programs.size()];
            QFile file(folder + QStringLiteral("/app%1.desktop").arg(i, 4, 10, QLatin1Char('0')));
            if (!file.open(QIODevice::WriteOnly))
                std::abort();
            file.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=App %1\nName[de]=Anw %1\n"
                                      "Comment=An application of the benchmark\nExec=%2 %U\nIcon=app%1\n"
                                      "Categories=Utility;\n\n[Desktop Action New]\nName=New\nExec=%2 --new\n")
                           .arg(i)
                           .arg(program)
                           .toUtf8());
        }
        for (int i = 0; i < 8; ++i) {
            auto child = std::make_unique<QProcess>();
            child->start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
            child->waitForStarted();
            children_.push_back(std::move(child));
        }
    }
    ~Layout()
    {
        for (auto& child : children_) {
            child->kill();
            child->waitForFinished();
        }
    }

private:
    QTemporaryDir folder_;
    std::vector<std::unique_ptr<QProcess>> children_;
};

void BM_RunningApplications(benchmark::State& state)
{
    Layout layout(int(state.range(0)));
    mivo::DesktopWorkspace workspace;
    std::size_t found = workspace.runningApplications().size();
    if (found < 8)
        state.SkipWithError("the children were not found");
    for (auto _ : state)
        benchmark::DoNotOptimize(found = workspace.runningApplications().size());
    state.counters["apps"] = double(found);
}
BENCHMARK(BM_RunningApplications)->Arg(50)->Arg(300)->Unit(benchmark::kMillisecond);

// One process looked up by identifier, as the app blocker does for each process it asked to quit.
void BM_RunningApplicationByPid(benchmark::State& state)
{
    Layout layout(int(state.range(0)));
    mivo::DesktopWorkspace workspace;
    const auto apps = workspace.runningApplications();
    if (apps.empty()) {
        state.SkipWithError("no application found");
        return;
    }
    const qint32 pid = apps.front().processIdentifier;
    for (auto _ : state)
        benchmark::DoNotOptimize(workspace.runningApplication(pid));
}
BENCHMARK(BM_RunningApplicationByPid)->Arg(300)->Unit(benchmark::kMicrosecond);

} // namespace
