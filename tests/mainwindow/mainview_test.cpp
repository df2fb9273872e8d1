// The main window's root view: the sidebar's sections and footer, the section bound to the status
// model, history reloads on the window's appearance and on section and phase changes, each
// section's page with its model and the rows it gets, the stored insights range, and renders of
// every section in light and dark.
#include "core/history.h"
#include "core/localfiles.h"
#include "leagues/leaguemodel.h"
#include "mainwindow/blocklistmodel.h"
#include "mainwindow/mainviewmodel.h"
#include "mainwindowmodules.h"
#include "platform/datadirectory.h"
#include "look/renderer.h"
#include "look/theme.h"
#include "panel/statusmodel.h"
#include "support/fakeapplayers.h"
#include "support/fakesecretstore.h"
#include "support/faketime.h"
#include "support/fakeworkspace.h"
#include "support/qmlwarnings.h"
#include "support/finditem.h"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace mivo::test {
namespace {

using Phase = SessionController::Phase;

const QUrl mainView(QStringLiteral("qrc:/qt/qml/Mivo/MainWindow/MainView.qml"));

int distance(const QColor& a, const QColor& b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

class MainViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir folder(dataDirectory());
        for (const QString& name : folder.entryList(QDir::Files))
            folder.remove(name);
        QSettings().clear();
        test::setUpMainWindowModules(engine);
        Theme::instance().setDark(false);
        workspace.installed = {FakeWorkspace::installedApp(QStringLiteral("Mail")),
                               FakeWorkspace::installedApp(QStringLiteral("Music")),
                               FakeWorkspace::installedApp(QStringLiteral("Notes"))};
        blockList = std::make_unique<BlockListModel>(
            QStringList{QStringLiteral("news.example"), QStringLiteral("video.example")},
            QStringList{QStringLiteral("Mail")}, false, workspace);
    }

    QVariantMap properties()
    {
        return {{QStringLiteral("m"), QVariant::fromValue(&status)},
                {QStringLiteral("blockList"), QVariant::fromValue<QObject*>(blockList.get())}};
    }

    QQuickItem* make()
    {
        QQmlComponent component(&engine, mainView);
        EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
        view.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(properties())));
        EXPECT_TRUE(view);
        return view.get();
    }
    MainViewModel* vm() const { return view ? view->findChild<MainViewModel*>() : nullptr; }

    // The page the detail shows now.
    QQuickItem* shownPage() const
    {
        auto* loader = view ? view->findChild<QQuickItem*>(QStringLiteral("page")) : nullptr;
        return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
    }
    QObject* pageModel() const
    {
        QQuickItem* page = shownPage();
        if (page && page->objectName() == QLatin1String("blockListPage"))
            page = findItem(page, QStringLiteral("blockListView"));
        return page ? page->property("model").value<QObject*>() : nullptr;
    }

    // A running keyed session of five minutes, started at 9:00 today.
    void startSession()
    {
        status.setStartedAt(time.now().addSecs(-303));
        status.setActiveSeconds(300);
        status.setActiveByHour({{QStringLiteral("2026-03-07 09"), 300.0}});
        status.setPhase(Phase::active);
    }

    static void writeHistoryRow(const QString& started, const QString& ended, int minutes)
    {
        QFile file(dataFilePath(QStringLiteral("sessions.csv")));
        const bool fresh = !file.exists();
        ASSERT_TRUE(file.open(QIODevice::Append));
        if (fresh)
            file.write("started,ended,minutes,ended_by,sites,wall_min,temptations,hourly,tempted\n");
        file.write(QStringLiteral("%1,%2,%3,key,a.com,%3,0,,\n").arg(started, ended).arg(minutes).toUtf8());
    }

    FakeTime time;
    FakeSecretStore keyring;
    FakeWorkspace workspace;
    FakeInfoDictionary info{QJsonObject{{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.4.2")}}};
    QQmlEngine engine;
    QmlWarnings warnings{engine};
    StatusModel status;
    std::unique_ptr<BlockListModel> blockList;
    std::unique_ptr<QQuickItem> view;
};

TEST_F(MainViewTest, SidebarListsTheFiveSectionsWithTheirSymbols)
{
    make();
    ASSERT_TRUE(vm());
    EXPECT_EQ(vm()->sectionTitles(), (QStringList{"Home", "Insights", "Leagues", "Blocked list", "History"}));
    EXPECT_EQ(vm()->sectionSymbols(),
              (QStringList{"house", "chart.bar.xaxis", "person.3", "list.bullet", "clock.arrow.circlepath"}));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(findItem(view.get(), QStringLiteral("section%1").arg(i))) << i;
}

TEST_F(MainViewTest, FooterShowsTheVersionAndChecksForUpdates)
{
    make();
    auto* version = view->findChild<QQuickItem*>(QStringLiteral("version"));
    ASSERT_TRUE(version);
    EXPECT_EQ(version->property("text").toString(), QStringLiteral("Version 1.4.2"));
    int checks = 0;
    status.checkUpdates = [&] { ++checks; };
    auto* button = view->findChild<QObject*>(QStringLiteral("checkUpdates"));
    ASSERT_TRUE(button);
    QMetaObject::invokeMethod(button, "clicked");
    EXPECT_EQ(checks, 1);
}

TEST_F(MainViewTest, WithoutAShortVersionTheFooterShowsAQuestionMark)
{
    info.values.remove(QStringLiteral("CFBundleShortVersionString"));
    EXPECT_EQ(MainViewModel::versionText(), QStringLiteral("Version ?"));
}

TEST_F(MainViewTest, HistoryIsReadOnAppearanceAndOnSectionAndPhaseChanges)
{
    writeHistoryRow(QStringLiteral("2026-03-06 10:00:00"), QStringLiteral("2026-03-06 11:00:00"), 60);
    make();
    ASSERT_TRUE(vm());
    EXPECT_EQ(vm()->reloads(), 1);
    EXPECT_EQ(vm()->rows().size(), 1);

    writeHistoryRow(QStringLiteral("2026-03-07 08:00:00"), QStringLiteral("2026-03-07 08:30:00"), 30);
    status.setSection(MivoSection::history);
    EXPECT_EQ(vm()->reloads(), 2);
    ASSERT_EQ(vm()->rows().size(), 2);
    EXPECT_EQ(vm()->rows().front().minutes, 30); // newest first
    status.setSection(MivoSection::home);
    EXPECT_EQ(vm()->reloads(), 3);
    status.setPhase(Phase::active);
    EXPECT_EQ(vm()->reloads(), 4);
}

TEST_F(MainViewTest, PagesSeeTheLiveRowOnlyForAKeyedSession)
{
    make();
    EXPECT_EQ(vm()->rowCount(), 0);
    EXPECT_FALSE(vm()->sessionRunning());

    status.setStartedAt(time.now().addSecs(-600));
    status.setActiveSeconds(540);
    status.setPhase(Phase::active);
    EXPECT_EQ(vm()->rowCount(), 1);
    EXPECT_TRUE(vm()->sessionRunning());

    status.setTest(true);
    EXPECT_EQ(vm()->rowCount(), 0);
    EXPECT_FALSE(vm()->sessionRunning());
}

TEST_F(MainViewTest, ClickingASectionSelectsIt)
{
    make();
    QQuickWindow window;
    window.resize(820, 600);
    view->setParentItem(window.contentItem());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* row = findItem(view.get(), QStringLiteral("section3"));
    ASSERT_TRUE(row);
    const QPointF centre = row->mapToScene(QPointF(row->width() / 2, row->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
    EXPECT_EQ(status.section(), MivoSection::blockList);
    EXPECT_TRUE(row->property("selected").toBool());
    EXPECT_FALSE(findItem(view.get(), QStringLiteral("section0"))->property("selected").toBool());
    view->setParentItem(nullptr);
}

TEST_F(MainViewTest, StoredInsightsRange)
{
    const std::vector<std::pair<QVariant, QString>> cases{
        {QVariant(), "Week"},
        {QStringLiteral("Month"), "Month"},
        {QStringLiteral("month"), "Week"},
        {QStringLiteral(""), "Week"},
        {QStringLiteral("All time"), "All time"},
        {QStringLiteral("Today"), "Today"},
        {42, "Week"},
    };
    for (const auto& [stored, expected] : cases) {
        if (stored.isValid())
            QSettings().setValue(QStringLiteral("InsightsRange"), stored);
        else
            QSettings().remove(QStringLiteral("InsightsRange"));
        EXPECT_EQ(MainViewModel::storedInsightsRange(), expected) << stored.toString().toStdString();
    }
}

TEST_F(MainViewTest, EachSectionShowsItsPageWithItsModel)
{
    make();
    ASSERT_TRUE(vm());
    const struct {
        MivoSection section;
        const char* page;
        std::function<QObject*()> model;
    } cases[] = {
        {MivoSection::home, "homePage", [] { return nullptr; }},
        {MivoSection::insights, "insightsPage", [this] { return vm()->insights(); }},
        {MivoSection::leagues, "leaguesPage", [] { return &LeagueModel::shared(); }},
        {MivoSection::blockList, "blockListPage", [this] { return blockList.get(); }},
        {MivoSection::history, "historyPage", [this] { return vm()->history(); }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.page);
        status.setSection(row.section);
        QQuickItem* page = shownPage();
        ASSERT_TRUE(page);
        EXPECT_EQ(page->objectName(), QLatin1String(row.page));
        EXPECT_GT(page->implicitHeight(), 100);
        if (row.section == MivoSection::home) {
            QQuickItem* chart = findItem(page, QStringLiteral("weekChart"));
            ASSERT_TRUE(chart);
            EXPECT_EQ(chart->property("model").value<QObject*>(), vm()->weekChart());
            auto* panel = findItem(page, QStringLiteral("panel"));
            ASSERT_TRUE(panel);
            EXPECT_TRUE(panel->property("item").value<QObject*>());
        } else {
            EXPECT_EQ(pageModel(), row.model());
        }
    }
}

TEST_F(MainViewTest, PagesGetTheHistoryWithTheLiveRowInFront)
{
    writeHistoryRow(QStringLiteral("2026-03-06 10:00:00"), QStringLiteral("2026-03-06 11:00:00"), 60);
    make();
    startSession();
    // Home: the week chart counts yesterday's hour and the running session's five minutes.
    EXPECT_EQ(vm()->weekChart()->total(), QStringLiteral("1 h 5 min"));
    status.setActiveSeconds(600);
    EXPECT_EQ(vm()->weekChart()->total(), QStringLiteral("1 h 10 min"));

    status.setSection(MivoSection::insights);
    EXPECT_FALSE(vm()->insights()->empty());
    EXPECT_EQ(pageModel(), vm()->insights());

    status.setSection(MivoSection::history);
    const QList<HistoryRow>& rows = vm()->history()->rows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.front().endedBy, QStringLiteral("in progress"));
    EXPECT_EQ(rows.back().minutes, 60);
    // The session ends and its row is in the file: the live row gives way to it.
    writeHistoryRow(QStringLiteral("2026-03-07 09:00:00"), QStringLiteral("2026-03-07 09:10:00"), 10);
    status.setPhase(Phase::idle);
    ASSERT_EQ(vm()->history()->rows().size(), 2);
    EXPECT_EQ(vm()->history()->rows().front().minutes, 10);
}

TEST_F(MainViewTest, ATestSessionGivesNoLiveRow)
{
    make();
    startSession();
    status.setTest(true);
    EXPECT_EQ(vm()->weekChart()->total(), QStringLiteral("under a minute"));
    status.setSection(MivoSection::history);
    EXPECT_TRUE(vm()->history()->rows().isEmpty());
}

TEST_F(MainViewTest, InsightsAndHistoryStartAfreshOnEachShowing)
{
    QSettings().setValue(QStringLiteral("InsightsRange"), QStringLiteral("Month"));
    status.setSection(MivoSection::insights);
    make();
    InsightsModel* insights = vm()->insights();
    EXPECT_EQ(insights->insightRange(), InsightRange::month);
    EXPECT_EQ(pageModel(), insights);
    // The range picked in the page stays while the page is shown, a phase change included.
    insights->pickRange(0);
    status.setPhase(Phase::active);
    EXPECT_EQ(vm()->insights(), insights);
    EXPECT_EQ(insights->insightRange(), InsightRange::today);
    // A new showing starts from the stored range.
    status.setSection(MivoSection::home);
    QSettings().setValue(QStringLiteral("InsightsRange"), QStringLiteral("All time"));
    status.setSection(MivoSection::insights);
    EXPECT_NE(vm()->insights(), insights);
    EXPECT_EQ(vm()->insights()->insightRange(), InsightRange::all);
    EXPECT_EQ(pageModel(), vm()->insights());

    // The history page's picked day, the same way.
    status.setSection(MivoSection::history);
    HistoryModel* history = vm()->history();
    const QDateTime monday = QDateTime(QDate(2026, 3, 2), QTime(0, 0));
    history->pick(double(monday.toMSecsSinceEpoch()));
    status.setPhase(Phase::idle);
    EXPECT_EQ(vm()->history(), history);
    EXPECT_EQ(history->picked(), monday);
    status.setSection(MivoSection::home);
    status.setSection(MivoSection::history);
    EXPECT_EQ(vm()->history()->picked(), std::nullopt);
    EXPECT_EQ(pageModel(), vm()->history());
}

TEST_F(MainViewTest, TheLeaguesPageKnowsWhenAKeyedSessionRuns)
{
    status.setSection(MivoSection::leagues);
    make();
    QQuickItem* page = shownPage();
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->property("sessionRunning").toBool());
    startSession();
    EXPECT_TRUE(page->property("sessionRunning").toBool());
    status.setTest(true);
    EXPECT_FALSE(page->property("sessionRunning").toBool());
    status.setTest(false);
    status.setPhase(Phase::ended);
    EXPECT_FALSE(page->property("sessionRunning").toBool());
}

TEST_F(MainViewTest, TheBlockListPageEditsTheWindowsModel)
{
    status.setSection(MivoSection::blockList);
    make();
    QQuickItem* editor = findItem(view.get(), QStringLiteral("blockListView"));
    ASSERT_TRUE(editor);
    auto* banner = findItem(editor, QStringLiteral("lockedBanner"));
    ASSERT_TRUE(banner);
    EXPECT_FALSE(banner->isVisible());
    blockList->setLocked(true);
    EXPECT_TRUE(banner->isVisible());
}

TEST_F(MainViewTest, WithoutABlockListModelTheSectionIsEmpty)
{
    status.setSection(MivoSection::blockList);
    QQmlComponent component(&engine, mainView);
    view.reset(qobject_cast<QQuickItem*>(
        component.createWithInitialProperties({{QStringLiteral("m"), QVariant::fromValue(&status)}})));
    ASSERT_TRUE(view);
    EXPECT_FALSE(findItem(view.get(), QStringLiteral("blockListView")));
}

TEST_F(MainViewTest, RendersEverySectionInLightAndDark)
{
    // A week of sessions, some with temptations, and an older one.
    const char* lines[] = {
        "2026-02-20 14:00:00,2026-02-20 15:30:00,90,key,a.com,,90,0,,",
        "2026-03-01 09:10:00,2026-03-01 10:40:00,90,key,a.com,,92,2,\"2026-03-01 09=3000;2026-03-01 10=2400\",\"video.example=2\"",
        "2026-03-03 20:00:00,2026-03-03 20:45:00,45,key,a.com,,45,0,,",
        "2026-03-04 08:30:00,2026-03-04 11:00:00,150,key,a.com,Mail,155,5,"
        "\"2026-03-04 08=1800;2026-03-04 09=3600;2026-03-04 10=3600\",\"news.example=3;Mail=2\"",
        "2026-03-06 13:00:00,2026-03-06 14:10:00,70,emergency end,a.com,,70,1,,\"news.example=1\"",
        "2026-03-07 07:00:00,2026-03-07 08:20:00,80,key,a.com,,80,0,,",
    };
    {
        QFile file(dataFilePath(QStringLiteral("sessions.csv")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("started,ended,minutes,ended_by,sites,apps,wall_min,temptations,hourly,tempted\n");
        for (const char* line : lines)
            file.write(QByteArray(line) + '\n');
    }
    QQmlComponent component(&engine, mainView);
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    const char* names[] = {"home", "insights", "leagues", "blocklist", "history"};
    for (const MivoSection section : allSections()) {
        status.setSection(section);
        for (const bool dark : {false, true}) {
            const QImage image = renderToImage(component, dark, properties());
            ASSERT_EQ(image.size(), QSize(820, 600));
            // The sidebar's material and the detail's window background.
            EXPECT_LE(distance(image.pixelColor(80, 590), Theme::materialColor(dark)), 4);
            const QString path = QStringLiteral(MIVO_BINARY_DIR "/snapshots-test/mainview-") +
                                 QLatin1String(names[int(section)]) + (dark ? "-dark.png" : "-light.png");
            EXPECT_TRUE(writePng(image, path));
        }
    }
}

} // namespace
} // namespace mivo::test
