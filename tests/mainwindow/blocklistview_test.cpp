// The block-list page: rendered idle and locked in both appearances, its controls disabled while a
// session runs, and the ways it reaches the model (add, remove, search, select).
#include "viewtest.h"

#include "mainwindow/blocklistmodel.h"
#include "support/fakeworkspace.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <vector>

namespace mivo::test {
namespace {

struct Report {
    QStringList sites;
    QStringList apps;
};

// Applications with desktop entries and icons of their own in the data home, so that the page
// shows real icons; the names do not exist on any system.
class BlockListViewTest : public ViewTest {
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        folder_ = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                  QStringLiteral("/applications");
        QDir().mkpath(folder_);
        const struct {
            const char* name;
            const char* title;
            const char* colour;
        } apps[] = {
            {"mivo-sample-chat", "Chat", "#4a90d9"},     {"mivo-sample-mail", "Mail", "#e2574c"},
            {"mivo-sample-games", "Games", "#9b59b6"},   {"mivo-sample-music", "Music", "#f39c12"},
            {"mivo-sample-notes", "Notes", "#27ae60"},   {"mivo-sample-photos", "Photos", "#16a085"},
            {"mivo-sample-video", "Video Player", "#c0392b"},
        };
        for (const auto& app : apps) {
            const QString name = QString::fromLatin1(app.name);
            const QString icon = folder_ + QLatin1Char('/') + name + QStringLiteral(".svg");
            write(icon, QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' width='32' height='32'>"
                                       "<rect x='2' y='2' width='28' height='28' rx='7' fill='%1'/>"
                                       "<circle cx='16' cy='16' r='7' fill='#ffffff'/></svg>")
                            .arg(QLatin1String(app.colour)));
            write(folder_ + QLatin1Char('/') + name + QStringLiteral(".desktop"),
                  QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=/bin/true\nIcon=%2\n")
                      .arg(QLatin1String(app.title), icon));
            InstalledApplication installed;
            installed.bundlePath = folder_ + QLatin1Char('/') + name + QStringLiteral(".desktop");
            installed.localizedName = QString::fromLatin1(app.title);
            workspace.installed.push_back(installed);
        }
        // An application whose name looks like markup, and one without an entry (generic icon).
        InstalledApplication odd = FakeWorkspace::installedApp(QStringLiteral("odd"));
        odd.localizedName = QStringLiteral("<b>Bold</b> \"Quoted\" & <i>more</i>");
        workspace.installed.push_back(odd);
        workspace.add(FakeWorkspace::app(40, QStringLiteral("mivo-sample-chat")));
        workspace.add(FakeWorkspace::app(41, QStringLiteral("mivo-sample-music")));
    }

    void TearDown() override
    {
        QDir(folder_).removeRecursively();
        ViewTest::TearDown();
    }

    static void write(const QString& path, const QString& text)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    std::unique_ptr<BlockListModel> makeModel(bool locked, const QStringList& sites = {
        QStringLiteral("youtube.com"), QStringLiteral("reddit.com"), QStringLiteral("x.com"),
        QStringLiteral("news.ycombinator.com")})
    {
        auto model = std::make_unique<BlockListModel>(
            sites, QStringList{QStringLiteral("mivo-sample-games"), QStringLiteral("mivo-sample-mail")}, locked);
        model->onChange = [this](const QStringList& s, const QStringList& a) { reports.push_back({s, a}); };
        return model;
    }

    static QVariantMap with(BlockListModel& model)
    {
        return {{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(&model))}};
    }

    static void typeText(QWindow& window, const char* text)
    {
        for (const char* c = text; *c; ++c)
            QTest::keyClick(&window, *c);
    }

    static QPoint centreOf(QQuickItem* item)
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }

    FakeWorkspace workspace;
    std::vector<Report> reports;

private:
    QString folder_;
};

TEST_F(BlockListViewTest, RendersIdleAndLockedInBothAppearances)
{
    auto component = view(QStringLiteral("BlockListView.qml"));
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        const QColor window = Theme::windowBackgroundColor(dark);
        const QColor accent = Theme::accentColor(dark);

        auto idle = makeModel(false);
        QVariantMap properties = with(*idle);
        properties.insert(QStringLiteral("width"), 720);
        const QImage idleImage = snapshot(*component, QStringLiteral("blocklist-idle"), dark, properties);
        ASSERT_EQ(idleImage.width(), 720);
        // Header, two cards 400 high, padding: well over 470 points.
        EXPECT_GT(idleImage.height(), 470);
        EXPECT_GT(pixelsNear(idleImage, accent, 4), 200); // the mark, symbols, checkmarks, add button

        auto locked = makeModel(true);
        properties = with(*locked);
        properties.insert(QStringLiteral("width"), 720);
        const QImage lockedImage = snapshot(*component, QStringLiteral("blocklist-locked"), dark, properties);
        ASSERT_EQ(lockedImage.width(), 720);
        // The banner adds its height above the cards.
        EXPECT_GT(lockedImage.height(), idleImage.height() + 30);
        EXPECT_GT(pixelsNear(lockedImage, blend(accent, window, 0.14), 3), 2000);
        // The cards are dimmed: the full-strength card colour is nowhere left below the banner.
        const QColor card = Theme::cardColor(dark);
        const QImage lowerIdle = idleImage.copy(0, idleImage.height() - 300, 720, 200);
        const QImage lowerLocked = lockedImage.copy(0, lockedImage.height() - 300, 720, 200);
        if (colourDistance(card, window) > 10) {
            EXPECT_GT(pixelsNear(lowerIdle, card, 1), 5000);
            EXPECT_LT(pixelsNear(lowerLocked, card, 1), 100);
        }
    }
}

TEST_F(BlockListViewTest, EmptyListsAndAnErrorRender)
{
    auto component = view(QStringLiteral("BlockListView.qml"));
    for (const bool dark : {false, true}) {
        auto model = makeModel(false, {});
        model->setNewSite(QStringLiteral("not a site"));
        model->addSite();
        model->setSearch(QStringLiteral("zzz"));
        snapshot(*component, QStringLiteral("blocklist-empty-error"), dark, with(*model));
    }
}

TEST_F(BlockListViewTest, WhileLockedEveryControlIsDisabledAndIgnoresClicks)
{
    auto model = makeModel(true);
    auto component = view(QStringLiteral("BlockListView.qml"));
    ShownView shown(*component, with(*model), QSize(720, 560));
    ASSERT_TRUE(shown.root());

    EXPECT_TRUE(shown.find(QStringLiteral("lockedBanner"))->isVisible());
    EXPECT_DOUBLE_EQ(shown.find(QStringLiteral("cards"))->opacity(), 0.6);
    model->setNewSite(QStringLiteral("example.com"));
    shown.settle();
    for (const char* name : {"siteField", "addButton", "searchField", "site:reddit.com", "app:mivo-sample-notes"}) {
        SCOPED_TRACE(name);
        QQuickItem* item = shown.find(QString::fromLatin1(name));
        ASSERT_TRUE(item);
        EXPECT_FALSE(item->isEnabled());
    }
    QQuickItem* remove = ShownView::findIn(shown.find(QStringLiteral("site:reddit.com")), QStringLiteral("remove"));
    ASSERT_TRUE(remove);
    EXPECT_FALSE(remove->isEnabled());

    QTest::mouseClick(&shown.window(), Qt::LeftButton, {}, centreOf(shown.find(QStringLiteral("app:mivo-sample-notes"))));
    QTest::mouseClick(&shown.window(), Qt::LeftButton, {}, centreOf(remove));
    QTest::mouseClick(&shown.window(), Qt::LeftButton, {}, centreOf(shown.find(QStringLiteral("addButton"))));
    shown.settle();
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(model->sites().size(), 4);

    // The session ends: everything reacts again, and the banner goes.
    model->setLocked(false);
    shown.settle();
    EXPECT_FALSE(shown.find(QStringLiteral("lockedBanner"))->isVisible());
    EXPECT_DOUBLE_EQ(shown.find(QStringLiteral("cards"))->opacity(), 1.0);
    EXPECT_TRUE(shown.find(QStringLiteral("siteField"))->isEnabled());
    EXPECT_TRUE(shown.find(QStringLiteral("addButton"))->isEnabled());
    QTest::mouseClick(&shown.window(), Qt::LeftButton, {}, centreOf(shown.find(QStringLiteral("app:mivo-sample-notes"))));
    shown.settle();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].apps.contains(QStringLiteral("mivo-sample-notes")));
}

TEST_F(BlockListViewTest, TheHeaderStaysAtFullOpacityWhileLocked)
{
    auto model = makeModel(true);
    auto component = view(QStringLiteral("BlockListView.qml"));
    ShownView shown(*component, with(*model), QSize(720, 560));
    ASSERT_TRUE(shown.root());
    EXPECT_DOUBLE_EQ(ShownView::effectiveOpacity(shown.find(QStringLiteral("lockedBanner"))), 1.0);
    EXPECT_DOUBLE_EQ(ShownView::effectiveOpacity(shown.find(QStringLiteral("siteField"))), 0.6);
}

TEST_F(BlockListViewTest, TheAddButtonFollowsTheFieldAndAddingClearsIt)
{
    auto model = makeModel(false, {});
    auto component = view(QStringLiteral("BlockListView.qml"));
    ShownView shown(*component, with(*model), QSize(720, 560));
    ASSERT_TRUE(shown.root());
    QQuickItem* add = shown.find(QStringLiteral("addButton"));
    QQuickItem* field = shown.find(QStringLiteral("siteField"));
    EXPECT_FALSE(add->isEnabled());
    EXPECT_TRUE(shown.find(QStringLiteral("noWebsites"))->isVisible());
    EXPECT_EQ(shown.find(QStringLiteral("websitesHeading"))->property("count").toInt(), 0);

    // Typing goes into the model; spaces alone do not enable the button.
    shown.window().requestActivate();
    field->forceActiveFocus();
    typeText(shown.window(), "   ");
    shown.settle();
    EXPECT_EQ(model->newSite(), QStringLiteral("   "));
    EXPECT_FALSE(add->isEnabled());
    // Return with nothing to add does nothing.
    QTest::keyClick(&shown.window(), Qt::Key_Return);
    EXPECT_EQ(model->newSite(), QStringLiteral("   "));

    typeText(shown.window(), "not-a-site");
    shown.settle();
    EXPECT_TRUE(add->isEnabled());
    QTest::keyClick(&shown.window(), Qt::Key_Return);
    shown.settle();
    QQuickItem* error = shown.find(QStringLiteral("errorText"));
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->property("text").toString(), BlockListModel::invalidSiteError());
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("   not-a-site"));
    // The error line lies between the add row and the list.
    const QQuickItem* list = shown.find(QStringLiteral("siteList"));
    EXPECT_GT(error->mapToScene({0, 0}).y(), field->mapToScene({0, field->height()}).y());
    EXPECT_LE(error->mapToScene({0, error->height()}).y(), list->mapToScene({0, 0}).y());

    model->setNewSite(QStringLiteral("HTTPS://Example.com/x"));
    shown.settle();
    QTest::mouseClick(&shown.window(), Qt::LeftButton, {}, centreOf(add));
    shown.settle();
    EXPECT_EQ(model->sites(), QStringList{QStringLiteral("example.com")});
    EXPECT_FALSE(error->isVisible());
    EXPECT_EQ(field->property("text").toString(), QString());
    EXPECT_FALSE(shown.find(QStringLiteral("noWebsites"))->isVisible());
    EXPECT_EQ(shown.find(QStringLiteral("websitesHeading"))->property("count").toInt(), 1);
    ASSERT_EQ(reports.size(), 1u);
}

TEST_F(BlockListViewTest, RemoveButtonsAreFaintUntilTheirRowIsHoveredAndRemoveTheSite)
{
    auto model = makeModel(false);
    auto component = view(QStringLiteral("BlockListView.qml"));
    ShownView shown(*component, with(*model), QSize(720, 560));
    ASSERT_TRUE(shown.root());
    QQuickItem* reddit = ShownView::findIn(shown.find(QStringLiteral("site:reddit.com")), QStringLiteral("remove"));
    QQuickItem* x = ShownView::findIn(shown.find(QStringLiteral("site:x.com")), QStringLiteral("remove"));
    ASSERT_TRUE(reddit && x);
    EXPECT_DOUBLE_EQ(reddit->opacity(), 0.35);
    EXPECT_EQ(reddit->property("toolTip").toString(), QStringLiteral("Remove reddit.com"));

    // The pointer over a row lights its button only.
    QTest::mouseMove(&shown.window(), centreOf(shown.find(QStringLiteral("site:reddit.com"))));
    shown.settle();
    EXPECT_EQ(shown.root()->property("hoverSite").toString(), QStringLiteral("reddit.com"));
    EXPECT_DOUBLE_EQ(reddit->opacity(), 1.0);
    EXPECT_DOUBLE_EQ(x->opacity(), 0.35);
    QTest::mouseMove(&shown.window(), centreOf(shown.find(QStringLiteral("site:x.com"))));
    shown.settle();
    EXPECT_EQ(shown.root()->property("hoverSite").toString(), QStringLiteral("x.com"));
    EXPECT_DOUBLE_EQ(reddit->opacity(), 0.35);

    QTest::mouseClick(&shown.window(), Qt::LeftButton, {}, centreOf(x));
    shown.settle();
    EXPECT_EQ(model->sites(), (QStringList{QStringLiteral("youtube.com"), QStringLiteral("reddit.com"),
                                           QStringLiteral("news.ycombinator.com")}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(shown.find(QStringLiteral("websitesHeading"))->property("count").toInt(), 3);
}

TEST_F(BlockListViewTest, SelectingAnAppMovesItToTheTopAndTheCountIncludesHiddenOnes)
{
    auto model = makeModel(false);
    auto component = view(QStringLiteral("BlockListView.qml"));
    ShownView shown(*component, with(*model), QSize(720, 560));
    ASSERT_TRUE(shown.root());
    QQuickItem* heading = shown.find(QStringLiteral("appsHeading"));
    EXPECT_EQ(heading->property("count").toInt(), 2);

    const auto rowY = [&shown](const char* name) {
        QQuickItem* row = shown.find(QString::fromLatin1(name));
        return row ? row->mapToScene({0, 0}).y() : -1.0;
    };
    // Selected (Games, Mail), running (Chat, Music), then the rest by name.
    EXPECT_LT(rowY("app:mivo-sample-games"), rowY("app:mivo-sample-mail"));
    EXPECT_LT(rowY("app:mivo-sample-mail"), rowY("app:mivo-sample-chat"));
    EXPECT_LT(rowY("app:mivo-sample-music"), rowY("app:mivo-sample-notes"));
    EXPECT_TRUE(ShownView::findIn(shown.find(QStringLiteral("app:mivo-sample-chat")), QStringLiteral("running"))->isVisible());
    EXPECT_FALSE(ShownView::findIn(shown.find(QStringLiteral("app:mivo-sample-notes")), QStringLiteral("running"))->isVisible());

    QTest::mouseClick(&shown.window(), Qt::LeftButton, {}, centreOf(shown.find(QStringLiteral("app:mivo-sample-photos"))));
    shown.settle();
    EXPECT_LT(rowY("app:mivo-sample-photos"), rowY("app:mivo-sample-chat"));
    EXPECT_EQ(heading->property("count").toInt(), 3);
    EXPECT_TRUE(shown.find(QStringLiteral("app:mivo-sample-photos"))->property("on").toBool());

    // A search hides rows, not the count.
    model->setSearch(QStringLiteral("  MUS "));
    shown.settle();
    EXPECT_TRUE(shown.find(QStringLiteral("app:mivo-sample-music")));
    EXPECT_FALSE(shown.find(QStringLiteral("app:mivo-sample-photos")));
    EXPECT_EQ(heading->property("count").toInt(), 3);
}

TEST_F(BlockListViewTest, SelectingKeepsTheListWhereItWasScrolledTo)
{
    for (int i = 0; i < 30; ++i)
        workspace.installed.push_back(FakeWorkspace::installedApp(QStringLiteral("Tool %1").arg(i, 2, 10, QLatin1Char('0'))));
    auto model = makeModel(false);
    auto component = view(QStringLiteral("BlockListView.qml"));
    ShownView shown(*component, with(*model), QSize(720, 560));
    ASSERT_TRUE(shown.root());
    QQuickItem* list = shown.find(QStringLiteral("appList"));
    ASSERT_TRUE(list);
    ASSERT_GT(list->property("contentHeight").toDouble(), list->height() + 300);
    list->setProperty("contentY", 300.0);
    shown.settle();
    QQuickItem* row = shown.find(QStringLiteral("app:Tool 05"));
    ASSERT_TRUE(row);
    QTest::mouseClick(&shown.window(), Qt::LeftButton, {}, centreOf(row));
    shown.settle();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].apps.contains(QStringLiteral("Tool 05")));
    EXPECT_NEAR(list->property("contentY").toDouble(), 300.0, 1.0);
}

TEST_F(BlockListViewTest, NamesThatLookLikeMarkupAreShownAsWritten)
{
    auto model = makeModel(false);
    model->setSearch(QStringLiteral("bold"));
    auto component = view(QStringLiteral("BlockListView.qml"));
    ShownView shown(*component, with(*model), QSize(720, 560));
    ASSERT_TRUE(shown.root());
    QQuickItem* row = shown.find(QStringLiteral("app:odd"));
    ASSERT_TRUE(row);
    QQuickItem* title = ShownView::findIn(row, QStringLiteral("title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("<b>Bold</b> \"Quoted\" & <i>more</i>"));
    EXPECT_EQ(title->property("textFormat").toInt(), 0); // Text.PlainText
    // Drawn as written, the text is wider than the bare word would be.
    EXPECT_GT(title->implicitWidth(), 150);
}

} // namespace
} // namespace mivo::test
