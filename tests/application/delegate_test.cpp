// The delegate's wiring: refreshStatus writes only what changed, the status icon follows the
// phase, the panel opens and closes from the icon, the model's actions, the session callbacks
// reaching the league model and the iPhone poller, and the main window on a show request.
#include "appfixture.h"

#include "core/localfiles.h"
#include "core/calendar.h"
#include "mainwindow/historyrow.h"
#include "mainwindow/mainviewmodel.h"
#include "application/statusicon.h"

#include <QQuickWindow>
#include <QSignalSpy>

namespace mivo::test {
namespace {

using namespace std::chrono_literals;
using Phase = SessionController::Phase;

// Fixture for a whole AppDelegate running against fakes. Each phone hook appends a line to
// `calls`, so a test can compare both what reached the phone and in which order. Entries from
// launch stay in `calls` until a test clears it.
class Delegate : public AppTest {
protected:
    AppDelegate& running(bool paired = true)
    {
        qputenv("MIVO_AGENT", "1");
        if (paired) {
            // The key is stored and plugged in before the delegate exists, so the first refresh
            // already finds it paired and present.
            savePairedKey(QLatin1String(kKeySerial));
            plugKey();
        }
        make();
        // The hooks have to be in place between make() and launch(): launch already creates the
        // phone and asks for its first sync, and both would go unrecorded otherwise.
        wirePhone();
        delegate->launch();
        // Work queued by launch finishes here, among it the filter's first status, so tests begin
        // from a state at rest.
        settle();
        return *delegate;
    }

    void wirePhone()
    {
        // Stands in for building the real poller. The controller and the last callback are
        // dropped; only the status callback is kept, which lets a test speak as the phone.
        delegate->phone.create = [this](SessionController&, std::function<void(std::optional<bool>)> onStatus,
                                        std::function<void(bool)>) {
            phoneStatus = std::move(onStatus);
            calls << QStringLiteral("phone created");
        };
        delegate->phone.schedulePoll = [this] { calls << QStringLiteral("poll"); };
        delegate->phone.firstSync = [this] { calls << QStringLiteral("first sync"); };
        delegate->phone.sessionStarted = [this](const SessionRecord&, bool everywhere) {
            calls << QStringLiteral("phone started ") + (everywhere ? QStringLiteral("everywhere") : QStringLiteral("here"));
        };
        delegate->phone.sessionFinished = [this](const SessionRecord&, const QString& reason) {
            calls << QStringLiteral("phone finished ") + reason;
        };
        delegate->phone.queueEnd = [this](const QString& how) { calls << QStringLiteral("phone end ") + how; };
    }

    // Every change signal of the model, counted.
    int modelSignals()
    {
        // The sum runs from the last spyOnModel(), as that call replaces the spies.
        int total = 0;
        for (const auto& spy : spies)
            total += int(spy->count());
        return total;
    }
    void spyOnModel()
    {
        spies.clear();
        const QMetaObject* meta = delegate->status().metaObject();
        // Starting at methodOffset() skips inherited signals such as QObject's destroyed, so only
        // the model's own signals are counted. A signal added to the model later is covered
        // without a change here.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
            if (meta->method(i).methodType() == QMetaMethod::Signal)
                spies.push_back(std::make_unique<QSignalSpy>(&delegate->status(), meta->method(i)));
    }

    // Empty until launch has called the create hook, so check it before calling. The optional
    // carries three values: focusing, not focusing and unknown.
    std::function<void(std::optional<bool>)> phoneStatus;
    std::vector<std::unique_ptr<QSignalSpy>> spies;
};

// All values are read straight after launch, with no refresh asked for by the test. One image
// change means that launch draws the icon once, not once for each value it fills in.
TEST_F(Delegate, FirstRefreshFillsTheModelAndDrawsTheIcon)
{
    AppDelegate& d = running();
    StatusModel& m = d.status();
    EXPECT_EQ(m.phase(), Phase::idle);
    EXPECT_TRUE(m.keyPresent());
    EXPECT_EQ(m.pairedKey(), QStringLiteral("B2C3"));
    EXPECT_EQ(m.sites(), d.session().prefs().sites);
    // With no emergency end stored, the full monthly allowance of five is left.
    EXPECT_EQ(m.emergencyLeft(), 5);
    ASSERT_TRUE(bar.item);
    EXPECT_TRUE(bar.item->isTemplate);
    EXPECT_EQ(bar.item->toolTip, QStringLiteral("Mivo"));
    EXPECT_EQ(bar.item->imageChanges, 1);
    EXPECT_EQ(d.shownActive(), false);
}

TEST_F(Delegate, ARefreshWithNothingChangedWritesNothing)
{
    AppDelegate& d = running();
    // The spies are attached only after launch, so the writes of the first fill do not count.
    spyOnModel();
    d.refreshStatus();
    d.refreshStatus();
    EXPECT_EQ(modelSignals(), 0);
    EXPECT_EQ(bar.item->imageChanges, 1);
}

// The image count follows the phase: 1 after launch, 2 once the session starts, 3 when it ends.
// Any extra redraw, for instance one at each tick, breaks the count.
TEST_F(Delegate, ASessionTurnsTheIconActiveAndBack)
{
    AppDelegate& d = running();
    d.status().startSession(false);
    EXPECT_EQ(d.status().phase(), Phase::active);
    EXPECT_FALSE(bar.item->isTemplate);
    EXPECT_EQ(bar.item->toolTip, QStringLiteral("Mivo: focus session running"));
    // Copied now, because the item's image is replaced when the session ends.
    const QImage active = bar.item->image;
    const QImage idle = statusIcon(false, Qt::black).image;
    EXPECT_EQ(active.height(), idle.height());
    EXPECT_EQ(active.width(), idle.width() + kStatusIconDotSize * 2);
    // The green dot at the lower right.
    const QColor dot = active.pixelColor(active.width() - 5, active.height() - 6);
    // Bounds instead of an exact colour let the shade change. White fails on red and black fails
    // on green, so an empty or plain icon pixel cannot pass for the dot.
    EXPECT_GT(dot.green(), 150);
    EXPECT_LT(dot.red(), 120);

    time.advance(5s); // ticks refresh the panel, not the icon
    EXPECT_EQ(bar.item->imageChanges, 2);
    d.session().end(QStringLiteral("key"));
    settle();
    EXPECT_TRUE(bar.item->isTemplate);
    EXPECT_EQ(bar.item->imageChanges, 3);
}

TEST_F(Delegate, PairedKeyShowsItsLastFourCharactersOrAllOfAShortOne)
{
    // Three characters are fewer than the four normally shown, so the whole serial must appear.
    // running(false) is needed, since running() would save the standard serial over this one and
    // plug that key in.
    savePairedKey(QStringLiteral("ABC"));
    AppDelegate& d = running(false);
    EXPECT_EQ(d.status().pairedKey(), QStringLiteral("ABC"));
    EXPECT_FALSE(d.status().keyPresent());
}

// Six ends within the last five minutes against an allowance of five would give 5 - 6 = -1, which
// must show as 0. The entry from a month earlier must not count.
TEST_F(Delegate, EmergencyAllowanceNeverGoesNegativeAndIgnoresEarlierMonths)
{
    QList<QDateTime> ends;
    for (int i = 0; i < 6; ++i)
        ends << now().addSecs(-60 * i);
    ends << now().addMonths(-1);
    writeEmergencyEnds(ends);
    AppDelegate& d = running();
    EXPECT_EQ(d.status().emergencyLeft(), 0);

    // Written while the delegate runs: the refresh has to read the stored ends again. Only the one
    // dated now counts, so 5 - 1 = 4.
    writeEmergencyEnds({now().addMonths(-1), now()});
    d.refreshStatus();
    EXPECT_EQ(d.status().emergencyLeft(), 4);
    EXPECT_EQ(d.status().emergencyResets(), startOfNextMonth(now()));
}

// Launches by hand because running() settles, and by then the "checking" state would already have
// passed.
TEST_F(Delegate, FilterIsOKWhileCheckingOrOn)
{
    qputenv("MIVO_AGENT", "1");
    make().launch(); // the filter's first status is still loading
    AppDelegate& d = *delegate;
    EXPECT_EQ(d.session().filter().stateText(), QStringLiteral("checking"));
    EXPECT_TRUE(d.status().filterOK());
    settle(); // nothing stored: "not set up"
    EXPECT_EQ(d.session().filter().stateText(), QStringLiteral("not set up"));
    EXPECT_FALSE(d.status().filterOK());
}

TEST_F(Delegate, PairingActions)
{
    AppDelegate& d = running();
    d.status().startPairing();
    EXPECT_TRUE(d.status().pairingMode());
    d.status().cancelPairing();
    EXPECT_FALSE(d.status().pairingMode());
    d.status().startSession(false);
    d.status().startPairing();
    // The controller and the model are checked separately: pairing must be turned down in the
    // session itself, not merely hidden from the panel.
    EXPECT_FALSE(d.session().pairingMode);
    EXPECT_FALSE(d.status().pairingMode());
}

TEST_F(Delegate, EmergencyEndReturnsWhetherItEnded)
{
    AppDelegate& d = running();
    EXPECT_FALSE(d.status().emergencyEnd());
    d.status().startSession(false);
    EXPECT_TRUE(d.status().emergencyEnd());
    EXPECT_EQ(d.status().phase(), Phase::idle);
    // Four left after two calls: the refused one, made with no session running, cost nothing.
    EXPECT_EQ(d.status().emergencyLeft(), 4);
}

// What keeps running under a window: repeating QML timers and running animations.
QStringList ticking(QObject* root)
{
    QStringList found;
    // A window that does not exist counts as one with nothing running.
    if (!root)
        return found;
    QList<QObject*> objects = root->findChildren<QObject*>();
    // findChildren() returns descendants only, so the root is added by hand.
    objects.prepend(root);
    for (QObject* object : objects) {
        // Qt Quick's timer and animation classes are private, so they are matched by class name.
        // One-shot timers are left out because they stop by themselves.
        const bool timer = object->inherits("QQmlTimer") && object->property("repeat").toBool();
        const bool animation = object->inherits("QQuickAbstractAnimation");
        if ((timer || animation) && object->property("running").toBool())
            found << QString::fromLatin1(object->metaObject()->className());
    }
    return found;
}

TEST_F(Delegate, NothingTicksUnderClosedWindows)
{
    AppDelegate& d = running();
    // Waiting for a key shows a spinner in the panel and in the main window's home.
    d.status().startPairing();
    settle();
    bar.click();
    settle();
    ASSERT_TRUE(d.popover().isShown());
    // Proves that ticking() can see the spinner; without this, the empty list after closing would
    // mean little.
    EXPECT_FALSE(ticking(d.popover().window()).isEmpty()) << "the spinner turns while the panel shows";
    bar.click();
    settle();
    EXPECT_EQ(ticking(d.popover().window()), QStringList());

    d.status().open(MivoSection::home);
    settle();
    ASSERT_TRUE(d.mainWindow().window() && d.mainWindow().window()->isVisible());
    auto* view = d.mainWindow().root()->findChild<MainViewModel*>();
    ASSERT_TRUE(view);
    const int pushes = view->pushes();
    // Writes the model directly, as a session's tick would, without moving the clock or starting a
    // session.
    d.status().setActiveSeconds(61);
    EXPECT_GT(view->pushes(), pushes) << "the page follows the session while shown";
    d.mainWindow().close();
    settle();
    EXPECT_EQ(ticking(d.mainWindow().window()), QStringList());
    // A closed window's page is not recomputed at every tick of a session.
    const int closedPushes = view->pushes();
    // Eight writes, 62 to 69, each a new value after 61, so the model really changes each time and
    // the closed page still must not follow.
    for (int second = 62; second < 70; ++second)
        d.status().setActiveSeconds(second);
    EXPECT_EQ(view->pushes(), closedPushes);
    EXPECT_FALSE(view->shown());
}

TEST_F(Delegate, TheIconTogglesThePanelAndClosingsAreCounted)
{
    AppDelegate& d = running();
    EXPECT_FALSE(d.popover().isShown());
    bar.click();
    EXPECT_TRUE(d.popover().isShown());
    // Under the icon, kept on screen.
    const QRect frame = d.popover().window()->geometry();
    EXPECT_GE(frame.top(), bar.itemGeometry->bottom());
    bar.click();
    EXPECT_FALSE(d.popover().isShown());
    EXPECT_EQ(d.status().panelClosed(), 1);
    bar.click();
    // Opening a section of the main window also closes the panel, and that closing is counted like
    // one made from the icon.
    d.status().open(MivoSection::history);
    EXPECT_FALSE(d.popover().isShown());
    EXPECT_EQ(d.status().panelClosed(), 2);
    EXPECT_EQ(d.status().section(), MivoSection::history);
}

// Worked through: the icon's centre 612 less half the width gives x 452, and its height 24 plus a
// gap of 4 gives y 28. At the right edge x would be 1110 and is pushed back to 960. At the pointer
// x would be -60 and becomes 0, with y 100 + 4.
TEST_F(Delegate, PopoverFramesStayOnScreen)
{
    // QRect's right() and bottom() are inclusive: a frame ending at the screen's edge has right
    // 1279, and one ending 4 above an icon at 776 has bottom 771.
    const QRect screen(0, 0, 1280, 800);
    const QSize size(320, 400);
    // Top bar: centred under the icon.
    EXPECT_EQ(Popover::frameFor(size, QRect(600, 0, 24, 24), {}, screen), QRect(452, 28, 320, 400));
    // Icon at the right edge: pushed back on screen.
    EXPECT_EQ(Popover::frameFor(size, QRect(1260, 0, 20, 24), {}, screen).right(), 1279);
    // Bottom panel: above the icon.
    EXPECT_EQ(Popover::frameFor(size, QRect(600, 776, 24, 24), {}, screen).bottom(), 771);
    // No icon place: at the pointer.
    EXPECT_EQ(Popover::frameFor(size, std::nullopt, QPoint(100, 100), screen).topLeft(), QPoint(0, 104));
}

TEST_F(Delegate, SessionEventsBecomeToasts)
{
    AppDelegate& d = running();
    d.status().startSession(false);
    ASSERT_TRUE(d.toast().panel());
    EXPECT_TRUE(d.toast().panel()->isVisible());
}

TEST_F(Delegate, SessionsReachTheLeagueModelAndThePhoneInOrder)
{
    AppDelegate& d = running();
    EXPECT_EQ(leagueTimers, 1);
    ASSERT_TRUE(calls.contains(QStringLiteral("phone created")));
    EXPECT_TRUE(calls.contains(QStringLiteral("first sync")));
    calls.clear();

    d.status().startSession(true);
    EXPECT_TRUE(calls.isEmpty()); // after the controller's step
    settle();
    EXPECT_EQ(calls, QStringList{QStringLiteral("phone started everywhere")});

    calls.clear();
    d.session().end(QStringLiteral("key"));
    settle();
    // Comparing the whole list fixes the order too: the league hears of the end before the phone
    // does.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("league key"), QStringLiteral("phone finished key")}));

    // A test session reaches neither.
    calls.clear();
    channel.deliverURL(QStringLiteral("mivo://test"));
    channel.deliverURL(QStringLiteral("mivo://test-end"));
    settle();
    EXPECT_TRUE(calls.isEmpty()) << calls.join(u',').toStdString();
}

TEST_F(Delegate, KeyWithoutSessionQueuesAPhoneEnd)
{
    running();
    calls.clear();
    // Pulls the key that running() plugged in, so that putting it back is a fresh insertion. With
    // no session to end here, the insertion is passed on to the phone instead.
    usb.detach(1);
    time.advance(3s);
    plugKey();
    settle();
    EXPECT_EQ(calls, QStringList{QStringLiteral("phone end key")});
}

TEST_F(Delegate, PhoneStatusIsMirroredWithItsThreeValues)
{
    AppDelegate& d = running();
    ASSERT_TRUE(phoneStatus);
    QSignalSpy spy(&d.status(), &StatusModel::phoneFocusingChanged);
    phoneStatus(false);
    // EXPECT_EQ, not EXPECT_FALSE: an optional holding false has a value and so counts as true in
    // a condition.
    EXPECT_EQ(d.status().phoneFocusing(), false);
    phoneStatus(false);
    phoneStatus(true);
    phoneStatus(std::nullopt);
    EXPECT_EQ(d.status().phoneFocusing(), std::nullopt);
    // Four calls, three changes: the repeated false is silent. The first false does count, so the
    // model does not start out at false.
    EXPECT_EQ(spy.count(), 3);
}

TEST_F(Delegate, ThePhoneIsPolledEveryTwentySeconds)
{
    running();
    calls.clear();
    time.advance(19s);
    EXPECT_FALSE(calls.contains(QStringLiteral("poll")));
    time.advance(1s);
    EXPECT_EQ(calls.count(QStringLiteral("poll")), 1);
    time.advance(40s);
    // The polls fall at 20, 40 and 60 seconds.
    EXPECT_EQ(calls.count(QStringLiteral("poll")), 3);
}

TEST_F(Delegate, AShowRequestOpensTheMainWindow)
{
    AppDelegate& d = running();
    channel.deliverShow();
    settle();
    ASSERT_TRUE(d.mainWindow().window());
    EXPECT_TRUE(d.mainWindow().window()->isVisible());
    EXPECT_EQ(d.mainWindow().window()->title(), QStringLiteral("Mivo"));
    ASSERT_TRUE(d.mainWindow().root());
    EXPECT_EQ(d.mainWindow().root()->property("m").value<QObject*>(), &d.status());
    EXPECT_EQ(d.mainWindow().window()->minimumSize(), QSize(820, 600));
    // Opening again reuses the window with a new root view.
    QQuickWindow* window = d.mainWindow().window();
    // Kept only as an address to compare; do not read through it once open() has put another root
    // in its place.
    QQuickItem* first = d.mainWindow().root();
    d.status().open(MivoSection::history);
    EXPECT_EQ(d.mainWindow().window(), window);
    EXPECT_NE(d.mainWindow().root(), first);
    EXPECT_EQ(d.status().section(), MivoSection::history);
}

TEST_F(Delegate, WithoutATrayTheMainWindowOpensAtLaunchAndItIsLoggedOnce)
{
    // Set before running(), because launch is where the missing tray is noticed and logged.
    bar.available = false;
    AppDelegate& d = running();
    EXPECT_FALSE(d.hasTray());
    EXPECT_EQ(log().filter(QStringLiteral("no system tray")).size(), 1);
    d.togglePanel(); // nothing to toggle
    EXPECT_FALSE(d.popover().isShown());
}

TEST_F(Delegate, CheckUpdatesActionStartsTheUpdaterOnceAndChecks)
{
    AppDelegate& d = running();
    EXPECT_EQ(updater.started, 1);
    d.status().checkUpdates();
    d.status().checkUpdates();
    // Launch has already started the updater, so the two checks must reuse it.
    EXPECT_EQ(updater.started, 1);
    EXPECT_EQ(updater.checks, 2);
}

TEST_F(Delegate, CallbacksDoNothingOnceTheDelegateIsGone)
{
    AppDelegate& d = running();
    // Copies of what the delegate handed out, as a late caller would still hold them.
    const auto open = d.status().open;
    const auto startSession = d.status().startSession;
    const auto emergencyEnd = d.status().emergencyEnd;
    const auto setUpFilter = d.status().setUpFilter;
    const auto onShow = channel.onShow;
    const auto onURL = channel.onURL;
    ASSERT_TRUE(bar.item);
    const auto activated = bar.item->onActivated;
    const auto notify = updates.notify;
    ASSERT_TRUE(open && startSession && emergencyEnd && setUpFilter && onShow && onURL && activated && notify);
    const QString sessionFile = dataFilePath(QStringLiteral("session.json"));
    // Absent beforehand, so a file found at the end could only come from one of the late calls.
    ASSERT_FALSE(QFile::exists(sessionFile));
    const qsizetype requests = extensions.requests.size();

    delegate.reset();
    EXPECT_FALSE(channel.onShow); // unhooked
    EXPECT_FALSE(channel.onURL);
    // Cleared after the reset, so that whatever the teardown itself records is not blamed on the
    // late calls.
    calls.clear();
    clearAppLog();
    open(MivoSection::history);
    startSession(false);
    EXPECT_FALSE(emergencyEnd());
    setUpFilter();
    onShow();
    onURL(QStringLiteral("mivo://join?c=abc"));
    onURL(QStringLiteral("mivo://test"));
    activated();
    notify(QStringLiteral("Mivo is up to date"), QStringLiteral("Version 1.4.2 is the newest."));
    // Lets anything the late calls may have queued run before the checks.
    settle();

    EXPECT_FALSE(QFile::exists(sessionFile)); // no session started
    EXPECT_EQ(pendingCode, std::nullopt);
    EXPECT_EQ(extensions.requests.size(), requests);
    EXPECT_TRUE(calls.isEmpty()) << calls.join(u',').toStdString();
    EXPECT_TRUE(log().isEmpty()) << log().join(u'\n').toStdString();
}

TEST_F(Delegate, TemptationsAndTheHourlyTimeAreMirrored)
{
    AppDelegate& d = running();
    StatusModel& m = d.status();
    d.status().startSession(false);
    QSignalSpy logWrites(&m, &StatusModel::temptationLogChanged);

    d.session().noteTemptation(QStringLiteral("youtube.com"));
    // Noting a temptation changes the session only; the test refreshes explicitly to bring it into
    // the model.
    d.refreshStatus();
    EXPECT_EQ(m.temptations(), 1);
    ASSERT_EQ(m.temptationLog().size(), 1);
    EXPECT_EQ(m.temptationLog().at(0).what, QStringLiteral("youtube.com"));
    EXPECT_EQ(m.temptationLog().at(0).at, now());
    // A list of the same length is not written again.
    d.refreshStatus();
    EXPECT_EQ(logWrites.count(), 1);
    d.session().noteTemptation(QStringLiteral("Slack"));
    d.refreshStatus();
    EXPECT_EQ(m.temptations(), 2);
    EXPECT_EQ(m.temptationLog().at(1).what, QStringLiteral("Slack"));
    EXPECT_EQ(logWrites.count(), 2);

    // The ticker counts active time by hour; the model follows it.
    time.advance(std::chrono::seconds(30));
    const QMap<QString, double> byHour = d.session().current()->activeByHourOrEmpty();
    ASSERT_FALSE(byHour.isEmpty());
    EXPECT_EQ(m.activeByHour(), byHour);
    // Summed over the hours, since thirty seconds may straddle an hour and be split between two
    // entries.
    double total = 0;
    for (const double seconds : byHour)
        total += seconds;
    EXPECT_GE(total, 25.0);
    // The model holds whole seconds, rounded down from the session's fraction.
    EXPECT_EQ(m.activeSeconds(), std::floor(d.session().current()->activeSecondsOrZero()));

    // After the session: nothing of it.
    d.session().end(QStringLiteral("key"));
    settle();
    EXPECT_EQ(m.temptations(), 0);
    EXPECT_TRUE(m.temptationLog().isEmpty());
    EXPECT_TRUE(m.activeByHour().isEmpty());
}

// A long session lists only its first temptations: the panel still counts every one, and the
// main window's live row has the rest per name.
TEST_F(Delegate, ASessionPastItsTemptationListIsCountedWhole)
{
    SessionRecord record;
    record.id = QStringLiteral("5A1E55ED-0000-4000-8000-00000000CAFE");
    record.startedAt = now().addSecs(-3600);
    record.endsAt = now().addDays(300);
    record.minutes = 525600;
    record.sites = record.domains = {QStringLiteral("news.example")};
    record.temptations = QList<Temptation>{};
    // Fills the list exactly to its limit, so the next temptation is the first one unlisted. The
    // remainder keeps each time within the past hour: at most 3599 seconds after a start 3600
    // seconds ago, so none lies in the future.
    for (qsizetype i = 0; i < kMaxListedTemptations; ++i)
        record.addTemptation(Temptation{record.startedAt.addSecs(i % 3600), QStringLiteral("news.example")});
    // Saved before the delegate is made, so launch picks the session up as already running.
    saveCurrentSession(record);

    AppDelegate& d = running();
    StatusModel& m = d.status();
    ASSERT_EQ(m.phase(), Phase::active);
    EXPECT_EQ(m.temptations(), kMaxListedTemptations);
    for (int i = 0; i < 3; ++i)
        d.session().noteTemptation(QStringLiteral("Slack"));
    d.refreshStatus();
    EXPECT_EQ(m.temptations(), kMaxListedTemptations + 3);
    // The list stays at its limit while the total grows by three; the surplus is kept only as a
    // count per name.
    EXPECT_EQ(m.temptationLog().size(), kMaxListedTemptations);
    EXPECT_EQ(m.unlistedTemptations(), (QMap<QString, qint64>{{QStringLiteral("Slack"), 3}}));
    // With no past sessions passed in, the single row is the live one. Its counts join both
    // sources: news.example from the list, Slack from the unlisted counts.
    const QList<HistoryRow> rows = rowsWithLive({}, m);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].temptations, kMaxListedTemptations + 3);
    EXPECT_EQ(rows[0].tempted, (QMap<QString, qint64>{{QStringLiteral("news.example"), kMaxListedTemptations},
                                                     {QStringLiteral("Slack"), 3}}));
}

} // namespace
} // namespace mivo::test
