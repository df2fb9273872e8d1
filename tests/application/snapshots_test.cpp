// Snapshot mode: the 25 screens in their order, the files a run writes into a temporary data
// folder (all 50, a prefix's range, none, files of other screens kept), the sample models, the
// stored insights range, the live row only with a running keyed session, and images that show
// their screens at the expected widths. The images of a full run are kept under
// <build>/snapshots-test/app/ for people to look at.
#include "appfixture.h"

#include "core/history.h"
#include "core/localfiles.h"
#include "leagues/leaguemodel.h"
#include "mainwindow/historypage.h"
#include "mainwindow/insightsmodel.h"
#include "platform/datadirectory.h"
#include "application/appdelegate.h"
#include "application/application.h"
#include "look/theme.h"
#include "application/snapshots.h"
#include "support/applogfile.h"
#include "support/faketime.h"
#include "support/fakeworkspace.h"
#include "support/pixels.h"
#include "support/qmlwarnings.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace mivo::test {
namespace {

using ::testing::ElementsAreArray;
using Phase = SessionController::Phase;

// Tests below fetch screens by position in this order, so moving a name shifts their indexes: 4 to
// 7 are the insights screens, 10 is the history, 21 to 23 are the league pages.
const char* const screenNames[] = {
    "panel-active",        "panel-idle",         "panel-ended",       "blocklist",
    "insights",            "insights-today",     "insights-month",    "insights-all",
    "home",                "blocklist-locked",   "history",           "onboarding",
    "onboarding-settings", "onboarding-allow",   "onboarding-chrome", "onboarding-chrome-denied",
    "onboarding-list",     "onboarding-key",     "onboarding-done",   "keyhelp",
    "move",                "leagues-intro",      "leagues-join",      "leagues",
    "toast",
};

// The width of each screen's images: the panel's 320, the 640-point pages, the setup page's 380,
// the padded key help, the move window and the toast.
int expectedWidth(const QString& name)
{
    // The prefix covers the three panel screens. The tests here run from the widest prefixes down
    // to single names, and a screen that matches none of them counts as a 640-point page.
    if (name.startsWith(QLatin1String("panel-")))
        return 320;
    // No hyphen in this prefix, because the first setup screen is called plain "onboarding" and
    // must get the setup page's width too.
    if (name.startsWith(QLatin1String("onboarding")))
        return 380;
    if (name == QLatin1String("keyhelp"))
        return 412;
    if (name == QLatin1String("move"))
        return 420;
    if (name == QLatin1String("toast"))
        return 340;
    return 640;
}

// Counts exact pixel values, so the blended shades at the edges of text and curves each count as a
// colour. A page filled with one colour gives 1 and a null image gives 0.
int colourCount(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

// The settings, the log and the theme belong to the whole process, not to a test, so each test
// starts by clearing the first two and ends by putting the theme back as it was.
class Snapshots : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An "InsightsRange" left by an earlier test would decide which range the insights screen
        // shows.
        QSettings().clear();
        clearAppLog();
        // Slack and Mail are the apps of the sample block list; Safari is installed but not on it.
        workspace.installed = {FakeWorkspace::installedApp(QStringLiteral("Slack")),
                               FakeWorkspace::installedApp(QStringLiteral("Mail")),
                               FakeWorkspace::installedApp(QStringLiteral("Safari"))};
        saved = Theme::instance().save();
    }
    void TearDown() override
    {
        Theme::instance().restore(saved);
        QSettings().clear();
    }

    static QString folder() { return dataFilePath(QStringLiteral("snapshots")); }

    static QStringList files()
    {
        // A folder that does not exist gives an empty list, so a run that wrote nothing needs no
        // special case. Subfolders are left out.
        QStringList names = QDir(folder()).entryList(QDir::Files, QDir::Name);
        return names;
    }

    // The file names a run of these screens should leave, two for each screen, in the order
    // files() lists them: 25 screens give 50 names.
    static QStringList filesOf(const QStringList& screens)
    {
        QStringList names;
        for (const QString& screen : screens)
            names << screen + QStringLiteral("-dark.png") << screen + QStringLiteral("-light.png");
        // The order of the screens is not the order of the file names: "insights-all-dark.png"
        // sorts before "insights-dark.png", though its screen comes later. Without sorting, the
        // comparison with files() would fail on order alone.
        names.sort();
        return names;
    }

    // A finished session of an hour, yesterday morning, written to "sessions.csv".
    static void writeHistory()
    {
        // With the clock of this fixture at 15:20 on 11 March, the session runs from 14:20 to
        // 15:20 on 10 March. It therefore falls within the current month but not within today,
        // which the insights test relies on to tell those two pictures apart.
        SessionRecord record;
        record.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        record.startedAt = now().addDays(-1).addSecs(-3600);
        record.sites = sites;
        record.apps = apps;
        record.minutes = 60;
        record.activeSeconds = 3600;
        record.temptations = QList<Temptation>{{record.startedAt.addSecs(600), QStringLiteral("youtube.com")}};
        // The key is the local hour in which the session began, here "2026-03-10 14", and it
        // carries all 3600 active seconds.
        record.activeByHour = QMap<QString, double>{
            {record.startedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH")), 3600.0}};
        // The end lies exactly 3600 seconds after startedAt, in agreement with the record's
        // minutes and activeSeconds.
        appendHistory(record, now().addDays(-1), QStringLiteral("key plugged back in"));
    }

    // Checks only the last message, so a run may log other things before it. The assertion on an
    // empty log leaves just this helper; the calling test goes on.
    void expectLastLogLine()
    {
        const QStringList messages = appLogMessages();
        ASSERT_FALSE(messages.isEmpty());
        EXPECT_EQ(messages.last(), QStringLiteral("snapshots written to ") + folder());
    }

    // Static, because writeHistory() is static and puts the same lists into its record as the
    // tests pass to the run.
    static inline const QStringList sites{QStringLiteral("youtube.com"), QStringLiteral("news.example")};
    static inline const QStringList apps{QStringLiteral("Slack"), QStringLiteral("Mail")};

    // Must stay declared before the warnings object, which is built from it and so has to be
    // destroyed first.
    QQmlEngine engine; // the run has its own; its warnings are caught through the message handler
    QmlWarnings warnings{engine};
    // The middle of the afternoon leaves room for the times the tests count back from now(): a
    // live session begun 1800 seconds ago started at 14:50, still on the same day.
    FakeTime time{QDateTime(QDate(2026, 3, 11), QTime(15, 20), Qt::LocalTime)};
    FakeWorkspace workspace;
    Theme::Saved saved{};
};

TEST_F(Snapshots, TheScreensComeInTheirOrder)
{
    // No history rows are needed here, since only the names are looked at and nothing is drawn.
    const std::vector<SnapshotScreen> screens = snapshotScreens(sites, apps, {});
    QStringList names;
    for (const SnapshotScreen& screen : screens)
        names << screen.name;
    QStringList expected;
    for (const char* name : screenNames)
        expected << QString::fromLatin1(name);
    EXPECT_EQ(names, expected);
}

TEST_F(Snapshots, AFullRunWritesTheFiftyImagesOfTheirScreens)
{
    writeHistory();
    // The null status model means that no live session is added to the rows, and the missing
    // prefix selects every screen.
    const std::optional<QString> written = renderSnapshots(sites, apps, nullptr, std::nullopt);
    EXPECT_EQ(written, folder());
    QStringList screens;
    for (const char* name : screenNames)
        screens << QString::fromLatin1(name);
    // Fatal when it fails, because the loop below takes each screen's name from its file name and
    // would only add misleading failures for unexpected files.
    ASSERT_EQ(files(), filesOf(screens));
    expectLastLogLine();

    for (const QString& file : files()) {
        SCOPED_TRACE(file.toStdString());
        const QImage image(QDir(folder()).filePath(file));
        ASSERT_FALSE(image.isNull());
        // Drops everything from the last hyphen on, which is the appearance and the extension:
        // "onboarding-chrome-denied-dark.png" becomes "onboarding-chrome-denied", with its own
        // hyphens kept.
        const QString screen = file.section(QLatin1Char('-'), 0, -2);
        // The width in pixels equals the width in points, so the images must be drawn at a scale
        // of 1 whatever the screen's own scale is.
        EXPECT_EQ(image.width(), expectedWidth(screen));
        // The height follows from each screen's content, so it has a lower bound only.
        EXPECT_GT(image.height(), 60);
        EXPECT_GT(colourCount(image), 20); // text and shapes, not a blank page
        // The background is the window colour of the image's appearance.
        const bool dark = file.endsWith(QLatin1String("-dark.png"));
        // Samples a pixel near the bottom left corner, in the third column and the second row from
        // the bottom, where no content is expected. Both sides go through rgb(), which leaves
        // transparency out of the comparison.
        EXPECT_EQ(image.pixelColor(2, image.height() - 2).rgb(), Theme::windowBackgroundColor(dark).rgb());
        // Kept for people to look at.
        QDir().mkpath(QStringLiteral(MIVO_BINARY_DIR "/snapshots-test/app"));
        image.save(QStringLiteral(MIVO_BINARY_DIR "/snapshots-test/app/") + file);
    }
}

TEST_F(Snapshots, APrefixWritesItsRangeOnly)
{
    struct Case {
        const char* prefix;
        QStringList screens;
    };
    // An empty list marks a prefix that matches nothing. The matching screens need not be
    // neighbours: "blocklist" selects the screens at positions 3 and 9.
    const Case cases[] = {
        {"insights", {"insights", "insights-today", "insights-month", "insights-all"}},
        {"panel", {"panel-active", "panel-idle", "panel-ended"}},
        {"blocklist", {"blocklist", "blocklist-locked"}},
        {"leagues", {"leagues-intro", "leagues-join", "leagues"}},
        {"Toast", {}}, // names are matched with their case
        {"nothing", {}},
    };
    QStringList allNames;
    for (const char* name : screenNames)
        allNames << QString::fromLatin1(name);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        // Images of the previous case would otherwise be listed with this one's, and a run that
        // matches nothing could not be shown to create no folder. Removing a folder that is not
        // there does no harm.
        QDir(folder()).removeRecursively();
        // The last message must come from this case's run and not from the one before.
        clearAppLog();
        const std::optional<QString> written = renderSnapshots(sites, apps, nullptr, QString::fromLatin1(c.prefix));
        if (c.screens.isEmpty()) {
            // Nothing matched: nothing drawn, no folder, and the log says so and names the screens.
            EXPECT_EQ(written, std::nullopt);
            EXPECT_FALSE(QFileInfo::exists(folder()));
            const QStringList messages = appLogMessages();
            ASSERT_FALSE(messages.isEmpty());
            EXPECT_EQ(messages.last(), QStringLiteral("snapshots: no screen's name begins with \"") +
                                           QLatin1String(c.prefix) + QStringLiteral("\"; nothing written (the screens: ") +
                                           allNames.join(QStringLiteral(", ")) + QLatin1Char(')'));
            continue;
        }
        EXPECT_EQ(written, folder());
        EXPECT_EQ(files(), filesOf(c.screens));
        expectLastLogLine();
    }
}

TEST_F(Snapshots, FilesOfOtherScreensStayAndFilesOfTheSameNameAreReplaced)
{
    QDir().mkpath(folder());
    const auto put = [](const QString& name) {
        QFile file(QDir(folder()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // This text is no image, so a PNG that can be decoded afterwards must have been written by
        // the run.
        file.write("kept");
    };
    // The three files stand for three cases: an image of a screen outside the prefix, a file no
    // run writes, and an image that this run must replace.
    put(QStringLiteral("home-light.png"));
    put(QStringLiteral("notes.txt"));
    put(QStringLiteral("toast-dark.png"));
    renderSnapshots(sites, apps, nullptr, QStringLiteral("toast"));
    EXPECT_EQ(files(), (QStringList{"home-light.png", "notes.txt", "toast-dark.png", "toast-light.png"}));
    for (const char* kept : {"home-light.png", "notes.txt"}) {
        QFile file(QDir(folder()).filePath(QLatin1String(kept)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("kept")) << kept;
    }
    // QImage is null for a file it cannot decode, so this would fail if the old text were still
    // there.
    EXPECT_FALSE(QImage(QDir(folder()).filePath(QStringLiteral("toast-dark.png"))).isNull());
}

TEST_F(Snapshots, AFolderThatCannotBeMadeStillEndsWithTheLogLine)
{
    // The parent folder has to exist first, or the blocking file itself could not be created.
    QDir().mkpath(dataDirectory());
    QFile blocker(folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    renderSnapshots(sites, apps, nullptr, QStringLiteral("toast"));
    // The run must leave the blocking file in place and not delete it to make room for its folder.
    EXPECT_TRUE(QFileInfo(folder()).isFile());
    expectLastLogLine();
}

TEST_F(Snapshots, TheInsightsScreenShowsTheStoredRangeOrWeek)
{
    struct Case {
        const char* stored;
        InsightRange shown;
    };
    // The first two values are stored as the settings hold them. "Yearly" is no known range and a
    // null pointer means that the setting is absent; both must fall back to the week.
    const Case cases[] = {{"Month", InsightRange::month}, {"All time", InsightRange::all},
                          {"Yearly", InsightRange::week}, {nullptr, InsightRange::week}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "none");
        if (c.stored)
            QSettings().setValue(QStringLiteral("InsightsRange"), QString::fromLatin1(c.stored));
        else
            QSettings().remove(QStringLiteral("InsightsRange"));
        // The list is built anew for each case, after the setting has been changed, so that its
        // models see the value of this case.
        const std::vector<SnapshotScreen> screens = snapshotScreens(sites, apps, {});
        auto* insights = screens[4].view.properties.value(QStringLiteral("model")).value<InsightsModel*>();
        // The property yields a null pointer if it is missing or holds another type, which must
        // stop the test before the pointer is used.
        ASSERT_TRUE(insights);
        EXPECT_EQ(insights->insightRange(), c.shown);
        // The fixed ranges of the other three screens.
        EXPECT_EQ(screens[5].view.properties.value(QStringLiteral("model")).value<InsightsModel*>()->insightRange(),
                  InsightRange::today);
        EXPECT_EQ(screens[6].view.properties.value(QStringLiteral("model")).value<InsightsModel*>()->insightRange(),
                  InsightRange::month);
        EXPECT_EQ(screens[7].view.properties.value(QStringLiteral("model")).value<InsightsModel*>()->insightRange(),
                  InsightRange::all);
    }

    // "Month" stored: the two images are the same picture.
    writeHistory();
    QSettings().setValue(QStringLiteral("InsightsRange"), QStringLiteral("Month"));
    // One prefix draws all four insights screens in the same run, so the pictures compared below
    // share the same history and the same time.
    renderSnapshots(sites, apps, nullptr, QStringLiteral("insights"));
    const auto image = [](const char* name) { return QImage(QDir(folder()).filePath(QLatin1String(name))); };
    EXPECT_EQ(image("insights-light.png"), image("insights-month-light.png"));
    EXPECT_EQ(image("insights-dark.png"), image("insights-month-dark.png"));
    // Shows that the equalities above mean something: yesterday's session appears in the month but
    // not in today. It would also fail if none of the images could be loaded, since null images
    // are equal.
    EXPECT_NE(image("insights-light.png"), image("insights-today-light.png"));
}

TEST_F(Snapshots, TheLiveRowOnlyForARunningKeyedSession)
{
    // Provides the one stored session, the single row expected whenever there is no live one.
    writeHistory();
    StatusModel live;
    live.setPhase(Phase::active);
    live.setStartedAt(now().addSecs(-1800));
    live.setActiveSeconds(1800);
    live.setSites(sites);

    struct Case {
        const char* name;
        StatusModel* status;
        bool test;
        bool liveRow;
    };
    StatusModel idle;
    // The last two cases share one active model and differ only in its test flag, so the flag
    // alone decides whether the live row appears.
    const Case cases[] = {{"no model (--snapshot)", nullptr, false, false},
                          {"idle model", &idle, false, false},
                          {"test session", &live, true, false},
                          {"keyed session", &live, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set on the shared model in every round; in the first two cases it has no effect, because
        // the model is not the one passed on.
        live.setTest(c.test);
        const QList<HistoryRow> rows = snapshotRows(c.status);
        ASSERT_EQ(rows.size(), c.liveRow ? 2 : 1);
        // The live row comes before the stored one. Comparing with the flag checks both
        // directions: the first row is in progress when a live row is expected and is not
        // otherwise.
        EXPECT_EQ(rows.first().endedBy == inProgressText(), c.liveRow);
        // The rows reach the insights, home and history screens.
        const std::vector<SnapshotScreen> screens = snapshotScreens(sites, apps, rows);
        auto* history = screens[10].view.properties.value(QStringLiteral("model")).value<HistoryModel*>();
        ASSERT_TRUE(history);
        EXPECT_EQ(history->rows().size(), rows.size());
    }
}

TEST_F(Snapshots, SampleModels)
{
    for (const Phase phase : {Phase::idle, Phase::active, Phase::ended}) {
        SCOPED_TRACE(SessionController::rawValue(phase).toStdString());
        const auto model = sampleStatusModel(phase, sites, apps);
        EXPECT_EQ(model->phase(), phase);
        EXPECT_EQ(model->sites(), sites);
        EXPECT_EQ(model->apps(), apps);
        // 2537 seconds are 42 min 17 s, so with the clock at 15:20:00 the start is 14:37:43. The
        // equality is exact and needs both readings of now() to agree. The active time below is
        // the same number, a session without a pause.
        EXPECT_EQ(model->startedAt(), now().addSecs(-2537));
        EXPECT_EQ(model->lastLength(), QStringLiteral("1 h 12 min"));
        EXPECT_EQ(model->keyPresent(), phase == Phase::ended);
        EXPECT_EQ(model->activeSeconds(), 2537);
        EXPECT_EQ(model->temptations(), 3);
        EXPECT_EQ(model->pairedKey(), QStringLiteral("3816"));
        // The optional must hold a value in each phase: in the idle and ended phases it is false,
        // which is not the same as empty.
        EXPECT_EQ(model->phoneFocusing(), std::optional<bool>(phase == Phase::active));
        EXPECT_TRUE(model->filterOK());
        EXPECT_TRUE(model->counting());
        EXPECT_EQ(model->emergencyLeft(), 5);
        // Each call must build a model of its own. The first one is still alive here, so equal
        // addresses could only mean a shared object.
        EXPECT_NE(model.get(), sampleStatusModel(phase, sites, apps).get());
    }
    const auto setup = sampleSetupModel(OnboardingModel::chrome, true);
    EXPECT_EQ(setup->step(), OnboardingModel::chrome);
    EXPECT_TRUE(setup->chromeDenied());
    EXPECT_EQ(setup->entered, OnboardingModel::chrome);
    // The Chrome pages have the Chrome step's dot: four dots, the second one current.
    EXPECT_TRUE(setup->chromeInstalled());
    // The index counts from 0.
    EXPECT_EQ(setup->stepIndex(), 1);
    EXPECT_TRUE(sampleSetupModel(OnboardingModel::chrome, false)->chromeInstalled());
    // The flag follows the step asked for: the Chrome step needs Chrome to be installed, with or
    // without the denied state, while the key step is shown as on a computer without it.
    EXPECT_FALSE(sampleSetupModel(OnboardingModel::key, false)->chromeInstalled());
    const auto list = sampleOnboardingModel(sites, apps);
    EXPECT_EQ(list->step(), OnboardingModel::blockList);
    EXPECT_EQ(list->entered, OnboardingModel::blockList);
    EXPECT_FALSE(list->chromeDenied());
    EXPECT_EQ(list->sites(), sites);
    EXPECT_EQ(list->apps(), apps);

    // The league pages: previews, the invite code on the join screen, a session on the board.
    const std::vector<SnapshotScreen> screens = snapshotScreens(sites, apps, {});
    auto* join = screens[22].view.properties.value(QStringLiteral("model")).value<LeagueModel*>();
    ASSERT_TRUE(join);
    EXPECT_TRUE(join->previewing());
    EXPECT_EQ(join->pendingCode(), QStringLiteral("R3VT-B6NJ"));
    // The session flag of these pages is written into their QML text and not passed as a property,
    // so the text itself is searched.
    EXPECT_TRUE(screens[23].view.qml.contains("sessionRunning: true"));
    EXPECT_TRUE(screens[21].view.qml.contains("sessionRunning: false"));
}

TEST_F(Snapshots, TheApplicationRendersThroughItsDelegate)
{
    AppDelegate delegate(engine, {});
    wireSubsystems(delegate);
    // Calling an empty function would throw, so the test stops here if wiring the subsystems did
    // not set the renderer.
    ASSERT_TRUE(delegate.renderSnapshots);
    // "move" is the beginning of one screen's name only, which keeps the run down to two images.
    EXPECT_EQ(delegate.renderSnapshots(sites, apps, nullptr, QStringLiteral("move")), folder());
    EXPECT_EQ(files(), filesOf({QStringLiteral("move")}));
}

// A snapshot asked for by URL while the main window is open: the run draws both appearances, and
// the open window keeps its own all along.
class LiveSnapshot : public LightAppTest {};

TEST_F(LiveSnapshot, ASnapshotByURLLeavesTheOpenWindowsAppearanceAlone)
{
    qputenv("MIVO_AGENT", "1");
    AppDelegate& d = make();
    // The application's renderer, for the idle panel only (a whole run takes long).
    d.renderSnapshots = [](const QStringList& sites, const QStringList& apps, StatusModel* live,
                           const std::optional<QString>&) -> std::optional<QString> {
        // The prefix that arrives with the call is ignored and replaced, while the lists and the
        // live model are passed on unchanged.
        return renderSnapshots(sites, apps, live, QStringLiteral("panel-idle"));
    };
    d.launch();
    settle();
    channel.deliverShow();
    settle();
    QQuickWindow* window = d.mainWindow().window();
    ASSERT_TRUE(window && window->isVisible());
    QQuickItem* view = d.mainWindow().root();
    const QColor light = Theme::windowBackgroundColor(false);
    // The starting point of the later comparisons: the window must already be light, or a constant
    // colour would not show that the dark drawing left it alone.
    ASSERT_EQ(view->property("color").value<QColor>(), light);

    // Connected only once the window is open and settled, so changes during the launch are not
    // counted. The signals also catch a switch that is undone before the timer below could see it.
    QSignalSpy appearance(&Theme::instance(), &Theme::appearanceChanged);
    QSignalSpy windowColour(window, &QQuickWindow::colorChanged);
    // What the open window shows, looked at whenever the run lets the event loop turn.
    QList<QColor> seen;
    QTimer look;
    // An interval of 0 makes the timer fire on each turn of the event loop, including turns taken
    // in the middle of the run.
    look.setInterval(0);
    QObject::connect(&look, &QTimer::timeout, [&] { seen << view->property("color").value<QColor>(); });
    look.start();
    channel.deliverURL(QStringLiteral("mivo://snapshot"));
    settle();
    look.stop();

    // No signal at all is allowed: switching the shared theme to dark and back would end in the
    // right colour but count as two changes.
    EXPECT_EQ(appearance.count(), 0);
    EXPECT_EQ(windowColour.count(), 0);
    EXPECT_EQ(window->color(), light);
    // Without some samples the next check would hold for an empty list and prove nothing.
    ASSERT_GT(seen.size(), 2);
    EXPECT_EQ(seen.count(light), seen.size());

    // Both appearances were drawn all the same: the dark image's card is the dark card colour.
    const QString folder = dataFilePath(QStringLiteral("snapshots"));
    const QImage lightImage(folder + QStringLiteral("/panel-idle-light.png"));
    const QImage darkImage(folder + QStringLiteral("/panel-idle-dark.png"));
    ASSERT_FALSE(lightImage.isNull());
    ASSERT_FALSE(darkImage.isNull());
    // The panel is 320 pixels wide, so 2000 pixels are a little more than six full rows: more than
    // stray edge pixels would give, yet far less than a card fills.
    EXPECT_GT(pixelsNear(darkImage, Theme::cardColor(true), 2), 2000);
    EXPECT_GT(pixelsNear(lightImage, Theme::cardColor(false), 2), 2000);
}

} // namespace
} // namespace mivo::test
