// The block-list model: adding sites through the normaliser, selecting applications, what is
// reported for saving, and the list of applications built from the workspace.
#include "mainwindow/blocklistmodel.h"

#include "support/fakeworkspace.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace mivo::test {
namespace {

using AppItem = BlockListModel::AppItem;

struct Report {
    QStringList sites;
    QStringList apps;
};

class BlockListModelTest : public ::testing::Test {
protected:
    std::unique_ptr<BlockListModel> make(const QStringList& sites = {}, const QStringList& apps = {},
                                         bool locked = false)
    {
        auto model = std::make_unique<BlockListModel>(sites, apps, locked);
        model->onChange = [this](const QStringList& s, const QStringList& a) { reports.push_back({s, a}); };
        return model;
    }

    static QStringList names(const std::vector<AppItem>& items)
    {
        QStringList result;
        for (const AppItem& item : items)
            result << item.name;
        return result;
    }

    FakeWorkspace workspace;
    std::vector<Report> reports;
};

TEST_F(BlockListModelTest, StartsWithTheGivenListsAndEmptyTexts)
{
    const auto model = make({QStringLiteral("Reddit.com"), QStringLiteral("x.com")}, {QStringLiteral("Mail")}, true);
    // The saved sites are taken as they are, not normalised again.
    EXPECT_EQ(model->sites(), (QStringList{QStringLiteral("Reddit.com"), QStringLiteral("x.com")}));
    EXPECT_EQ(model->selectedApps(), QSet<QString>{QStringLiteral("Mail")});
    EXPECT_TRUE(model->locked());
    EXPECT_TRUE(model->newSite().isEmpty());
    EXPECT_TRUE(model->search().isEmpty());
    EXPECT_TRUE(model->error().isEmpty());
    EXPECT_TRUE(reports.empty());
}

// Typed texts against what ends up in the list, after the site normaliser's rules.
TEST_F(BlockListModelTest, AddSiteStoresTheNormalisedHost)
{
    const struct {
        const char* typed;
        const char* stored;
    } cases[] = {
        {"  HTTPS://WWW.Example.COM:8080/path/page?q=1#top  ", "example.com"},
        {"www.news.example.org/", "news.example.org"},
        {"\tShop.Example.net.\t", "shop.example.net"},
        {"www.www.example.com", "www.example.com"},
        {"example.com/a b", "example.com"},
        {"b\u00FCcher.example", "b\u00FCcher.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        reports.clear();
        const auto model = make();
        model->setNewSite(QString::fromUtf8(c.typed));
        model->addSite();
        EXPECT_EQ(model->sites(), QStringList{QString::fromUtf8(c.stored)});
        EXPECT_TRUE(model->newSite().isEmpty());
        EXPECT_TRUE(model->error().isEmpty());
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].sites, QStringList{QString::fromUtf8(c.stored)});
    }
}

TEST_F(BlockListModelTest, InvalidSitesKeepTheTextAndShowTheOneErrorText)
{
    const QString longSite = QString(10000, QLatin1Char('a')) + QStringLiteral(".com");
    const QString cases[] = {
        QStringLiteral("localhost"),      QStringLiteral("www."),           QStringLiteral("my site.com"),
        QStringLiteral("user:pw@host.com"), QStringLiteral("under_score.com"), QStringLiteral("*.example.com"),
        QStringLiteral("<b>x</b>.com"),   longSite,
    };
    for (const QString& typed : cases) {
        SCOPED_TRACE(typed.left(40).toStdString());
        const auto model = make({QStringLiteral("x.com")});
        QSignalSpy sites(model.get(), &BlockListModel::sitesChanged);
        model->setNewSite(typed);
        model->addSite();
        EXPECT_EQ(model->error(),
                  QStringLiteral("That doesn't look like a website. Try something like reddit.com"));
        EXPECT_EQ(model->newSite(), typed);
        EXPECT_EQ(model->sites(), QStringList{QStringLiteral("x.com")});
        EXPECT_EQ(sites.count(), 0);
        EXPECT_TRUE(reports.empty());
    }
}

TEST_F(BlockListModelTest, TheErrorStaysUntilASuccessfulOrDuplicateAddButNotAnEmptyOne)
{
    const auto model = make({QStringLiteral("x.com")});
    QSignalSpy errors(model.get(), &BlockListModel::errorChanged);
    model->setNewSite(QStringLiteral("nonsense"));
    model->addSite();
    ASSERT_FALSE(model->error().isEmpty());

    // Only spaces and tabs: nothing happens at all.
    model->setNewSite(QStringLiteral(" \t  "));
    model->addSite();
    EXPECT_FALSE(model->error().isEmpty());
    EXPECT_EQ(model->newSite(), QStringLiteral(" \t  "));
    EXPECT_EQ(errors.count(), 1);

    // A duplicate clears the field and the error and reports nothing.
    model->setNewSite(QStringLiteral("https://X.com/home"));
    model->addSite();
    EXPECT_TRUE(model->error().isEmpty());
    EXPECT_TRUE(model->newSite().isEmpty());
    EXPECT_EQ(model->sites(), QStringList{QStringLiteral("x.com")});
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(errors.count(), 2);
}

TEST_F(BlockListModelTest, AddingTheSameAddressTwiceStoresItOnceAndReportsOnce)
{
    const auto model = make({QStringLiteral("reddit.com")});
    for (int i = 0; i < 2; ++i) {
        model->setNewSite(QStringLiteral("  https://WWW.Example.com/watch?v=1 "));
        model->addSite();
    }
    EXPECT_EQ(model->sites(), (QStringList{QStringLiteral("reddit.com"), QStringLiteral("example.com")}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].sites, (QStringList{QStringLiteral("reddit.com"), QStringLiteral("example.com")}));
}

TEST_F(BlockListModelTest, CanAddFollowsTheTrimmedField)
{
    const auto model = make();
    QSignalSpy changed(model.get(), &BlockListModel::newSiteChanged);
    EXPECT_FALSE(model->canAdd());
    model->setNewSite(QStringLiteral(" \t"));
    EXPECT_FALSE(model->canAdd());
    model->setNewSite(QStringLiteral(" a"));
    EXPECT_TRUE(model->canAdd());
    model->setNewSite(QStringLiteral(" a"));
    EXPECT_EQ(changed.count(), 2); // setters emit only on a change
}

TEST_F(BlockListModelTest, RemoveSiteTakesEveryEqualEntryAndReportsOnce)
{
    const auto model = make({QStringLiteral("a.com"), QStringLiteral("b.com"), QStringLiteral("a.com"),
                             QStringLiteral("A.com")});
    model->removeSite(QStringLiteral("a.com"));
    EXPECT_EQ(model->sites(), (QStringList{QStringLiteral("b.com"), QStringLiteral("A.com")}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].sites, (QStringList{QStringLiteral("b.com"), QStringLiteral("A.com")}));
}

TEST_F(BlockListModelTest, ToggleTwiceRestoresTheSelectionAndReportsTwice)
{
    const auto model = make({}, {QStringLiteral("Mail")});
    model->toggleApp(QStringLiteral("Slack"));
    EXPECT_EQ(model->selectedApps(), (QSet<QString>{QStringLiteral("Mail"), QStringLiteral("Slack")}));
    model->toggleApp(QStringLiteral("Slack"));
    EXPECT_EQ(model->selectedApps(), QSet<QString>{QStringLiteral("Mail")});
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].apps, (QStringList{QStringLiteral("Mail"), QStringLiteral("Slack")}));
    EXPECT_EQ(reports[1].apps, QStringList{QStringLiteral("Mail")});
}

TEST_F(BlockListModelTest, ReportedAppsAreInPlainStringOrder)
{
    const auto model = make({QStringLiteral("b.com"), QStringLiteral("a.com")},
                            {QStringLiteral("zoom"), QStringLiteral("Slack"), QStringLiteral("discord")});
    model->toggleApp(QStringLiteral("Zed"));
    ASSERT_EQ(reports.size(), 1u);
    // Upper case before lower case; sites keep their list order.
    EXPECT_EQ(reports[0].apps, (QStringList{QStringLiteral("Slack"), QStringLiteral("Zed"),
                                            QStringLiteral("discord"), QStringLiteral("zoom")}));
    EXPECT_EQ(reports[0].sites, (QStringList{QStringLiteral("b.com"), QStringLiteral("a.com")}));
}

TEST_F(BlockListModelTest, WithoutACallbackNothingIsReportedAndNothingBreaks)
{
    BlockListModel model({}, {}, false);
    model.setNewSite(QStringLiteral("example.com"));
    model.addSite();
    model.toggleApp(QStringLiteral("Mail"));
    model.notifyChange();
    EXPECT_EQ(model.sites(), QStringList{QStringLiteral("example.com")});
}

TEST_F(BlockListModelTest, TheModelAcceptsChangesWhileLocked)
{
    // Keeping the list unchanged during a session is the view's and the controller's job.
    const auto model = make({}, {}, true);
    model->setNewSite(QStringLiteral("example.com"));
    model->addSite();
    model->toggleApp(QStringLiteral("Mail"));
    EXPECT_EQ(model->sites(), QStringList{QStringLiteral("example.com")});
    EXPECT_EQ(reports.size(), 2u);
}

TEST_F(BlockListModelTest, LockedAndListSettersEmitOnlyOnChange)
{
    const auto model = make({QStringLiteral("a.com")}, {QStringLiteral("Mail")});
    QSignalSpy locked(model.get(), &BlockListModel::lockedChanged);
    QSignalSpy sites(model.get(), &BlockListModel::sitesChanged);
    QSignalSpy apps(model.get(), &BlockListModel::selectedAppsChanged);
    model->setLocked(false);
    model->setLocked(true);
    model->setLocked(true);
    model->setSites({QStringLiteral("a.com")});
    model->setSites({QStringLiteral("b.com")});
    model->setSelectedApps({QStringLiteral("Mail")});
    model->setSelectedApps({QStringLiteral("Notes")});
    EXPECT_EQ(locked.count(), 1);
    EXPECT_EQ(sites.count(), 1);
    EXPECT_EQ(apps.count(), 1);
    EXPECT_TRUE(reports.empty()); // the owner's write-back is not a change to save
}

// The application list.

TEST_F(BlockListModelTest, AllAppsListsEachInstalledApplicationOnceByName)
{
    workspace.installed = {
        FakeWorkspace::installedApp(QStringLiteral("Slack")),
        FakeWorkspace::installedApp(QStringLiteral("calendar")),
        FakeWorkspace::installedApp(QStringLiteral("Slack"), QStringLiteral("/home/u/Applications")),
        FakeWorkspace::installedApp(QStringLiteral("Arc")),
    };
    const auto model = make();
    EXPECT_EQ(names(model->allApps()),
              (QStringList{QStringLiteral("Arc"), QStringLiteral("calendar"), QStringLiteral("Slack")}));
}

TEST_F(BlockListModelTest, ExemptApplicationsAndHelpersAreLeftOutUnlessSaved)
{
    workspace.installed = {
        FakeWorkspace::installedApp(QStringLiteral("Finder")),
        FakeWorkspace::installedApp(QStringLiteral("Mivo")),
        FakeWorkspace::installedApp(QStringLiteral("System Settings")),
        FakeWorkspace::installedApp(QStringLiteral("App Store")),
        FakeWorkspace::installedApp(QStringLiteral("Notes")),
        FakeWorkspace::installedApp(QStringLiteral("Tray Helper"), QStringLiteral("/Applications"),
                                    ActivationPolicy::Accessory),
    };
    // An entry whose file name differs but whose shown name is this application's own.
    InstalledApplication own = FakeWorkspace::installedApp(QStringLiteral("com.dorvanest.mivo"));
    own.localizedName = QStringLiteral("Mivo");
    workspace.installed.push_back(own);

    EXPECT_EQ(names(make()->allApps()), QStringList{QStringLiteral("Notes")});
    // A saved application is always listed, installed or not, exempt or not.
    EXPECT_EQ(names(make({}, {QStringLiteral("Finder"), QStringLiteral("Gone")})->allApps()),
              (QStringList{QStringLiteral("Finder"), QStringLiteral("Gone"), QStringLiteral("Notes")}));
}

TEST_F(BlockListModelTest, RunningFlagsComeFromTheRunningApplicationsBundleNames)
{
    workspace.installed = {FakeWorkspace::installedApp(QStringLiteral("Slack")),
                           FakeWorkspace::installedApp(QStringLiteral("Notes"))};
    workspace.add(FakeWorkspace::app(10, QStringLiteral("Slack")));
    RunningApplication noBundle = FakeWorkspace::app(11, QStringLiteral("Notes"));
    noBundle.bundlePath.reset();
    workspace.add(noBundle);
    // Running but not installed: not listed.
    workspace.add(FakeWorkspace::app(12, QStringLiteral("Terminal")));

    const auto model = make();
    EXPECT_EQ(model->allApps(), (std::vector<AppItem>{{QStringLiteral("Notes"), false, QStringLiteral("Notes")},
                                                      {QStringLiteral("Slack"), true, QStringLiteral("Slack")}}));
}

TEST_F(BlockListModelTest, ShownNamesComeFromTheEntryAndSortAndSearchWithIt)
{
    InstalledApplication files = FakeWorkspace::installedApp(QStringLiteral("org.gnome.Nautilus"));
    files.localizedName = QStringLiteral("Files");
    InstalledApplication unnamed = FakeWorkspace::installedApp(QStringLiteral("zeal"));
    unnamed.localizedName.reset();
    workspace.installed = {files, unnamed, FakeWorkspace::installedApp(QStringLiteral("Calculator"))};
    const auto model = make();
    EXPECT_EQ(model->allApps(),
              (std::vector<AppItem>{{QStringLiteral("Calculator"), false, QStringLiteral("Calculator")},
                                    {QStringLiteral("org.gnome.Nautilus"), false, QStringLiteral("Files")},
                                    {QStringLiteral("zeal"), false, QStringLiteral("zeal")}}));
    model->setSearch(QStringLiteral("fil"));
    EXPECT_EQ(names(model->visibleApps()), QStringList{QStringLiteral("org.gnome.Nautilus")});
    model->setSearch(QStringLiteral("nautilus"));
    EXPECT_EQ(names(model->visibleApps()), QStringList{QStringLiteral("org.gnome.Nautilus")});
}

TEST_F(BlockListModelTest, VisibleAppsPutSelectedThenRunningThenTheRestEachByName)
{
    for (const char* name : {"Zoom", "arc", "Mail", "Notes", "Books", "calendar"})
        workspace.installed.push_back(FakeWorkspace::installedApp(QString::fromLatin1(name)));
    workspace.add(FakeWorkspace::app(1, QStringLiteral("Notes")));
    workspace.add(FakeWorkspace::app(2, QStringLiteral("arc")));
    workspace.add(FakeWorkspace::app(3, QStringLiteral("Zoom")));
    const auto model = make({}, {QStringLiteral("Zoom"), QStringLiteral("Mail")});
    EXPECT_EQ(names(model->visibleApps()),
              (QStringList{QStringLiteral("Mail"), QStringLiteral("Zoom"), QStringLiteral("arc"),
                           QStringLiteral("Notes"), QStringLiteral("Books"), QStringLiteral("calendar")}));

    // Selecting moves an application to the top group at once.
    QSignalSpy visible(model.get(), &BlockListModel::visibleAppsChanged);
    model->toggleApp(QStringLiteral("calendar"));
    EXPECT_EQ(visible.count(), 1);
    EXPECT_EQ(names(model->visibleApps()).first(3),
              (QStringList{QStringLiteral("calendar"), QStringLiteral("Mail"), QStringLiteral("Zoom")}));
}

TEST_F(BlockListModelTest, SearchIsTrimmedAndIgnoresCaseWithSelectedFirst)
{
    for (const char* name : {"Mail", "Gmail Desktop", "Mailspring", "Notes"})
        workspace.installed.push_back(FakeWorkspace::installedApp(QString::fromLatin1(name)));
    const auto model = make({}, {QStringLiteral("Mailspring")});
    QSignalSpy visible(model.get(), &BlockListModel::visibleAppsChanged);
    model->setSearch(QStringLiteral(" \tMAIL  "));
    EXPECT_EQ(visible.count(), 1);
    EXPECT_EQ(names(model->visibleApps()),
              (QStringList{QStringLiteral("Mailspring"), QStringLiteral("Gmail Desktop"), QStringLiteral("Mail")}));
    // A line break is not trimmed: nothing contains it.
    model->setSearch(QStringLiteral("mail\n"));
    EXPECT_TRUE(model->visibleApps().empty());
    model->setSearch(QStringLiteral("   "));
    EXPECT_EQ(model->visibleApps().size(), 4u);
}

TEST_F(BlockListModelTest, TheViewsListCarriesNameTitleRunningAndSelection)
{
    InstalledApplication slack = FakeWorkspace::installedApp(QStringLiteral("slack"));
    slack.localizedName = QStringLiteral("Slack <b>beta</b>");
    workspace.installed = {slack, FakeWorkspace::installedApp(QStringLiteral("Notes"))};
    workspace.add(FakeWorkspace::app(5, QStringLiteral("Notes")));
    const auto model = make({}, {QStringLiteral("slack")});
    const QVariantList items = model->visibleAppItems();
    ASSERT_EQ(items.size(), 2);
    const QVariantMap first = items[0].toMap();
    EXPECT_EQ(first.value(QStringLiteral("name")).toString(), QStringLiteral("slack"));
    EXPECT_EQ(first.value(QStringLiteral("title")).toString(), QStringLiteral("Slack <b>beta</b>"));
    EXPECT_TRUE(first.value(QStringLiteral("on")).toBool());
    EXPECT_FALSE(first.value(QStringLiteral("running")).toBool());
    const QVariantMap second = items[1].toMap();
    EXPECT_TRUE(second.value(QStringLiteral("running")).toBool());
    EXPECT_FALSE(second.value(QStringLiteral("on")).toBool());
    EXPECT_EQ(model->selectedAppList(), QStringList{QStringLiteral("slack")});
}

} // namespace
} // namespace mivo::test
