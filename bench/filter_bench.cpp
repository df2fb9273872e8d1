// Verdicts per second of the filter's flow decision, for block lists of several sizes, and with
// several threads deciding while the configuration is being replaced.
#include "filter/filterdataprovider.h"

#include <QJsonArray>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

using namespace mivo::filter;

// The provider's clock is a lambda returning this constant, so an endsAt of now + 3600 stays an
// hour ahead however long a run lasts.
constexpr double now = 1'780'000'000.0;

// The generation is part of each name, so lists of different generations share no domain:
// site5-0.example against site5-1.example.
ProviderConfiguration configuration(int domains, int generation = 0)
{
    QJsonArray list;
    for (int i = 0; i < domains; ++i)
        list.append(QStringLiteral("site%1-%2.example").arg(i).arg(generation));
    return ProviderConfiguration{QJsonObject{{QStringLiteral("active"), true},
                                             {QStringLiteral("endsAt"), now + 3600},
                                             {QStringLiteral("domains"), list},
                                             {QStringLiteral("sessionID"), QStringLiteral("B")}}};
}

// Most flows go to hosts that are not listed; a few are dropped.
std::vector<FilterFlow> flows()
{
    std::vector<FilterFlow> result;
    for (int i = 0; i < 64; ++i) {
        FilterFlow flow;
        // True for i = 0, 16, 32 and 48, so 4 of the 64 flows name a subdomain of site5-0.example.
        // That entry exists only in generation 0 with at least six domains, which the smallest
        // size, 10, satisfies.
        flow.remoteHostname = i % 16 == 0 ? QStringLiteral("cdn.www.site5-0.example")
                                          : QStringLiteral("api%1.static.service.net").arg(i);
        flow.remoteEndpoint = FilterEndpoint{QStringLiteral("198.51.100.4"), QStringLiteral("443")};
        flow.sourceAppAuditToken = auditTokenForPID(1000 + i);
        result.push_back(flow);
    }
    return result;
}

void quiet()
{
    QLoggingCategory::setFilterRules(QStringLiteral("com.dorvanest.mivo.filter.info=false"));
}

void BM_Verdicts(benchmark::State& state)
{
    quiet();
    FilterDataProvider provider([] { return now; });
    provider.applyConfiguration(configuration(int(state.range(0))));
    // Built before the timed loop, so string formatting stays out of the measurement.
    const auto all = flows();
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(provider.handleNewFlow(all[i++ % all.size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Verdicts)->Arg(10)->Arg(1000)->Arg(10000);

// The list walk the index replaces, for comparison.
void BM_LinearMatch(benchmark::State& state)
{
    QStringList domains;
    for (int i = 0; i < state.range(0); ++i)
        domains.append(QStringLiteral("site%1-0.example").arg(i));
    // Matches no entry, so a hit cannot cut the walk short.
    const QString host = QStringLiteral("api7.static.service.net");
    for (auto _ : state)
        benchmark::DoNotOptimize(FilterDataProvider::domainMatches(host, domains));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinearMatch)->Arg(10)->Arg(1000)->Arg(10000);

// Threads decide flows while a writer replaces the configuration (1,000 domains) continuously.
void BM_VerdictsWhileReconfiguring(benchmark::State& state)
{
    quiet();
    // The benchmark library calls this function once in each thread, so what they share must be
    // static. Thread 0 fills it in before the loop, whose start holds every thread until all have
    // arrived.
    static FilterDataProvider* provider = nullptr;
    static std::atomic<bool> stop{false};
    static std::thread writer;
    if (state.thread_index() == 0) {
        provider = new FilterDataProvider([] { return now; });
        provider->applyConfiguration(configuration(1000));
        // The statics outlive a run, and the previous one left this true.
        stop = false;
        writer = std::thread([] {
            int generation = 0;
            // Both are built once, so the writer spends its loop replacing configurations, not
            // building them. Odd passes apply a, even ones b, under which site5-0.example is not
            // listed.
            const ProviderConfiguration a = configuration(1000, 0), b = configuration(1000, 1);
            while (!stop)
                provider->applyConfiguration(++generation % 2 ? a : b);
        });
    }
    const auto all = flows();
    // Staggers the threads: thread 3 begins at flow 3.
    size_t i = size_t(state.thread_index());
    for (auto _ : state)
        benchmark::DoNotOptimize(provider->handleNewFlow(all[i++ % all.size()]));
    state.SetItemsProcessed(state.iterations());
    // The loop's end also waits for all threads, so none is still deciding here. The writer must
    // be stopped and joined before the delete, because it uses the provider until it exits.
    if (state.thread_index() == 0) {
        stop = true;
        writer.join();
        delete provider;
        provider = nullptr;
    }
}
// Wall-clock time makes waiting between threads count in the rate.
BENCHMARK(BM_VerdictsWhileReconfiguring)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

} // namespace
