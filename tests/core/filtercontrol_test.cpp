/*
 * Drives a FilterControl through activation, configuration writes and status refreshes, with fakes
 * in place of the filter store, the system extension service and the clock. A test calls the
 * control, then plays the system's part: it answers a request with finish, fail or needApproval,
 * or prepares load and save failures beforehand. Work that the control queues runs in settle(),
 * and retries run when the fake time is advanced, so both must happen before their results are
 * checked. What is checked is the state text, the stored configuration, the number of requests,
 * loads and saves, and the app log.
 */
#include "support/applogfile.h"
#include "support/fakefiltermanager.h"
#include "support/fakesystemextensionmanager.h"
#include "support/faketime.h"

#include "core/applog.h"
#include "core/filtercontrol.h"
#include "platform/datadirectory.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace mivo {

namespace {

using test::FakeFilterManager;
using test::FakeSystemExtensionManager;
using ::testing::ElementsAre;

// Runs everything queued on the main thread, including work queued by that work.
void settle()
{
    // The count is fixed so that the loop ends even if something keeps queueing work. It has to
    // stay larger than the number of hops a write takes, or checks would run in the middle of one.
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
}

FilterProviderConfiguration configurationWith(QJsonObject vendor)
{
    FilterProviderConfiguration configuration;
    configuration.filterSockets = true;
    configuration.vendorConfiguration = std::move(vendor);
    return configuration;
}

// The dictionary that stands for no session, as the control writes it for apply(false,
// std::nullopt, {}, QString()): no end becomes 0.0, and the list and the session ID are present
// but empty. Tests compare it with ==, so a missing or an additional key fails them.
QJsonObject inactiveVendor()
{
    return QJsonObject{{QStringLiteral("active"), false},
                       {QStringLiteral("endsAt"), 0.0},
                       {QStringLiteral("domains"), QJsonArray()},
                       {QStringLiteral("sessionID"), QString()}};
}

// Gives each test a fresh control on fresh fakes and records what its callbacks report. Some tests
// build a second control, called subject, on the same fakes, because they need to destroy it or to
// give it a different store.
class FilterControlTest : public ::testing::Test {
protected:
    FilterControlTest()
    {
        control.onStatus = [this](const QString& text) { statuses.append(text); };
        control.onActivated = [this] { ++activatedCalls; };
        control.onNeedsApproval = [this] { ++approvalCalls; };
    }

    // A session asks for the filter, and activation and its four quick retries fail: what is tried
    // next is the session's own try, every 30 s.
    void startASessionWhoseFirstTriesFail()
    {
    ASSERT_EQ(applyAndWait(true, QDateTime::currentDateTimeUtc().addDays(1), {QStringLiteral("a.com")},
                           QStringLiteral("S")),
              std::nullopt);
    // The session is applied before activation starts, so that the control already knows of a need
    // for the filter when the failures arrive.
    control.activate();
    for (const int delay : {5, 10, 15, 20}) {
        ASSERT_TRUE(extensions.fail(1));
        time.advanceSeconds(delay);
    }
    // The first request and its four retries. The fifth is still unanswered here, so the caller
    // decides how it ends. The ASSERTs leave only this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(extensions.requests.size(), 5);
    }

    // Calls apply, runs the queued work and returns the error that the completion received, or
    // nothing after a successful write. It covers the first try only: retries of a failed write
    // need the time to be advanced by the test.
    std::optional<PlatformError> applyAndWait(bool active, std::optional<QDateTime> endsAt,
                                              QStringList domains, QString sessionID)
    {
        int calls = 0;
        std::optional<PlatformError> result;
        control.apply(active, endsAt, domains, sessionID, true,
                      [&](const std::optional<PlatformError>& error) {
                          ++calls;
                          result = error;
                          // Read inside the completion, so that a test can tell the state at that
                          // moment from the state after the refresh that follows.
                          stateAtCompletion = control.stateText();
                      });
        settle();
        // The completion must have run exactly once by now, as it refers to locals of this
        // function. EXPECT is used because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(calls, 1);
        return result;
    }

    // Members are built in this order and destroyed in reverse: the fake time is in place before
    // the control exists, and the control goes before the fakes it points to.
    test::FakeTime time;
    FakeFilterManager manager;
    FakeSystemExtensionManager extensions;
    FilterControl control{&manager, &extensions};
    QStringList statuses;
    QString stateAtCompletion;
    int activatedCalls = 0;
    int approvalCalls = 0;
};

} // namespace

TEST_F(FilterControlTest, StartsCheckingAndTheFirstRefreshSetsTheStateFromTheLoadedManager)
{
    struct Case {
        bool configured;
        bool enabled;
        std::optional<PlatformError> loadError;
        QString expected;
    };
    // The last case is configured and enabled, so it would read "on" without its load error: the
    // error takes precedence over what is stored.
    const Case cases[] = {
        {false, false, std::nullopt, QStringLiteral("not set up")},
        {true, true, std::nullopt, QStringLiteral("on")},
        {true, false, std::nullopt, QStringLiteral("off")},
        {true, true, FakeFilterManager::error(QStringLiteral("no access")), QStringLiteral("error: no access")},
    };
    for (const Case& c : cases) {
        FakeFilterManager fresh;
        if (c.configured)
            fresh.stored.providerConfiguration = configurationWith(inactiveVendor());
        fresh.stored.enabled = c.enabled;
        if (c.loadError)
            fresh.loadFailures.push_back(*c.loadError);
        FilterControl subject(&fresh, &extensions);
        QStringList seen;
        subject.onStatus = [&](const QString& text) { seen.append(text); };
        EXPECT_EQ(subject.stateText(), QStringLiteral("checking"));
        fresh.loadFromPreferences([&](const std::optional<PlatformError>& error) { subject.refreshStatus(error); });
        // The refresh hops to the main queue: nothing changes inside the load's completion.
        QCoreApplication::processEvents();
        settle();
        EXPECT_EQ(subject.stateText(), c.expected);
        // Exactly one report for each refresh, with the final text; "checking" is the initial
        // state and is not reported.
        EXPECT_THAT(seen, ElementsAre(c.expected));
    }
}

TEST_F(FilterControlTest, ActivateSubmitsARequestForTheExtensionIdentifierAndLogsIt)
{
    // The identifier is a setting outside the fixture, so it is put back right after the call.
    // That the request still carries the other identifier shows that it is taken while activate
    // runs.
    setFilterExtensionIdentifier(QStringLiteral("com.example.other.filter"));
    control.activate();
    setFilterExtensionIdentifier(QStringLiteral("com.dorvanest.mivo.filter"));
    EXPECT_THAT(extensions.requests, ElementsAre(QStringLiteral("com.example.other.filter")));
    EXPECT_THAT(test::appLogMessages(), ElementsAre(QStringLiteral("filter: activation requested")));
}

TEST_F(FilterControlTest, ApprovalAndFailuresAreReportedButLeaveTheStateText)
{
    control.activate();
    // Starts as Cancel, so that Replace can only have come from the control's answer.
    ReplacementAction answer = ReplacementAction::Cancel;
    ASSERT_TRUE(extensions.offerReplacement(QStringLiteral("1.0"), QStringLiteral("1.1"), &answer));
    EXPECT_EQ(answer, ReplacementAction::Replace);
    ASSERT_TRUE(extensions.needApproval());
    ASSERT_TRUE(extensions.fail(2, QStringLiteral("OSSystemExtensionErrorDomain"), QStringLiteral("missing entitlement")));
    // The messages went to onStatus alone. No load has been made yet, so the state text is still
    // the initial one.
    EXPECT_EQ(control.stateText(), QStringLiteral("checking"));
    EXPECT_EQ(approvalCalls, 1);
    EXPECT_THAT(statuses, ElementsAre(FilterControl::approvalText(), QStringLiteral("filter error 2")));
    EXPECT_EQ(statuses.first(),
              QStringLiteral("approve Mivo in System Settings → General → Login Items & Extensions"));
    EXPECT_THAT(test::appLogMessages(),
                ElementsAre(QStringLiteral("filter: activation requested"),
                            QStringLiteral("filter: replacing 1.0 with 1.1"),
                            QStringLiteral("filter: waiting for approval in System Settings"),
                            QStringLiteral("filter: request failed OSSystemExtensionErrorDomain 2 missing entitlement")));
    // Code 2 is not worth another try, so no retry may be waiting.
    EXPECT_EQ(time.activeTimers(), 0);
}

TEST_F(FilterControlTest, RetryableFailuresAreTriedAgainAfterFiveTenFifteenAndTwentySeconds)
{
    control.activate();
    const int delays[] = {5, 10, 15, 20};
    for (int attempt = 0; attempt < 4; ++attempt) {
        ASSERT_TRUE(extensions.fail(4));
        EXPECT_EQ(control.retries(), attempt + 1);
        // Stops 1 ms short of the due time, then takes the last millisecond. For the first failure
        // that is 4999 ms with still one request, then 5000 ms with two.
        time.advance(std::chrono::milliseconds(delays[attempt] * 1000 - 1));
        EXPECT_EQ(extensions.requests.size(), attempt + 1) << "retried early";
        time.advance(std::chrono::milliseconds(1));
        EXPECT_EQ(extensions.requests.size(), attempt + 2) << "not retried on time";
    }
    // The fifth failure in a row is reported but not retried.
    ASSERT_TRUE(extensions.fail(4));
    // Much longer than any of the waits, so a retry scheduled by mistake would show up as a sixth
    // request.
    time.advanceSeconds(120);
    EXPECT_EQ(extensions.requests.size(), 5);
    EXPECT_EQ(control.retries(), 4);
    const QStringList log = test::appLogMessages();
    // The logged attempt is the number of the request to come: the first retry is attempt 2, as
    // the request that failed was attempt 1.
    EXPECT_EQ(log.filter(QStringLiteral("trying again")),
              QStringList({QStringLiteral("filter: trying again in 5 s (attempt 2)"),
                           QStringLiteral("filter: trying again in 10 s (attempt 3)"),
                           QStringLiteral("filter: trying again in 15 s (attempt 4)"),
                           QStringLiteral("filter: trying again in 20 s (attempt 5)")}));
    EXPECT_EQ(log.filter(QStringLiteral("request failed")).size(), 5);

    // Only a finished activation gives the retries back.
    ASSERT_TRUE(extensions.finish(0));
    EXPECT_EQ(control.retries(), 0);
    // The finished activation goes on to load and save a configuration; that work is let through
    // before the next failure is played.
    settle();
    ASSERT_TRUE(extensions.fail(9));
    EXPECT_EQ(control.retries(), 1);
}

// A session relies on the filter: once the four retries are used up, activation is tried on,
// every 30 s, for as long as the session's configuration is the one asked for; a session that
// starts after the last try failed tries again at once.
TEST_F(FilterControlTest, WhileASessionNeedsTheFilterActivationIsTriedOnEveryThirtySeconds)
{
    ASSERT_EQ(applyAndWait(true, QDateTime::currentDateTimeUtc().addDays(1), {QStringLiteral("a.com")},
                           QStringLiteral("S")),
              std::nullopt);
    control.activate();
    // Four growing waits, then the session's steady 30 s. Each pass answers one request and brings
    // about the next, so eight have been made after seven passes.
    const int delays[] = {5, 10, 15, 20, 30, 30, 30};
    for (int attempt = 0; attempt < 7; ++attempt) {
        ASSERT_TRUE(extensions.fail(1));
        time.advance(std::chrono::milliseconds(delays[attempt] * 1000 - 1));
        EXPECT_EQ(extensions.requests.size(), attempt + 1) << "retried early";
        time.advance(std::chrono::milliseconds(1));
        EXPECT_EQ(extensions.requests.size(), attempt + 2) << "not retried on time";
    }
    // The tries made for the session do not count as retries, so the number stays at 4, while the
    // attempt in the log goes on to 8.
    EXPECT_EQ(control.retries(), 4);
    EXPECT_EQ(test::appLogMessages().filter(QStringLiteral("trying again")).last(),
              QStringLiteral("filter: trying again in 30 s (attempt 8)"));

    // The session ends: the next failure is the last.
    ASSERT_EQ(applyAndWait(false, std::nullopt, {}, QString()), std::nullopt);
    // Answers the eighth request, which was made while the session was still active. What matters
    // is whether a session is asked for when the failure arrives, not when the request was made.
    ASSERT_TRUE(extensions.fail(1));
    time.advanceSeconds(120);
    EXPECT_EQ(extensions.requests.size(), 8);

    // A new session tries again at once, and on.
    ASSERT_EQ(applyAndWait(true, QDateTime::currentDateTimeUtc().addDays(1), {QStringLiteral("b.com")},
                           QStringLiteral("T")),
              std::nullopt);
    // The immediate try still goes through the timer, with no wait, so time has to be advanced by
    // 0 ms for it to be made.
    time.advance(std::chrono::milliseconds(0));
    EXPECT_EQ(extensions.requests.size(), 9);
    ASSERT_TRUE(extensions.fail(1));
    time.advanceSeconds(30);
    EXPECT_EQ(extensions.requests.size(), 10);
    // A failure not worth another try stays the last one.
    ASSERT_TRUE(extensions.fail(13));
    // Code 13 is not among the retried ones, and an active session does not change that.
    time.advanceSeconds(120);
    EXPECT_EQ(extensions.requests.size(), 10);
}

// The tries kept on for a session end with it: one that was due when the session ended is not
// made, and a session that starts again tries at once.
TEST_F(FilterControlTest, TheTryDueForASessionIsNotMadeOnceTheSessionHasEnded)
{
    ASSERT_NO_FATAL_FAILURE(startASessionWhoseFirstTriesFail());
    // The last of the four retries fails: the next try, due in 30 s, is the session's.
    ASSERT_TRUE(extensions.fail(1));
    // The session ends 10 s into the 30 s wait, when the try is already scheduled; the 120 s
    // afterwards go well past its due time.
    time.advanceSeconds(10);
    ASSERT_EQ(applyAndWait(false, std::nullopt, {}, QString()), std::nullopt);
    time.advanceSeconds(120);
    EXPECT_EQ(extensions.requests.size(), 5) << "a session that has ended was still tried for";

    ASSERT_EQ(applyAndWait(true, QDateTime::currentDateTimeUtc().addDays(1), {QStringLiteral("b.com")},
                           QStringLiteral("T")),
              std::nullopt);
    time.advance(std::chrono::milliseconds(0));
    EXPECT_EQ(extensions.requests.size(), 6);
    // The new session is not limited to its immediate try: a failure of that one leads to another
    // after 30 s.
    ASSERT_TRUE(extensions.fail(1));
    time.advanceSeconds(30);
    EXPECT_EQ(extensions.requests.size(), 7);
}

// A try that had to ask for an administrator's approval (installing the filter service) is not
// repeated every 30 s for a session: the user would be asked again and again.
TEST_F(FilterControlTest, ATryThatAskedForApprovalIsNotRepeatedEveryThirtySeconds)
{
    ASSERT_NO_FATAL_FAILURE(startASessionWhoseFirstTriesFail());
    // The approval is asked for by the fifth request, and that same request then fails. Code 1
    // would otherwise be tried again after 30 s, as the session is still active.
    ASSERT_TRUE(extensions.needApproval());
    ASSERT_TRUE(extensions.fail(1));
    time.advanceSeconds(120);
    EXPECT_EQ(extensions.requests.size(), 5) << "the approval was asked for again";
    EXPECT_EQ(approvalCalls, 1);
}

TEST_F(FilterControlTest, OnlyTheFourCodesOfTheSystemExtensionDomainAreRetried)
{
    struct Case {
        qint64 code;
        QString domain;
        bool retried;
    };
    const QString sx = QStringLiteral("OSSystemExtensionErrorDomain");
    // Code 4 appears in two domains with opposite results, so neither the code nor the domain
    // decides alone.
    const Case cases[] = {{1, sx, true},   {4, sx, true},  {8, sx, true},
                          {9, sx, true},   {2, sx, false}, {13, sx, false},
                          {4, QStringLiteral("NSCocoaErrorDomain"), false}};
    for (const Case& c : cases) {
        FakeSystemExtensionManager fresh;
        FilterControl subject(&manager, &fresh);
        subject.activate();
        ASSERT_TRUE(fresh.fail(c.code, c.domain));
        // Past the first retry, due after 5 s. That retry is not answered, so there can be two
        // requests at most.
        time.advanceSeconds(6);
        EXPECT_EQ(fresh.requests.size(), c.retried ? 2 : 1) << c.code << " " << c.domain.toStdString();
    }
}

TEST_F(FilterControlTest, ARetryDueAfterTheControlIsGoneDoesNothing)
{
    auto subject = std::make_unique<FilterControl>(&manager, &extensions);
    subject->activate();
    ASSERT_TRUE(extensions.fail(1));
    subject.reset();
    // The retry was due after 5 s, so its time passes while no control is there to make the
    // request.
    time.advanceSeconds(10);
    EXPECT_EQ(extensions.requests.size(), 1);
    EXPECT_FALSE(extensions.finish(0)) << "the request must not keep the delegate alive";
}

TEST_F(FilterControlTest, AFinishedActivationWithoutConfigurationSavesAnInactiveEnabledOne)
{
    control.activate();
    ASSERT_TRUE(extensions.finish(1));
    // The flag and the callback are set as soon as the request finishes; the configuration below
    // is written by queued work and has to wait for settle().
    EXPECT_TRUE(control.activated());
    EXPECT_EQ(activatedCalls, 1);
    settle();
    ASSERT_TRUE(manager.stored.providerConfiguration);
    EXPECT_TRUE(manager.stored.providerConfiguration->filterSockets);
    EXPECT_FALSE(manager.stored.providerConfiguration->filterPackets);
    EXPECT_EQ(manager.stored.providerConfiguration->vendorConfiguration, inactiveVendor());
    EXPECT_TRUE(manager.stored.enabled);
    EXPECT_EQ(manager.stored.localizedDescription, QStringLiteral("Mivo"));
    EXPECT_EQ(control.stateText(), QStringLiteral("on"));
    EXPECT_THAT(test::appLogMessages(), ElementsAre(QStringLiteral("filter: activation requested"),
                                           QStringLiteral("filter: activation finished (1)"),
                                           QStringLiteral("filter: configured active=false domains=0 enabled=true")));
}

// The stored session data must survive an activation as it is, even with an end that is long past:
// endsAt 5.0 is five seconds after the start of 1970. Just the enabled flag may change.
TEST_F(FilterControlTest, AFinishedActivationEnablesADisabledConfigurationWithoutRewritingIt)
{
    const QJsonObject vendor{{QStringLiteral("active"), true}, {QStringLiteral("endsAt"), 5.0},
                             {QStringLiteral("domains"), QJsonArray{QStringLiteral("a.com")}},
                             {QStringLiteral("sessionID"), QStringLiteral("S")}};
    manager.stored.providerConfiguration = configurationWith(vendor);
    manager.stored.enabled = false;
    // The comma operator runs activate first, then finish, and passes on the result of finish. The
    // additional parentheses keep the macro from reading the comma as a separator between two
    // arguments.
    ASSERT_TRUE((control.activate(), extensions.finish(0)));
    settle();
    EXPECT_TRUE(manager.stored.enabled);
    EXPECT_EQ(manager.stored.providerConfiguration->vendorConfiguration, vendor);
    EXPECT_EQ(manager.saves, 1);
    EXPECT_EQ(control.stateText(), QStringLiteral("on"));

    // Already enabled: nothing is saved, the status is refreshed.
    ASSERT_TRUE((control.activate(), extensions.finish(0)));
    settle();
    EXPECT_EQ(manager.saves, 1);
    EXPECT_EQ(statuses.last(), QStringLiteral("on"));
    EXPECT_EQ(activatedCalls, 2);
}

TEST_F(FilterControlTest, ApplyWritesTheVendorDictionaryAndKeepsWhatItDoesNotSet)
{
    // Each part of the existing configuration has its own fate in a write: packet filtering is
    // switched off, the description and the vendor dictionary are replaced, and the other
    // properties are kept.
    FilterProviderConfiguration existing = configurationWith(inactiveVendor());
    existing.filterPackets = true;
    existing.otherProperties.insert(QStringLiteral("organization"), QStringLiteral("Dorvanest"));
    existing.otherProperties.insert(QStringLiteral("filterBrowsers"), true);
    manager.stored.providerConfiguration = existing;
    manager.stored.enabled = true;
    manager.stored.localizedDescription = QStringLiteral("old");
    control.applyStatus(std::nullopt);

    // The end is stored in seconds with its fraction: 1'780'000'000'250 ms becomes
    // 1'780'000'000.25. A quarter is exact in a double, so the dictionaries can be compared with
    // ==.
    const QDateTime end = QDateTime::fromMSecsSinceEpoch(1'780'000'000'250, Qt::UTC);
    const auto error = applyAndWait(true, end, {QStringLiteral("example.com"), QStringLiteral("www.example.com")},
                                    QStringLiteral("3F2A"));
    EXPECT_FALSE(error);
    ASSERT_TRUE(manager.stored.providerConfiguration);
    const auto& stored = *manager.stored.providerConfiguration;
    EXPECT_TRUE(stored.filterSockets);
    EXPECT_FALSE(stored.filterPackets);
    EXPECT_EQ(stored.vendorConfiguration,
              (QJsonObject{{QStringLiteral("active"), true},
                           {QStringLiteral("endsAt"), 1'780'000'000.25},
                           {QStringLiteral("domains"), QJsonArray{QStringLiteral("example.com"), QStringLiteral("www.example.com")}},
                           {QStringLiteral("sessionID"), QStringLiteral("3F2A")}}));
    EXPECT_EQ(stored.otherProperties, existing.otherProperties);
    EXPECT_EQ(manager.stored.localizedDescription, QStringLiteral("Mivo"));
    EXPECT_THAT(test::appLogMessages(), ElementsAre(QStringLiteral("filter: configured active=true domains=2 enabled=true")));

    // Ending writes the inactive dictionary and leaves the filter enabled.
    EXPECT_FALSE(applyAndWait(false, std::nullopt, {}, QString()));
    EXPECT_EQ(manager.stored.providerConfiguration->vendorConfiguration, inactiveVendor());
    EXPECT_EQ(manager.stored.providerConfiguration->otherProperties, existing.otherProperties);
    EXPECT_TRUE(manager.stored.enabled);
}

TEST_F(FilterControlTest, TheCompletionRunsBeforeTheRefreshedStatusArrives)
{
    EXPECT_FALSE(applyAndWait(false, std::nullopt, {}, QString()));
    // The write has succeeded by then, yet the state is still the initial one: a completion must
    // not rely on the state text to learn how the write went.
    EXPECT_EQ(stateAtCompletion, QStringLiteral("checking"));
    EXPECT_EQ(control.stateText(), QStringLiteral("on"));
}

TEST_F(FilterControlTest, AFailedLoadEndsTheWriteAndHandsTheErrorToTheCompletion)
{
    manager.stored.providerConfiguration = configurationWith(inactiveVendor());
    // The failure is used up by one load. Since the configuration could not be read, nothing may
    // be saved over it, and no status is reported either.
    manager.loadFailures.push_back(FakeFilterManager::error(QStringLiteral("store unavailable"), 5));
    const auto error = applyAndWait(true, time.now().addDays(365), {QStringLiteral("a.com")}, QStringLiteral("X"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 5);
    EXPECT_EQ(manager.saves, 0);
    EXPECT_EQ(manager.stored.providerConfiguration->vendorConfiguration, inactiveVendor());
    EXPECT_EQ(control.stateText(), QStringLiteral("checking"));
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_THAT(test::appLogMessages(), ElementsAre(QStringLiteral("filter: load failed store unavailable")));
}

TEST_F(FilterControlTest, AFailedSaveIsLoggedRefreshesTheStatusAndReachesTheCompletion)
{
    manager.saveFailures.push_back(FakeFilterManager::error(QStringLiteral("disk full")));
    const auto error = applyAndWait(true, time.now().addDays(1), {QStringLiteral("a.com")}, QStringLiteral("X"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription, QStringLiteral("disk full"));
    EXPECT_FALSE(manager.stored.providerConfiguration);
    // Unlike a failed load, a failed save is followed by a refresh, which shows what is really
    // stored: here still nothing.
    EXPECT_EQ(control.stateText(), QStringLiteral("not set up"));
    EXPECT_THAT(test::appLogMessages(), ElementsAre(QStringLiteral("filter: save failed disk full")));
}

TEST_F(FilterControlTest, ResetIfConfiguredLeavesAMissingConfigurationAloneAndDeactivatesAnExistingOne)
{
    // resetIfConfigured is called from a load's completion because it goes by what the manager has
    // loaded; whether a configuration exists is not known before that.
    manager.loadFromPreferences([this](const std::optional<PlatformError>&) { control.resetIfConfigured(); });
    settle();
    EXPECT_EQ(manager.saves, 0);
    EXPECT_THAT(test::appLogMessages(), ElementsAre(QStringLiteral("filter: not set up yet; leaving it alone")));

    manager.stored.providerConfiguration = configurationWith(
        QJsonObject{{QStringLiteral("active"), true}, {QStringLiteral("endsAt"), 9e9},
                    {QStringLiteral("domains"), QJsonArray{QStringLiteral("a.com")}},
                    {QStringLiteral("sessionID"), QStringLiteral("OLD")}});
    // Switched off as well as left active, so the reset has two things to put right: it clears the
    // session and enables the filter.
    manager.stored.enabled = false;
    manager.loadFromPreferences([this](const std::optional<PlatformError>&) { control.resetIfConfigured(); });
    settle();
    EXPECT_EQ(manager.stored.providerConfiguration->vendorConfiguration, inactiveVendor());
    EXPECT_TRUE(manager.stored.enabled);
}

TEST_F(FilterControlTest, ACompletionDueAfterTheControlIsGoneStillRunsOnceAndNothingCrashes)
{
    auto subject = std::make_unique<FilterControl>(&manager, &extensions);
    int calls = 0;
    subject->apply(true, std::nullopt, {}, QString(), true, [&](const std::optional<PlatformError>&) { ++calls; });
    // Nothing queued has run yet, so the control goes away before its write gets anywhere. The
    // caller still waits for an answer, and nothing may be saved without the control.
    subject.reset();
    settle();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(manager.saves, 0);
}

} // namespace mivo

namespace mivo {

// Wherever the control goes away between the call and the end of the write (before the load, in
// the save, before the hop back to the main thread), the completion still runs exactly once.
TEST_F(FilterControlTest, TheCompletionRunsOnceWhereverTheControlGoesAwayDuringTheWrite)
{
    // With 0 steps the control goes away right after apply. With more steps the write may be over
    // already; then the completion has run, and destroying the control must not run it again.
    for (int steps = 0; steps < 6; ++steps) {
        FakeFilterManager fresh;
        auto subject = std::make_unique<FilterControl>(&fresh, &extensions);
        int calls = 0;
        subject->apply(true, std::nullopt, {}, QString(), true,
                       [&](const std::optional<PlatformError>&) { ++calls; });
        // Each round of queued work moves the write one hop further.
        for (int i = 0; i < steps; ++i)
            QCoreApplication::sendPostedEvents();
        subject.reset();
        settle();
        EXPECT_EQ(calls, 1) << "gone after " << steps << " hops";
    }
}

// A failure that arrives while an earlier retry is still due (an activation started again by
// the setup) schedules its own retry without cancelling the earlier one.
TEST_F(FilterControlTest, ALaterFailureDoesNotCancelARetryThatIsStillDue)
{
    control.activate();
    ASSERT_TRUE(extensions.fail(4)); // retry in 5 s
    time.advanceSeconds(1);
    control.activate();
    // The second failure comes at 1 s and waits 10 s, as it is the second in a row, so it is due
    // at 11 s. The first retry stays due at 5 s.
    ASSERT_TRUE(extensions.fail(4)); // retry in 10 s
    EXPECT_EQ(extensions.requests.size(), 2);
    time.advanceSeconds(4);
    EXPECT_EQ(extensions.requests.size(), 3) << "the first retry is due 5 s after its failure";
    // From 5 s to 11 s, when the second retry is due.
    time.advanceSeconds(6);
    EXPECT_EQ(extensions.requests.size(), 4);
    EXPECT_EQ(control.retries(), 2);
}

TEST_F(FilterControlTest, AFailedWriteIsTriedAgainWithGrowingWaitsUntilItSucceeds)
{
    // The wait starts at 5 s and doubles with each attempt up to a limit of 60 s: the fifth would
    // be 80 s and is cut to 60 s, as are later ones.
    for (const auto& [attempt, seconds] : std::vector<std::pair<qint64, qint64>>{
             {1, 5}, {2, 10}, {3, 20}, {4, 40}, {5, 60}, {9, 60}})
        EXPECT_EQ(FilterControl::writeRetryDelay(attempt), std::chrono::seconds(seconds)) << attempt;

    // No filter answers for the first three tries: two failed loads, then a failed save.
    manager.loadFailures = {FakeFilterManager::error(QStringLiteral("no filter answers"), 5),
                            FakeFilterManager::error(QStringLiteral("no filter answers"), 5)};
    manager.saveFailures = {FakeFilterManager::error(QStringLiteral("disk full"))};
    const auto error = applyAndWait(true, time.now().addDays(365), {QStringLiteral("a.com")}, QStringLiteral("S"));
    // The caller hears of the first failure at once and is not kept waiting for the retries, which
    // go on in the control.
    ASSERT_TRUE(error);
    EXPECT_TRUE(control.writeRetryPending());
    EXPECT_FALSE(manager.stored.providerConfiguration);

    time.advanceSeconds(5);
    settle();
    EXPECT_EQ(manager.loads, 2);
    EXPECT_EQ(manager.saves, 0);
    // The second try failed at 5 s, so the third is due 10 s later. After 9 s the number of loads
    // must not have changed.
    time.advanceSeconds(9);
    settle();
    EXPECT_EQ(manager.loads, 2) << "the third try waits 10 s";
    time.advanceSeconds(1);
    settle();
    EXPECT_EQ(manager.saves, 1);  // the third try loaded and failed to save
    EXPECT_FALSE(manager.stored.providerConfiguration);
    // The third failure in a row waits 20 s. A failed save counts in the same row as the failed
    // loads before it, and the fourth try finds no failures left.
    time.advanceSeconds(20);
    settle();
    ASSERT_TRUE(manager.stored.providerConfiguration);
    EXPECT_TRUE(manager.stored.providerConfiguration->vendorConfiguration.value(QStringLiteral("active")).toBool());
    EXPECT_FALSE(control.writeRetryPending());
    EXPECT_THAT(test::appLogMessages(),
                ElementsAre(QStringLiteral("filter: load failed no filter answers"),
                            QStringLiteral("filter: load failed no filter answers"),
                            QStringLiteral("filter: save failed disk full"),
                            QStringLiteral("filter: configured active=true domains=1 enabled=true")));
    // Nothing more is written once it succeeded.
    const int saves = manager.saves;
    time.advanceSeconds(600);
    settle();
    EXPECT_EQ(manager.saves, saves);
}

TEST_F(FilterControlTest, ANewerConfigurationReplacesTheRetryOfAnOlderOne)
{
    // One failed load leaves the active configuration waiting for a retry after 5 s. The inactive
    // one is applied before that and succeeds.
    manager.loadFailures = {FakeFilterManager::error(QStringLiteral("no filter answers"), 5)};
    ASSERT_TRUE(applyAndWait(true, time.now().addDays(365), {QStringLiteral("a.com")}, QStringLiteral("S")));
    EXPECT_TRUE(control.writeRetryPending());
    EXPECT_FALSE(applyAndWait(false, std::nullopt, {}, QString()));
    EXPECT_FALSE(control.writeRetryPending());
    time.advanceSeconds(120);
    settle();
    EXPECT_EQ(manager.stored.providerConfiguration->vendorConfiguration, inactiveVendor());
    // A single save in all: the older retry, had it still been made, would have put the ended
    // session back.
    EXPECT_EQ(manager.saves, 1);
}

TEST_F(FilterControlTest, AnActivationThatFindsNothingStoredWritesTheConfigurationAskedForLast)
{
    // The activation's load finds nothing while an active configuration is being written.
    control.activate();
    // The load that follows the activation is queued but has not run when apply is called, so both
    // writes are under way at once. An inactive default from the activation would wipe out the
    // session just asked for.
    ASSERT_TRUE(extensions.finish(0));
    // The completion is empty here: a caller that does not need the outcome may leave it out.
    control.apply(true, time.now().addDays(365), {QStringLiteral("a.com")}, QStringLiteral("S"), true, {});
    settle();
    ASSERT_TRUE(manager.stored.providerConfiguration);
    EXPECT_TRUE(manager.stored.providerConfiguration->vendorConfiguration.value(QStringLiteral("active")).toBool());
    EXPECT_EQ(manager.stored.providerConfiguration->vendorConfiguration.value(QStringLiteral("sessionID")).toString(),
              QStringLiteral("S"));
    EXPECT_TRUE(manager.stored.enabled);
}

} // namespace mivo

namespace mivo {

// A filter that is switched on but whose running program decides nothing (no kernel flow
// source, rules that cannot be installed) is never shown as "on": the state is an error (the
// panel's filter warning), and the log says why once, in one line.
TEST(FilterControlNotFiltering, AnEnabledFilterThatDecidesNothingIsAnErrorLoggedOnce)
{
    test::FakeTime time;
    FakeFilterManager manager;
    FakeSystemExtensionManager extensions;
    FilterControl control(&manager, &extensions);
    // Stored after the control was built, which is early enough, because the control's state comes
    // from the loads made below.
    manager.stored.providerConfiguration = configurationWith(inactiveVendor());
    manager.stored.enabled = true;
    const QString reason = QStringLiteral("the queue rules cannot be installed: no NFQUEUE");
    const auto refresh = [&] {
        manager.loadFromPreferences([&](const std::optional<PlatformError>& error) { control.refreshStatus(error); });
        settle();
    };
    struct Step {
        QString reason;
        QString expected;
    };
    // The same reason comes twice, so that the second refresh shows the error again without
    // logging it again. An empty reason means that the filter does filter, and the state goes back
    // to "on".
    for (const Step& step : {Step{reason, QStringLiteral("error: ") + reason},
                             Step{reason, QStringLiteral("error: ") + reason},
                             Step{QString(), QStringLiteral("on")}}) {
        manager.notFilteringReasonAtLoad = step.reason;
        refresh();
        EXPECT_EQ(control.stateText(), step.expected);
    }
    // The log is read as text below, so lines still waiting to be written have to be out first.
    flushAppLog();
    // The line break is part of the text searched for, so the reason must end its line, and the
    // count of 1 covers all three refreshes.
    EXPECT_EQ(test::appLogText().count(QStringLiteral("filter: not filtering: ") + reason + QLatin1Char('\n')), 1)
        << test::appLogText().toStdString();
}

} // namespace mivo
