// The built Mivo program and the filter at launch, as a user meets them without systemd:
//  - a session opened with a URL over a filter configuration already on disk blocks for its
//    whole length (the launch's reset of that configuration never comes after it);
//  - a configuration on disk with no filter program to run says so in status.json, never "on";
//  - run by root, relaunched at once after a kill -9 or a SIGTERM (its filter program, which ends
//    with it, still ending), Mivo runs its session with a filter program of its own that answers
//    that it filters, and a filter program killed during the session comes back.
#include "launchfilterfixture.h"

#include <gtest/gtest.h>

#include <csignal>

namespace mivo::test {
namespace {

// The desktop opens a link with a Mivo that is not running yet, over the configuration that an
// earlier run left: the test session it asks for blocks, and the launch's reset of the left
// configuration does not switch it off afterwards.
TEST_F(LaunchFilter, ASessionOpenedWithAURLOverAStoredConfigurationBlocks)
{
    storeInactiveConfiguration();
    QProcess& copy = start({QStringLiteral("mivo://test?minutes=1&sites=example.com")}, environment());
    const auto blocking = [&] {
        const QJsonObject vendor = storedVendor();
        return vendor.value(QStringLiteral("active")).toBool()
               && vendor.value(QStringLiteral("domains")).toArray().contains(QStringLiteral("example.com"));
    };
    ASSERT_TRUE(waitUntil(blocking)) << appLog().toStdString();
    // Everything the launch asked of the store has been answered once the activation (which has
    // no program to start here) has failed; the session still blocks.
    ASSERT_TRUE(waitUntil([&] { return appLog().contains(QStringLiteral("filter: request failed")); }))
        << appLog().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !blocking(); }, 1000) == false) << appLog().toStdString();
    EXPECT_FALSE(appLog().contains(QStringLiteral("filter: configured active=false"))) << appLog().toStdString();
    EXPECT_EQ(copy.state(), QProcess::Running);
}

// No filter program can run: status.json never says "on", and says what is wrong once the
// activation has failed.
TEST_F(LaunchFilter, WithoutAFilterProgramStatusSaysSoInsteadOfOn)
{
    storeInactiveConfiguration();
    start({QStringLiteral("mivo://test?minutes=1&sites=example.com")}, environment());
    QStringList seen;
    ASSERT_TRUE(waitUntil([&] {
        const QString state = filterState();
        if (!state.isEmpty() && (seen.isEmpty() || seen.last() != state))
            seen.append(state);
        return state.startsWith(QStringLiteral("error: "));
    })) << seen.join(u'|').toStdString() << "\n" << appLog().toStdString();
    EXPECT_FALSE(seen.contains(QStringLiteral("on"))) << seen.join(u'|').toStdString();
}

// Run by root without systemd, Mivo starts the filter program itself, and the program ends with
// it. A copy started again at once after the last one was killed (kill -9) or ended (SIGTERM)
// meets that copy's program still ending: it waits for it and runs the session with a program of
// its own that filters, round after round. A program that ends during the session (killed, or
// killed just before the copy itself is) comes back.
TEST_F(LaunchFilter, ARelaunchAtOnceRunsTheSessionWithAFilterOfItsOwnAndAFilterThatEndsComesBack)
{
    TestNetwork network;
    if (const std::optional<std::string> why = network.enter())
        GTEST_SKIP() << *why;
    if (!QFileInfo::exists(filterProgram))
        GTEST_SKIP() << "the filter program is not built";
    storeInactiveConfiguration();
    // A keyed session that resumes at every launch: its filter has its rules installed, so that
    // it takes a while to end.
    storeKeyedSession();

    const QProcessEnvironment env = environment(filterProgram);
    QElapsedTimer took;
    took.start();
    QProcess* copy = &start({}, env);
    constexpr int rounds = 12;  // three of each kind
    for (int round = 0; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::optional<pid_t> filter;
        ASSERT_TRUE(waitUntil([&] { return bool(filter = filteringChildOf(*copy)); }, 30000)) << output();
        EXPECT_TRUE(storedVendor().value(QStringLiteral("active")).toBool()) << round;
        if (round == rounds)
            break;
        // The program is held while the copy is killed: the next copy asks it whether it
        // filters while it is still ending.
        const bool held = round % 4 == 3;
        if (held)
            ::kill(*filter, SIGSTOP);
        switch (round % 4) {
        case 0:
        case 3:
            copy->kill();
            break;
        case 1:
            copy->terminate();
            break;
        case 2:
            // The program ends, and the copy is killed before it could start it again.
            ::kill(*filter, SIGKILL);
            copy->kill();
            break;
        }
        ASSERT_TRUE(copy->waitForFinished(20000));
        copy = &start({}, env);
        if (held) {
            const bool asked = waitUntil([&] { return waitingConnections(*filter) > 0; }, 30000);
            ::kill(*filter, SIGCONT);
            ASSERT_TRUE(asked) << output();
        }
    }

    // During the session: the program killed, or ended, comes back, and the app log says so (as
    // the watch's restart, or, when it ended before the activation that started it had finished,
    // as that activation's new start).
    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal == SIGKILL ? "killed" : "ended");
        const std::optional<pid_t> before = filteringChildOf(*copy);
        ASSERT_TRUE(before);
        const qsizetype mark = appLog().size();
        ::kill(*before, signal);
        std::optional<pid_t> after;
        ASSERT_TRUE(waitUntil([&] { return (after = filteringChildOf(*copy)) && *after != *before; }, 30000))
            << output();
        const auto logged = [&](const QString& ended, const QString& back) {
            const QString log = appLog().mid(mark);
            const qsizetype at = log.indexOf(ended);
            return at >= 0 && log.indexOf(back, at) > at;
        };
        EXPECT_TRUE(waitUntil([&] {
            return logged(QStringLiteral("filter: the filter program (process %1) ended; starting it again in ").arg(*before),
                          QStringLiteral("filter: the filter program runs again"))
                   || logged(QStringLiteral("filter: the filter program on %1 ended without answering; starting over")
                                 .arg(socketPath),
                             QStringLiteral("filter: activation finished (0)"));
        }, 30000)) << appLog().toStdString() << output();
    }
    // And status.json says so.
    EXPECT_TRUE(waitUntil([&] { return filterState() == QStringLiteral("on"); }, 30000)) << filterState().toStdString();
    EXPECT_LT(took.elapsed(), 240000);
}

} // namespace
} // namespace mivo::test
