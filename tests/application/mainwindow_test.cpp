// The application's main window as the running copy wires it: every section with its page and
// model, the block-list model made anew at each opening, locked and reloaded by the session and
// saving through the session controller, and the move-to-Applications window with its move.
#include "appfixture.h"

#include "leagues/leagueaccountstorage.h"
#include "leagues/leagueapi.h"
#include "leagues/leaguemodel.h"
#include "mainwindow/blocklistmodel.h"
#include "mainwindow/historypage.h"
#include "mainwindow/insightsmodel.h"
#include "mainwindow/mainviewmodel.h"
#include "setup/installer.h"
#include "support/fakeleagueservice.h"
#include "support/finditem.h"
#include "support/layoutcheck.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <cmath>
#include <tuple>

namespace mivo::test {
namespace {

using Phase = SessionController::Phase;

class AppMainWindow : public AppTest {
protected:
    // A delegate with the application's own wiring of the main window and the move window; the
    // other services keep the bench's doubles.
    AppDelegate& wired()
    {
        AppDelegate& d = make();
        const auto kept = std::make_tuple(d.renderSnapshots, d.showOnboarding, d.leagueStartTimer,
                                          d.leagueRecordSession, d.leagueSetPendingCode);
        wireSubsystems(d);
        std::tie(d.renderSnapshots, d.showOnboarding, d.leagueStartTimer, d.leagueRecordSession,
                 d.leagueSetPendingCode) = kept;
        d.phone = {};
        return d;
    }

    // The running copy with a paired key plugged in.
    AppDelegate& running()
    {
        qputenv("MIVO_AGENT", "1");
        savePairedKey(QLatin1String(kKeySerial));
        plugKey();
        AppDelegate& d = wired();
        d.launch();
        settle();
        return d;
    }

    BlockListModel* blockModel() const { return qobject_cast<BlockListModel*>(delegate->blockModel()); }
    QQuickItem* root() const { return delegate->mainWindow().root(); }
    QQuickItem* shownPage() const
    {
        auto* loader = root() ? root()->findChild<QQuickItem*>(QStringLiteral("page")) : nullptr;
        return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
    }
};

TEST_F(AppMainWindow, EverySectionShowsItsPage)
{
    AppDelegate& d = running();
    QFile file(dataFilePath(QStringLiteral("sessions.csv")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("started,ended,minutes,ended_by,sites,apps,wall_min,temptations,hourly,tempted\n"
               "2026-03-06 10:00:00,2026-03-06 11:00:00,60,key,a.com,,60,2,,\"a.com=2\"\n");
    file.close();

    const struct {
        MivoSection section;
        const char* page;
    } cases[] = {
        {MivoSection::home, "homePage"},         {MivoSection::insights, "insightsPage"},
        {MivoSection::leagues, "leaguesPage"},   {MivoSection::blockList, "blockListPage"},
        {MivoSection::history, "historyPage"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.page);
        d.status().open(row.section);
        settle();
        ASSERT_TRUE(d.mainWindow().window());
        EXPECT_TRUE(d.mainWindow().window()->isVisible());
        QQuickItem* page = shownPage();
        ASSERT_TRUE(page);
        EXPECT_EQ(page->objectName(), QLatin1String(row.page));
        EXPECT_TRUE(page->isVisible());
        EXPECT_GT(page->implicitHeight(), 100);
        auto* vm = root()->findChild<MainViewModel*>();
        ASSERT_TRUE(vm);
        EXPECT_EQ(vm->rows().size(), 1);
        switch (row.section) {
        case MivoSection::home:
            EXPECT_EQ(vm->weekChart()->total(), QStringLiteral("1 h"));
            EXPECT_TRUE(findItem(page, QStringLiteral("panel"))->property("item").value<QObject*>());
            break;
        case MivoSection::insights:
            EXPECT_EQ(page->property("model").value<QObject*>(), vm->insights());
            EXPECT_FALSE(vm->insights()->empty());
            break;
        case MivoSection::leagues:
            EXPECT_EQ(page->property("model").value<QObject*>(), &LeagueModel::shared());
            break;
        case MivoSection::blockList:
            // The delegate's model of this opening.
            ASSERT_TRUE(findItem(page, QStringLiteral("blockListView")));
            EXPECT_EQ(findItem(page, QStringLiteral("blockListView"))->property("model").value<QObject*>(),
                      d.blockModel());
            break;
        case MivoSection::history:
            EXPECT_EQ(page->property("model").value<QObject*>(), vm->history());
            EXPECT_EQ(vm->history()->rows().size(), 1);
            break;
        }
    }
}

// Opening the leagues page from the panel or a link loads the leagues once: whether the window
// was never shown, is open on another page, on the leagues page, or closed. With a token the
// service no longer knows, that one load explains what happened.
TEST_F(AppMainWindow, OneOpeningOfTheLeaguesPageLoadsOnce)
{
    FakeLeagueService service;
    ASSERT_TRUE(LeagueAPI::setApiBaseURL(service.baseUrl()));
    QString userId;
    const QString token = service.createUser(QStringLiteral("Ann"), &userId);
    saveToken(token);
    saveAccount(LeagueAccount{userId, QStringLiteral("Ann")});
    LeagueModel& model = LeagueModel::shared();
    model.adoptAccount(LeagueAccount{userId, QStringLiteral("Ann")});
    const auto idle = [&] {
        return QTest::qWaitFor([&] {
            settle();
            return !model.busy();
        }, 5000);
    };
    const auto listRequests = [&] { return service.requestsTo(QStringLiteral("GET"), QStringLiteral("leagues")).size(); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return listRequests() == 1; }, 5000));
    ASSERT_TRUE(idle());

    AppDelegate& d = running();
    const struct {
        const char* name;
        std::function<void()> before;
    } cases[] = {
        {"first opening", [] {}},
        {"open on the home page", [&] { d.status().open(MivoSection::home); }},
        {"open on the leagues page", [] {}},
        {"closed on the history page", [&] { d.status().open(MivoSection::history); d.mainWindow().close(); }},
        {"closed on the leagues page", [&] { d.mainWindow().close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        ASSERT_TRUE(idle());
        service.clearRequests();
        d.status().open(MivoSection::leagues);
        ASSERT_TRUE(idle());
        settle();
        EXPECT_EQ(listRequests(), 1);
        EXPECT_EQ(shownPage()->objectName(), QLatin1String("leaguesPage"));
        EXPECT_FALSE(model.error());
    }

    service.rejectToken(token);
    d.status().open(MivoSection::home);
    ASSERT_TRUE(idle());
    service.clearRequests();
    d.status().open(MivoSection::leagues);
    ASSERT_TRUE(idle());
    settle();
    EXPECT_EQ(listRequests(), 1);
    EXPECT_EQ(model.error(), QStringLiteral("Your League account isn't on the server any more. Start or join a league "
                                            "to set it up again."));
    EXPECT_FALSE(model.account());
    model.clearLocal();
    LeagueAPI::setApiBaseURL({});
}

TEST_F(AppMainWindow, EachOpeningMakesANewBlockListModelFromTheSavedList)
{
    AppDelegate& d = running();
    EXPECT_FALSE(d.blockModel());
    d.status().open(MivoSection::blockList);
    BlockListModel* first = blockModel();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sites(), d.session().prefs().sites);
    EXPECT_EQ(first->selectedApps(),
              QSet<QString>(d.session().prefs().apps.begin(), d.session().prefs().apps.end()));
    EXPECT_FALSE(first->locked());

    // Opening again on the same page replaces the model under the editor.
    d.status().open(MivoSection::blockList);
    settle();
    ASSERT_TRUE(blockModel());
    EXPECT_NE(blockModel(), first);
    EXPECT_EQ(findItem(root(), QStringLiteral("blockListView"))->property("model").value<QObject*>(), blockModel());
}

TEST_F(AppMainWindow, ASessionLocksTheModelAndItsEndReloadsTheSavedList)
{
    AppDelegate& d = running();
    d.status().open(MivoSection::blockList);
    settle();
    BlockListModel* model = blockModel();
    ASSERT_TRUE(model);
    QQuickItem* banner = findItem(root(), QStringLiteral("lockedBanner"));
    ASSERT_TRUE(banner);
    EXPECT_FALSE(banner->isVisible());

    d.status().startSession(false);
    settle();
    EXPECT_TRUE(model->locked());
    EXPECT_TRUE(banner->isVisible());

    // Edits that reach the model during a session are not saved, and the end puts the saved list
    // back.
    const QStringList saved = d.session().prefs().sites;
    model->setSites({QStringLiteral("only-now.example")});
    model->setSelectedApps({QStringLiteral("Music")});
    d.session().end(QStringLiteral("key"));
    settle();
    EXPECT_FALSE(model->locked());
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(model->sites(), saved);
    EXPECT_EQ(model->selectedApps(),
              QSet<QString>(d.session().prefs().apps.begin(), d.session().prefs().apps.end()));

    // A closed window's model still follows the sessions.
    d.mainWindow().close();
    d.status().startSession(false);
    EXPECT_TRUE(model->locked());
}

TEST_F(AppMainWindow, ABlockListChangeIsSavedAndReachesThePanel)
{
    AppDelegate& d = running();
    d.status().open(MivoSection::blockList);
    BlockListModel* model = blockModel();
    ASSERT_TRUE(model);
    model->setNewSite(QStringLiteral("  Focus-Thief.EXAMPLE/some/page "));
    model->addSite();
    EXPECT_TRUE(d.session().prefs().sites.contains(QStringLiteral("focus-thief.example")));
    EXPECT_TRUE(loadPrefs().sites.contains(QStringLiteral("focus-thief.example")));
    EXPECT_TRUE(d.status().sites().contains(QStringLiteral("focus-thief.example")));

    model->toggleApp(QStringLiteral("Music"));
    EXPECT_TRUE(d.session().prefs().apps.contains(QStringLiteral("Music")));
    EXPECT_TRUE(d.status().apps().contains(QStringLiteral("Music")));
}

TEST_F(AppMainWindow, OutsideTheApplicationsFolderTheMoveWindowShowsWithTheMove)
{
    // A bundle that is not there: the move fails at once and says why.
    setBundlePathOverride(QDir::tempPath() + QStringLiteral("/mivo-elsewhere-") +
                          QString::number(QCoreApplication::applicationPid()) + QStringLiteral("/Mivo.app"));
    AppDelegate& d = wired();
    d.launch();
    settle();
    EXPECT_EQ(d.role(), Role::moveToApplications);
    ASSERT_TRUE(d.mainWindow().window());
    EXPECT_TRUE(d.mainWindow().window()->isVisible());
    EXPECT_EQ(d.mainWindow().window()->title(), QStringLiteral("Mivo"));
    QQuickItem* view = root();
    ASSERT_TRUE(view);
    auto* model = qobject_cast<MoveToApplicationsModel*>(view->property("m").value<QObject*>());
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->error().isEmpty());
    EXPECT_FALSE(d.statusItem());

    QMetaObject::invokeMethod(view->findChild<QObject*>(QStringLiteral("move")), "clicked");
    settle();
    EXPECT_EQ(model->error(), MoveToApplicationsModel::failureText(
                                  QStringLiteral("Mivo is not running from its application bundle.")));
    EXPECT_TRUE(findItem(view, QStringLiteral("alert"))->isVisible());

    // The real window grows with the alert, so that the reason and its OK button show whole; once
    // dismissed, the window is as before.
    QQuickWindow* window = d.mainWindow().window();
    settle();
    QQuickItem* ok = findItem(view, QStringLiteral("alertOK"));
    ASSERT_TRUE(ok);
    const QRectF okRect = ok->mapRectToScene(QRectF(0, 0, ok->width(), ok->height()));
    EXPECT_TRUE(QRectF(QPointF(0, 0), window->size()).contains(okRect))
        << okRect.bottom() << " in a window " << window->height() << " high";
    EXPECT_GE(window->minimumHeight(), int(std::ceil(view->implicitHeight())));
    expectLaidOutWhole(*view, window->size());
    QMetaObject::invokeMethod(ok, "clicked");
    settle();
    EXPECT_TRUE(model->error().isEmpty());
    EXPECT_EQ(window->size(), QSize(420, int(std::ceil(view->implicitHeight()))));
    EXPECT_LT(window->height(), okRect.bottom());
}

} // namespace
} // namespace mivo::test
