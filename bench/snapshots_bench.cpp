// Snapshot mode: the full run of 25 screens in light and dark (50 PNG files) into a temporary data
// folder, with a year of history and a block list of sites and applications. Goal: the whole run
// within 5 s on one core (run it under `taskset -c 0`).
//
// Also timed: building the 25 screens' models alone, and one run of a single light and dark pair
// (the toast), which is mostly the cost of starting a run.
#include "core/history.h"
#include "platform/clock.h"
#include "look/renderer.h"
#include "application/snapshots.h"

#include <QGuiApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace mivo {
namespace {

const QStringList sites{QStringLiteral("youtube.com"), QStringLiteral("reddit.com"), QStringLiteral("news.example"),
                        QStringLiteral("x.com"), QStringLiteral("instagram.com"), QStringLiteral("twitch.tv")};
const QStringList apps{QStringLiteral("Slack"), QStringLiteral("Mail"), QStringLiteral("Messages")};

// A year of finished sessions, two or three a day.
void writeYearOfHistory()
{
    QRandomGenerator random(2026);
    const QStringList names{"youtube.com", "reddit.com", "Mail", "news.example", "Slack", "x.com"};
    const QDate today = now().toLocalTime().date();
    for (QDate day = today.addDays(-365); day < today; day = day.addDays(1)) {
        for (int i = random.bounded(2, 4); i > 0; --i) {
            SessionRecord record;
            record.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            record.startedAt = QDateTime(day, QTime(8 + 3 * i, random.bounded(0, 60)), Qt::LocalTime);
            record.sites = sites;
            record.apps = apps;
            const int minutes = random.bounded(20, 120);
            record.minutes = minutes;
            record.activeSeconds = minutes * 60.0;
            QList<Temptation> tempted;
            for (int t = random.bounded(0, 4); t > 0; --t)
                tempted.append({record.startedAt.addSecs(60 * t), names[random.bounded(0, int(names.size()))]});
            record.temptations = tempted;
            record.activeByHour = QMap<QString, double>{
                {record.startedAt.toString(QStringLiteral("yyyy-MM-dd HH")), minutes * 60.0}};
            appendHistory(record, record.startedAt.addSecs(minutes * 60), QStringLiteral("key plugged back in"));
        }
    }
}

void BM_FullRun(benchmark::State& state)
{
    for (auto _ : state) {
        const std::optional<QString> folder = renderSnapshots(sites, apps, nullptr, std::nullopt);
        benchmark::DoNotOptimize(folder);
    }
    state.counters["images"] = double(QDir(snapshotsFolder()).entryList(QDir::Files).size());
}
BENCHMARK(BM_FullRun)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BuildScreens(benchmark::State& state)
{
    const QList<HistoryRow> rows = snapshotRows(nullptr);
    for (auto _ : state) {
        auto screens = snapshotScreens(sites, apps, rows);
        benchmark::DoNotOptimize(screens);
    }
}
BENCHMARK(BM_BuildScreens)->Unit(benchmark::kMillisecond);

void BM_OneScreen(benchmark::State& state)
{
    for (auto _ : state) {
        const std::optional<QString> folder = renderSnapshots(sites, apps, nullptr, QStringLiteral("toast"));
        benchmark::DoNotOptimize(folder);
    }
}
BENCHMARK(BM_OneScreen)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace mivo

int main(int argc, char** argv)
{
    // A temporary home and data folder, and no display.
    QTemporaryDir home;
    if (!home.isValid())
        return EXIT_FAILURE;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("LC_ALL", "en_US.UTF-8");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    mivo::useSoftwareRendering();
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("dorvanest"));
    QCoreApplication::setApplicationName(QStringLiteral("Mivo"));
    mivo::writeYearOfHistory();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return EXIT_FAILURE;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return EXIT_SUCCESS;
}
