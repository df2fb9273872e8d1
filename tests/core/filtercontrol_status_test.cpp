// The filter's state while no filter program answers: "checking" only while the first activation
// is under way, the error once activation has failed (without anyone loading the status again)
// or finished, and "on" only while a filter answers that it filters, also when the program ends
// and comes back during a session.
#include "support/fakefiltermanager.h"
#include "support/fakesystemextensionmanager.h"
#include "support/faketime.h"

#include "core/filtercontrol.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace mivo {

namespace {

using test::FakeFilterManager;
using test::FakeSystemExtensionManager;

void settle()
{
    // One round can leave work that the last piece of work queued, hence many rounds; the fixed
    // count still ends if something keeps queueing.
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
}

// One moment of a single session: act changes the fakes or calls the control, then the loop
// settles and compares the state text with expected. The steps share the same objects, so each
// begins where the one before it ended and their order matters.
struct Step {
    const char* what;
    std::function<void(FilterControl&, FakeFilterManager&, FakeSystemExtensionManager&, test::FakeTime&)> act;
    QString expected;
};

// Plays the caller's part: loads the manager, then hands the load's error, or none, to
// refreshStatus. The control is captured by reference, so it must still exist when the load
// completes.
void refresh(FilterControl& control, FakeFilterManager& manager)
{
    manager.loadFromPreferences([&control](const std::optional<PlatformError>& error) { control.refreshStatus(error); });
}

} // namespace

TEST(FilterControlStatus, NeverOnWithoutAFilterThatAnsweredAndAnErrorOnceActivationHasAnswered)
{
    const QString notStarted = QStringLiteral("The filter program /bundle/filter did not start.");
    const QString noAnswer = QStringLiteral("error: no filter program answers");
    const Step steps[] = {
        {"the launch's load, before any activation: nothing will answer",
         [](FilterControl& c, FakeFilterManager& m, FakeSystemExtensionManager&, test::FakeTime&) { refresh(c, m); },
         noAnswer},
        {"the activation is under way",
         [](FilterControl& c, FakeFilterManager& m, FakeSystemExtensionManager&, test::FakeTime&) {
             c.activate();
             refresh(c, m);
         },
         QStringLiteral("checking")},
        {"it fails: the error shows without another load from outside",
         [&](FilterControl&, FakeFilterManager&, FakeSystemExtensionManager& e, test::FakeTime&) {
             // There is no refresh in this step, so the error has to reach the state text by the
             // control's own doing. A failed ASSERT leaves just this lambda, and the loop would
             // still go on to the state check.
             ASSERT_TRUE(e.fail(1, QStringLiteral("OSSystemExtensionErrorDomain"), notStarted));
         },
         QStringLiteral("error: ") + notStarted},
        {"its retry is under way: still the error, not checking again",
         [](FilterControl& c, FakeFilterManager& m, FakeSystemExtensionManager& e, test::FakeTime& t) {
             // Code 1 is retried after 5 s, so this advance makes the second request, which is
             // still unanswered when the status is loaded.
             t.advance(std::chrono::seconds(5));
             ASSERT_EQ(e.requests.size(), 2);
             refresh(c, m);
         },
         QStringLiteral("error: ") + notStarted},
        {"the retry finishes with a filter that answers",
         [](FilterControl&, FakeFilterManager& m, FakeSystemExtensionManager& e, test::FakeTime&) {
             m.noFilterAnsweredAtLoad = false;
             ASSERT_TRUE(e.finish(0));
         },
         QStringLiteral("on")},
        {"the filter program ends during the session",
         [](FilterControl&, FakeFilterManager& m, FakeSystemExtensionManager& e, test::FakeTime&) {
             // The answer is taken away before filterChanged is called, so that what the control
             // reads afterwards already shows the filter gone.
             m.noFilterAnsweredAtLoad = true;
             ASSERT_TRUE(e.filterChanged);
             e.filterChanged();
         },
         noAnswer},
        {"it was started again",
         [](FilterControl&, FakeFilterManager& m, FakeSystemExtensionManager& e, test::FakeTime&) {
             m.noFilterAnsweredAtLoad = false;
             e.filterChanged();
         },
         QStringLiteral("on")},
        {"a filter that says it decides nothing is an error, whatever else",
         [](FilterControl& c, FakeFilterManager& m, FakeSystemExtensionManager&, test::FakeTime&) {
             // noFilterAnsweredAtLoad is still false from the step before, so a filter does answer
             // here, and its reason becomes the error text.
             m.notFilteringReasonAtLoad = QStringLiteral("no kernel flow source");
             refresh(c, m);
         },
         QStringLiteral("error: no kernel flow source")},
    };
    test::FakeTime time;
    FakeFilterManager manager;
    FilterProviderConfiguration configuration;
    configuration.filterSockets = true;
    // Configured and enabled from the start, so that neither "off" nor "not set up" can hide what
    // the steps look at.
    manager.stored = {configuration, true, QStringLiteral("Mivo")};
    manager.noFilterAnsweredAtLoad = true;
    FakeSystemExtensionManager extensions;
    FilterControl control(&manager, &extensions);
    EXPECT_EQ(control.stateText(), QStringLiteral("checking"));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act(control, manager, extensions, time);
        settle();
        EXPECT_EQ(control.stateText(), step.expected);
    }
}

// A filter that is switched off, or a configuration that is missing, reads the same whether a
// filter answers or not.
TEST(FilterControlStatus, OffAndNotSetUpDoNotDependOnAnAnswer)
{
    for (const bool configured : {false, true}) {
        FakeFilterManager manager;
        if (configured)
            manager.stored.providerConfiguration = FilterProviderConfiguration{};
        manager.stored.enabled = false;
        manager.noFilterAnsweredAtLoad = true;
        FakeSystemExtensionManager extensions;
        FilterControl control(&manager, &extensions);
        control.activate();
        // With an enabled configuration, a failed activation and a silent filter would read as an
        // error; here "off" and "not set up" must win over both.
        ASSERT_TRUE(extensions.fail(1));
        refresh(control, manager);
        settle();
        EXPECT_EQ(control.stateText(), configured ? QStringLiteral("off") : QStringLiteral("not set up"));
    }
}

} // namespace mivo
