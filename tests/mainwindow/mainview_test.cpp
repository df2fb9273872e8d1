// The main window's root view: the sidebar's sections and footer, the section bound to the status
// model, history reloads on the window's appearance and on section and phase changes, the rows the
// pages get, the stored insights range, and renders in light and dark.
#include "core/history.h"
#include "core/localfiles.h"
#include "mainwindow/mainviewmodel.h"
#include "mainwindow/mainwindowqml.h"
#include "platform/datadirectory.h"
#include "shell/look/renderer.h"
#include "shell/look/theme.h"
#include "shell/statusmodel.h"
#include "support/fakeapplayers.h"
#include "support/faketime.h"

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

// Fails the test on any warning from QML.
class QmlWarnings {
public:
    QmlWarnings() { previous_ = qInstallMessageHandler(&handle); }
    ~QmlWarnings() { qInstallMessageHandler(previous_); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        const QString category = QString::fromLatin1(context.category ? context.category : "");
        if (type >= QtWarningMsg && (category.startsWith(QLatin1String("qml")) || category == QLatin1String("js")))
            ADD_FAILURE() << "QML warning: " << text.toStdString();
        if (previous_)
            previous_(type, context, text);
    }
    static inline QtMessageHandler previous_ = nullptr;
};

// An item by object name among the visual children (Repeater rows have no object parent).
QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findItem(child, name))
            return found;
    return nullptr;
}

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
        setUpMainWindowQml(engine);
        Theme::instance().setDark(false);
    }

    QQuickItem* make()
    {
        QQmlComponent component(&engine, mainView);
        EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
        view.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            {{QStringLiteral("m"), QVariant::fromValue(&status)}})));
        EXPECT_TRUE(view);
        return view.get();
    }
    MainViewModel* vm() const { return view ? view->findChild<MainViewModel*>() : nullptr; }

    static void writeHistoryRow(const QString& started, const QString& ended, int minutes)
    {
        QFile file(dataFilePath(QStringLiteral("sessions.csv")));
        const bool fresh = !file.exists();
        ASSERT_TRUE(file.open(QIODevice::Append));
        if (fresh)
            file.write("started,ended,minutes,ended_by,sites,wall_min,temptations,hourly,tempted\n");
        file.write(QStringLiteral("%1,%2,%3,key,a.com,%3,0,,\n").arg(started, ended).arg(minutes).toUtf8());
    }

    QmlWarnings warnings;
    FakeTime time;
    FakeInfoDictionary info{QJsonObject{{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.4.2")}}};
    QQmlEngine engine;
    StatusModel status;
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

TEST_F(MainViewTest, SectionsWhosePageIsMissingShowNothing)
{
    make();
    for (const MivoSection section : allSections()) {
        status.setSection(section);
        auto* page = view->findChild<QQuickItem*>(QStringLiteral("page"));
        ASSERT_TRUE(page);
        SCOPED_TRACE(int(section));
        if (section != MivoSection::home && MainViewModel::pageSource(int(section)).isEmpty()) {
            auto* inner = view->findChild<QQuickItem*>(QStringLiteral("sectionPage"));
            ASSERT_TRUE(inner);
            EXPECT_EQ(inner->property("item").value<QObject*>(), nullptr);
        }
    }
}

TEST_F(MainViewTest, RendersEverySectionInLightAndDark)
{
    writeHistoryRow(QStringLiteral("2026-03-06 10:00:00"), QStringLiteral("2026-03-06 11:00:00"), 60);
    QQmlComponent component(&engine, mainView);
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    const char* names[] = {"home", "insights", "leagues", "blocklist", "history"};
    for (const MivoSection section : allSections()) {
        status.setSection(section);
        for (const bool dark : {false, true}) {
            const QImage image = renderToImage(component, dark, {{QStringLiteral("m"), QVariant::fromValue(&status)}});
            ASSERT_EQ(image.size(), QSize(820, 600));
            // The sidebar's material and the detail's window background.
            EXPECT_LE(distance(image.pixelColor(80, 590), Theme::materialColor(dark)), 4);
            EXPECT_EQ(image.pixelColor(810, 590).rgb(), Theme::windowBackgroundColor(dark).rgb());
            const QString path = QStringLiteral(MIVO_BINARY_DIR "/snapshots-test/mainview-") +
                                 QLatin1String(names[int(section)]) + (dark ? "-dark.png" : "-light.png");
            EXPECT_TRUE(writePng(image, path));
        }
    }
}

} // namespace
} // namespace mivo::test
