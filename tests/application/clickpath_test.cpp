// Every control of the panel and of the main window's home page that reaches the delegate,
// clicked with the mouse in the real windows of a running copy (the real delegate, popover and
// host windows, the application's own wiring of the main window), with no session and during one.
// A control whose action replaces the view it sits in must leave the program running and the new
// view on screen.
#include "appfixture.h"

#include "support/finditem.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>
#include <tuple>

namespace mivo::test {
namespace {

using Phase = SessionController::Phase;

enum class Where { panel, home };

class ClickPath;

struct ClickCase {
    const char* name;
    Where where;
    bool active;
    // Clicked in this order, each by object name; text typed into a field is given as "field=text".
    std::vector<const char*> clicks;
    // What the user sees afterwards.
    std::function<void(ClickPath&)> check;
    // What the system is like before the clicks, where it matters.
    std::function<void(ClickPath&)> before = {};
};

class ClickPath : public AppTest, public ::testing::WithParamInterface<ClickCase> {
public:
    using AppTest::delegate;
    using AppTest::extensions;
    using AppTest::toastText;
    using AppTest::updater;

    AppDelegate& running(bool active)
    {
        qputenv("MIVO_AGENT", "1");
        savePairedKey(QLatin1String(kKeySerial));
        plugKey();
        AppDelegate& d = make();
        const auto kept = std::make_tuple(d.renderSnapshots, d.showOnboarding, d.leagueStartTimer,
                                          d.leagueRecordSession, d.leagueSetPendingCode);
        wireSubsystems(d);
        std::tie(d.renderSnapshots, d.showOnboarding, d.leagueStartTimer, d.leagueRecordSession,
                 d.leagueSetPendingCode) = kept;
        // The phone is known (not focusing), so that "Focus everywhere" shows.
        d.phone = {};
        d.phone.create = [](SessionController&, std::function<void(std::optional<bool>)> onStatus,
                            std::function<void(bool)>) {
            onStatus(false);
        };
        d.launch();
        settle();
        requestsAtLaunch = extensions.requests.size();
        if (active) {
            d.session().startFromPrefs(false);
            d.refreshStatus();
            settle();
        }
        return d;
    }

    QQuickWindow* window(Where where) const
    {
        return where == Where::panel ? delegate->popover().window() : delegate->mainWindow().window();
    }

    // The shown item with this object name in the window, or nullptr.
    static QQuickItem* shown(QQuickItem* item, const QString& name)
    {
        if (!item || !item->isVisible())
            return nullptr;
        if (item->objectName() == name)
            return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = shown(child, name))
                return found;
        return nullptr;
    }
    QQuickItem* shown(Where where, const char* name) const
    {
        QQuickWindow* w = window(where);
        return w && w->isVisible() ? shown(w->contentItem(), QString::fromLatin1(name)) : nullptr;
    }

    // A left click in the middle of the item, as the pointer gives it.
    void click(Where where, const char* name)
    {
        QQuickWindow* w = window(where);
        ASSERT_TRUE(w);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        QQuickItem* item = shown(where, name);
        ASSERT_TRUE(item) << name << " is not shown";
        ASSERT_GT(item->width(), 0);
        ASSERT_TRUE(item->isEnabled()) << name << " is disabled";
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        settle();
    }
    void type(Where where, const char* name, const QString& text)
    {
        QQuickItem* item = shown(where, name);
        ASSERT_TRUE(item) << name << " is not shown";
        QQuickWindow* w = window(where);
        w->requestActivate();
        item->forceActiveFocus();
        for (const QChar c : text)
            QTest::keyClick(w, c.toLatin1());
        settle();
    }

    // The page the main window shows.
    QString mainPage() const
    {
        QQuickItem* root = delegate->mainWindow().root();
        auto* loader = root ? findItem(root, QStringLiteral("page")) : nullptr;
        auto* page = loader ? loader->property("item").value<QQuickItem*>() : nullptr;
        return page ? page->objectName() : QString();
    }
    bool mainWindowShows(const char* page) const
    {
        QQuickWindow* w = delegate->mainWindow().window();
        return w && w->isVisible() && mainPage() == QLatin1String(page);
    }
    bool panelShown() const { return delegate->popover().isShown(); }
    // The views a window holds (the controls' popup layer aside).
    static int views(QQuickWindow* window)
    {
        int count = 0;
        for (QQuickItem* child : window->contentItem()->childItems())
            if (!child->inherits("QQuickOverlay"))
                ++count;
        return count;
    }
    // Requests to set up the filter since the launch.
    qsizetype setUpRequests() const { return extensions.requests.size() - requestsAtLaunch; }
    qsizetype requestsAtLaunch = 0;
    Phase phase() const { return delegate->status().phase(); }
};

// Checks of the table.
void opensSection(ClickPath& t, MivoSection section, const char* page)
{
    EXPECT_FALSE(t.panelShown());
    EXPECT_EQ(t.delegate->status().section(), section);
    EXPECT_TRUE(t.mainWindowShows(page)) << t.mainPage().toStdString();
}

TEST_P(ClickPath, TheProgramGoesOnAndShowsTheResult)
{
    const ClickCase& c = GetParam();
    AppDelegate& d = running(c.active);
    ASSERT_EQ(phase(), c.active ? Phase::active : Phase::idle);
    if (c.before)
        c.before(*this);
    if (c.where == Where::panel) {
        bar.click();
        ASSERT_TRUE(panelShown());
    } else {
        channel.deliverShow();
        settle();
        ASSERT_TRUE(mainWindowShows("homePage"));
    }
    for (const char* step : c.clicks) {
        SCOPED_TRACE(step);
        const QString text = QString::fromLatin1(step);
        if (text.contains(u'=')) {
            const QByteArray field = text.section(u'=', 0, 0).toLatin1();
            type(c.where, field.constData(), text.section(u'=', 1));
        } else {
            click(c.where, step);
        }
        if (HasFatalFailure())
            return;
    }
    c.check(*this);
    // The replaced views are gone once the event loop has run, and the windows still answer.
    settle();
    if (d.mainWindow().window()) {
        EXPECT_EQ(views(d.mainWindow().window()), 1);
    }
    // The panel's view is made the first time it opens: one view once it shows.
    if (!panelShown())
        bar.click();
    EXPECT_TRUE(panelShown());
    EXPECT_EQ(views(d.popover().window()), 1);
    bar.click();
    EXPECT_FALSE(panelShown());
}

const ClickCase cases[] = {
    // The panel under the status icon, no session.
    {"PanelEdit", Where::panel, false, {"editBlockList"},
     [](ClickPath& t) { opensSection(t, MivoSection::blockList, "blockListPage"); }},
    {"PanelInsights", Where::panel, false, {"footerInsights"},
     [](ClickPath& t) { opensSection(t, MivoSection::insights, "insightsPage"); }},
    {"PanelLeagues", Where::panel, false, {"footerLeagues"},
     [](ClickPath& t) { opensSection(t, MivoSection::leagues, "leaguesPage"); }},
    {"PanelBlockedList", Where::panel, false, {"footerBlockedList"},
     [](ClickPath& t) { opensSection(t, MivoSection::blockList, "blockListPage"); }},
    {"PanelHistory", Where::panel, false, {"footerHistory"},
     [](ClickPath& t) { opensSection(t, MivoSection::history, "historyPage"); }},
    {"PanelFocusOnThisMac", Where::panel, false, {"focusOnThisMac"},
     [](ClickPath& t) {
         EXPECT_FALSE(t.panelShown());
         EXPECT_EQ(t.phase(), Phase::active);
         EXPECT_FALSE(t.delegate->session().current()->test);
     }},
    {"PanelFocusEverywhere", Where::panel, false, {"focusEverywhere"},
     [](ClickPath& t) {
         EXPECT_FALSE(t.panelShown());
         EXPECT_EQ(t.phase(), Phase::active);
     }},
    {"PanelSetUpLink", Where::panel, false, {"filterWarning"},
     [](ClickPath& t) {
         EXPECT_TRUE(t.panelShown());
         EXPECT_EQ(t.setUpRequests(), 1);
     }},
    // Where no activation can succeed (no systemd), asking again would show nothing: a toast says why.
    {"PanelSetUpLinkWithoutSystemd", Where::panel, false, {"filterWarning"},
     [](ClickPath& t) {
         EXPECT_EQ(t.setUpRequests(), 0);
         EXPECT_EQ(t.toastText("title"), QStringLiteral("Website blocking can't be set up here"));
         EXPECT_EQ(t.toastText("detail"), QStringLiteral("Blocking websites needs Mivo's filter service, and this "
                                                         "computer doesn't run systemd to start it."));
         EXPECT_TRUE(appLogText().contains(QStringLiteral("filter: website blocking can't be set up here")));
     },
     [](ClickPath& t) { t.extensions.possible = false; }},
    {"PanelKeyHelp", Where::panel, false, {"keyHelpButton"},
     [](ClickPath& t) {
         EXPECT_TRUE(t.panelShown());
         EXPECT_TRUE(t.shown(Where::panel, "keyHelp"));
     }},
    {"PanelPairAndCancel", Where::panel, false, {"pairDifferentKey", "cancelPairing"},
     [](ClickPath& t) {
         EXPECT_FALSE(t.delegate->status().pairingMode());
         EXPECT_TRUE(t.shown(Where::panel, "pairDifferentKey"));
     }},
    // The panel during a session.
    {"PanelActiveInsights", Where::panel, true, {"footerInsights"},
     [](ClickPath& t) { opensSection(t, MivoSection::insights, "insightsPage"); }},
    {"PanelActiveBlockedList", Where::panel, true, {"footerBlockedList"},
     [](ClickPath& t) { opensSection(t, MivoSection::blockList, "blockListPage"); }},
    {"PanelActiveHistory", Where::panel, true, {"footerHistory"},
     [](ClickPath& t) { opensSection(t, MivoSection::history, "historyPage"); }},
    {"PanelActiveLeagues", Where::panel, true, {"footerLeagues"},
     [](ClickPath& t) { opensSection(t, MivoSection::leagues, "leaguesPage"); }},
    {"PanelEmergencyEnd", Where::panel, true, {"lostYourKey", "emergencyField=quit the focus", "endSession"},
     [](ClickPath& t) {
         EXPECT_EQ(t.phase(), Phase::idle);
         EXPECT_TRUE(t.shown(Where::panel, "idleCard"));
         EXPECT_EQ(t.delegate->status().emergencyLeft(), 4);
     }},
    // The main window's home page, no session.
    {"HomeEdit", Where::home, false, {"editBlockList"},
     [](ClickPath& t) { opensSection(t, MivoSection::blockList, "blockListPage"); }},
    {"HomeFocusOnThisMac", Where::home, false, {"focusOnThisMac"},
     [](ClickPath& t) {
         EXPECT_EQ(t.phase(), Phase::active);
         EXPECT_TRUE(t.mainWindowShows("homePage"));
         EXPECT_TRUE(t.shown(Where::home, "activeCard"));
     }},
    {"HomeFocusEverywhere", Where::home, false, {"focusEverywhere"},
     [](ClickPath& t) {
         EXPECT_EQ(t.phase(), Phase::active);
         EXPECT_TRUE(t.shown(Where::home, "activeCard"));
     }},
    {"HomeSetUpLink", Where::home, false, {"filterWarning"},
     [](ClickPath& t) {
         EXPECT_TRUE(t.mainWindowShows("homePage"));
         EXPECT_EQ(t.setUpRequests(), 1);
     }},
    {"HomeKeyHelp", Where::home, false, {"keyHelpButton"},
     [](ClickPath& t) { EXPECT_TRUE(t.shown(Where::home, "keyHelp")); }},
    {"HomePairAndCancel", Where::home, false, {"pairDifferentKey", "cancelPairing"},
     [](ClickPath& t) {
         EXPECT_FALSE(t.delegate->status().pairingMode());
         EXPECT_TRUE(t.shown(Where::home, "pairDifferentKey"));
     }},
    {"HomeSections", Where::home, false, {"section1", "section2", "section3", "section4", "section0"},
     [](ClickPath& t) { EXPECT_TRUE(t.mainWindowShows("homePage")); }},
    // Each row of the sidebar shows its own section's page.
    {"HomeSidebarInsights", Where::home, false, {"section1"},
     [](ClickPath& t) { opensSection(t, MivoSection::insights, "insightsPage"); }},
    {"HomeSidebarLeagues", Where::home, false, {"section2"},
     [](ClickPath& t) { opensSection(t, MivoSection::leagues, "leaguesPage"); }},
    {"HomeSidebarBlockedList", Where::home, false, {"section3"},
     [](ClickPath& t) { opensSection(t, MivoSection::blockList, "blockListPage"); }},
    {"HomeSidebarHistory", Where::home, false, {"section4"},
     [](ClickPath& t) { opensSection(t, MivoSection::history, "historyPage"); }},
    {"HomeCheckForUpdates", Where::home, false, {"checkUpdates"},
     [](ClickPath& t) {
         EXPECT_EQ(t.updater.checks, 1);
         EXPECT_TRUE(t.mainWindowShows("homePage"));
     }},
    // The main window's home page during a session.
    {"HomeActiveSections", Where::home, true, {"section3", "section4", "section1", "section2", "section0"},
     [](ClickPath& t) {
         EXPECT_TRUE(t.mainWindowShows("homePage"));
         EXPECT_TRUE(t.shown(Where::home, "activeCard"));
     }},
    {"HomeEmergencyEnd", Where::home, true, {"lostYourKey", "emergencyField=quit the focus", "endSession"},
     [](ClickPath& t) {
         EXPECT_EQ(t.phase(), Phase::idle);
         EXPECT_TRUE(t.mainWindowShows("homePage"));
         EXPECT_TRUE(t.shown(Where::home, "idleCard"));
     }},
};

INSTANTIATE_TEST_SUITE_P(Controls, ClickPath, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<ClickCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace mivo::test
