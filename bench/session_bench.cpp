// The main thread's cost of a burst of blocked attempts in a running session: 500 temptations
// within one second, then the tick that follows them, in a session that lists none yet and in one
// near the end of its list (4,500 of 5,000). The real session controller runs on the test doubles
// of the platform, its clock and timers settable, its data folder in a temporary home.
#include "core/localfiles.h"
#include "core/records.h"
#include "core/sessioncontroller.h"

#include "support/fakefiltermanager.h"
#include "support/fakeidlesource.h"
#include "support/fakesystemextensionmanager.h"
#include "support/faketime.h"
#include "support/fakeusbdevicewatcher.h"
#include "support/fakeworkspace.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using namespace mivo;

constexpr int kBurst = 500;

// A running keyed session that lists `listed` temptations already.
SessionRecord runningSession(qsizetype listed)
{
    SessionRecord record;
    record.id = QStringLiteral("5A1E55ED-0000-4000-8000-00000000BE7C");
    record.startedAt = now().addSecs(-3600);
    record.endsAt = now().addDays(300);
    record.minutes = 525600;
    record.sites = record.domains = {QStringLiteral("news.example")};
    record.apps = {QStringLiteral("Slack")};
    record.quitApps = {};
    record.test = false;
    record.activeSeconds = 3600;
    record.temptations = QList<Temptation>{};
    record.activeByHour = QMap<QString, double>{};
    for (qsizetype i = 0; i < listed; ++i)
        record.addTemptation(Temptation{record.startedAt.addSecs(i % 3600), QStringLiteral("news.example")});
    return record;
}

void BM_TemptationBurst(benchmark::State& state)
{
    test::FakeTime time;
    test::FakeIdleSource idle;
    test::FakeUsbDeviceWatcher usb;
    test::FakeWorkspace workspace;
    test::FakeFilterManager filterManager;
    test::FakeSystemExtensionManager extensions;
    SessionControllerLayers layers;
    layers.idle = &idle;
    layers.usb = &usb;
    layers.workspace = &workspace;
    layers.filterManager = &filterManager;
    layers.extensions = &extensions;
    const SessionRecord saved = runningSession(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        saveCurrentSession(saved);
        auto controller = std::make_unique<SessionController>(layers);
        controller->begin();
        QCoreApplication::processEvents();
        state.ResumeTiming();

        for (int i = 0; i < kBurst; ++i) {
            time.advance(std::chrono::milliseconds(1));
            controller->apps().onTemptation(i % 3 == 0 ? QStringLiteral("Slack") : QStringLiteral("news.example"));
        }
        time.advance(std::chrono::milliseconds(1000 - kBurst));

        state.PauseTiming();
        controller.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_TemptationBurst)->Arg(0)->Arg(4500)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    test::setUpTemporaryHome();
    int status = 0;
    {
        QCoreApplication app(argc, argv);
        // The log file keeps every line; they are not echoed here.
        QLoggingCategory::setFilterRules(QStringLiteral("com.dorvanest.*=false"));
        test::resetTemporaryHome();
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    test::tearDownTemporaryHome();
    return status;
}
