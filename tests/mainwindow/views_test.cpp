// The insights page and the week chart rendered in light and dark for an empty history, one day
// and a year of generated history, kept as PNG files under <build>/snapshots-test/; the texts
// they show are checked against the focus metrics.
#include "mainwindow/insightsmodel.h"
#include "mainwindowmodules.h"

#include "core/history.h"
#include "platform/datadirectory.h"
#include "look/renderer.h"
#include "look/theme.h"
#include "support/faketime.h"
#include "support/finditem.h"
#include "support/qmlwarnings.h"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>

namespace mivo {

namespace {

const bool zoneSet = [] {
    qputenv("TZ", "America/New_York");
    qputenv("LC_ALL", "en_US.UTF-8");
    tzset();
    return true;
}();

QString snapshotsFolder()
{
    return QStringLiteral(MIVO_BINARY_DIR "/snapshots-test/");
}

QDateTime local(int y, int mo, int d, int h = 0, int mi = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime).toUTC();
}

// Friday 7 March 2025, 16:20 in New York.
QDateTime now0()
{
    return local(2025, 3, 7, 16, 20);
}

// A finished session with its minutes recorded hour by hour.
HistoryRow finished(const QDateTime& start, int minutes, QMap<QString, qint64> tempted = {})
{
    HistoryRow row;
    row.id = QUuid::createUuid();
    row.start = start;
    row.end = start.addSecs(minutes * 60);
    row.minutes = minutes;
    row.endedBy = QStringLiteral("key plugged back in");
    QDateTime cursor = start;
    while (cursor < *row.end) {
        const QDateTime localCursor = cursor.toLocalTime();
        const QDateTime hour = QDateTime(localCursor.date(), QTime(localCursor.time().hour(), 0), Qt::LocalTime).toUTC();
        const QDateTime next = std::min(hour.addSecs(3600), *row.end);
        row.hourly[hour] += cursor.secsTo(next) / 60.0;
        cursor = next;
    }
    row.tempted = std::move(tempted);
    qint64 count = 0;
    for (const qint64 c : row.tempted)
        count += c;
    row.temptations = count;
    return row;
}

QList<HistoryRow> oneDay()
{
    return {finished(local(2025, 3, 7, 13, 40), 95, {{"youtube.com", 4}, {"Mail", 1}}),
            finished(local(2025, 3, 7, 9, 5), 50, {{"news.example", 2}}),
            finished(local(2025, 3, 7, 7, 30), 20)};
}

// A year of sessions, newest first, with a running session in front.
QList<HistoryRow> aYear()
{
    QRandomGenerator random(7);
    const QStringList names{"youtube.com", "reddit.com", "Mail", "news.example", "Slack", "x.com",
                            "Messages", "twitch.tv"};
    QList<HistoryRow> rows;
    for (QDate day = now0().toLocalTime().date().addDays(-365); day < now0().toLocalTime().date(); day = day.addDays(1)) {
        const int sessions = random.bounded(0, 4);
        for (int i = 0; i < sessions; ++i) {
            const QDateTime start = QDateTime(day, QTime(7 + random.bounded(0, 13), random.bounded(0, 60)), Qt::LocalTime).toUTC();
            QMap<QString, qint64> tempted;
            for (int t = random.bounded(0, 3); t > 0; --t)
                tempted[names[random.bounded(0, int(names.size()))]] += random.bounded(1, 5);
            rows.prepend(finished(start, random.bounded(5, 150), tempted));
        }
    }
    LiveSession live;
    live.phase = SessionController::Phase::active;
    live.startedAt = local(2025, 3, 7, 15, 10);
    live.activeSeconds = 62 * 60;
    live.activeByHour = {{QStringLiteral("2025-03-07 15"), 2900}, {QStringLiteral("2025-03-07 16"), 820}};
    live.temptationLog = {{local(2025, 3, 7, 15, 30), QStringLiteral("youtube.com")},
                          {local(2025, 3, 7, 16, 1), QStringLiteral("youtube.com")}};
    live.temptations = 2;
    return rowsWithLive(rows, live);
}

struct History {
    const char* name;
    QList<HistoryRow> (*rows)();
};

const History histories[] = {
    {"empty", [] { return QList<HistoryRow>{}; }},
    {"one-day", oneDay},
    {"year", aYear},
};

class Views : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings().clear();
        test::setUpMainWindowModules(engine);
        warnings = std::make_unique<test::QmlWarnings>(engine);
        savedTheme = Theme::instance().save();
    }
    void TearDown() override
    {
        Theme::instance().restore(savedTheme);
        warnings.reset();
        QSettings().clear();
    }

    std::unique_ptr<QQmlComponent> insightsComponent()
    {
        auto c = std::make_unique<QQmlComponent>(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Mivo/MainWindow/InsightsView.qml")));
        EXPECT_TRUE(c->isReady()) << c->errorString().toStdString();
        return c;
    }
    std::unique_ptr<QQmlComponent> weekComponent()
    {
        auto c = std::make_unique<QQmlComponent>(&engine);
        c->setData("import QtQuick\nimport Mivo.MainWindow\n"
                   "Item { id: home; required property WeekChartModel model\n"
                   "  implicitWidth: 520; width: 520; implicitHeight: chart.implicitHeight\n"
                   "  WeekChart { id: chart; width: home.width; model: home.model } }\n",
                   QUrl(QStringLiteral("file:///test/home.qml")));
        EXPECT_TRUE(c->isReady()) << c->errorString().toStdString();
        return c;
    }

    void save(const QImage& image, const QString& name, bool dark)
    {
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        EXPECT_TRUE(writePng(image, snapshotsFolder() + name + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"))));
    }

    test::FakeTime time{now0()};
    QQmlEngine engine;
    std::unique_ptr<test::QmlWarnings> warnings;
    Theme::Saved savedTheme{};
};

QStringList textsOf(QQmlComponent& component, const QVariantMap& properties)
{
    std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
    auto* item = qobject_cast<QQuickItem*>(object.get());
    QStringList texts;
    if (item)
        test::visibleTexts(item, texts);
    return texts;
}

} // namespace

TEST_F(Views, InsightsPageInEveryRangeAndAppearance)
{
    auto component = insightsComponent();
    for (const History& history : histories) {
        const QList<HistoryRow> rows = history.rows();
        for (const InsightRange range : allInsightRanges()) {
            SCOPED_TRACE(std::string(history.name) + " " + rawValue(range).toStdString());
            InsightsModel model(range);
            model.setRows(rows);
            const QVariantMap properties{{QStringLiteral("model"), QVariant::fromValue(&model)}};
            for (const bool dark : {false, true}) {
                const QImage image = renderToImage(*component, dark, properties);
                EXPECT_EQ(image.width(), 640);
                save(image, QStringLiteral("insights-%1-%2").arg(QLatin1String(history.name),
                                                                 rawValue(range).toLower().remove(u' ')), dark);
            }

            // What the page shows is what the metrics give.
            const QStringList texts = textsOf(*component, properties);
            EXPECT_TRUE(texts.contains(QStringLiteral("Insights")));
            if (rows.isEmpty()) {
                EXPECT_TRUE(texts.contains(QStringLiteral("Your stats fill in as you focus. Start a session from the Mivo icon in the system tray.")));
                EXPECT_EQ(texts.size(), 6); // the title, four segments and the hint
                continue;
            }
            if (QLatin1String(history.name) == QLatin1String("one-day")) {
                // Worked by hand: 95 + 50 + 20 minutes today, in three sessions, with 4 + 1 + 2
                // blocked attempts; nothing before today, so no comparison in any range.
                static const char* const headlines[] = {
                    "You focused 2 h 45 min today.", "You focused 2 h 45 min in the last 7 days.",
                    "You focused 2 h 45 min in the last 30 days.", "You focused 2 h 45 min since you started."};
                const QStringList handWorked = {QString::fromUtf8(headlines[int(range)]), "2 h 45 min", "3", "7",
                                                "1 day", "youtube.com", "4\u00D7", "news.example", "2\u00D7",
                                                "Mail", "1\u00D7"};
                for (const QString& text : handWorked)
                    EXPECT_TRUE(texts.contains(text)) << text.toStdString();
            }
            const Metrics::Rows metricRows(rows);
            const TimeWindow window = rangeWindow(range, metricRows);
            const double total = Metrics::minutesIn(metricRows, window.start, window.end);
            qsizetype sessions = 0;
            for (const HistoryRow& row : rows)
                sessions += Metrics::sessionInWindow(row, window.start, window.end) ? 1 : 0;
            const QStringList expected = {
                durationText(total * 60),
                QString::number(sessions),
                QString::number(Metrics::temptationCount(metricRows, window.start, window.end)),
                QStringLiteral("%1 day%2").arg(Metrics::currentStreak(metricRows)).arg(Metrics::currentStreak(metricRows) == 1 ? "" : "s"),
                model.headline(),
                model.focusTitle(),
                QStringLiteral("When you focus"),
            };
            for (const QString& text : expected)
                EXPECT_TRUE(texts.contains(text)) << text.toStdString();
            EXPECT_TRUE(model.headline().startsWith(QStringLiteral("You focused ") + durationText(total * 60) + u' '));
            for (const Tile& tile : model.figures().tiles) {
                EXPECT_TRUE(texts.contains(tile.value)) << tile.value.toStdString();
                EXPECT_TRUE(texts.contains(tile.label)) << tile.label.toStdString();
            }
            const QList<Metrics::Tempting> tempting = Metrics::mostTempting(metricRows, window.start, window.end);
            EXPECT_EQ(texts.contains(QStringLiteral("Most tempting")), !tempting.isEmpty());
            for (qsizetype i = 0; i < tempting.size() && i < 6; ++i) {
                EXPECT_TRUE(texts.contains(tempting[i].name));
                EXPECT_TRUE(texts.contains(QString::number(tempting[i].count) + QChar(0x00D7)));
            }
        }
    }
}

TEST_F(Views, WeekChartInEveryAppearance)
{
    auto component = weekComponent();
    for (const History& history : histories) {
        SCOPED_TRACE(history.name);
        WeekChartModel model;
        const QList<HistoryRow> rows = history.rows();
        model.setRows(rows);
        const QVariantMap properties{{QStringLiteral("model"), QVariant::fromValue(&model)}};
        for (const bool dark : {false, true}) {
            const QImage image = renderToImage(*component, dark, properties);
            EXPECT_EQ(image.width(), 520);
            EXPECT_GT(image.height(), 160);
            save(image, QStringLiteral("weekchart-%1").arg(QLatin1String(history.name)), dark);
            // The bars are in the accent colour: some for a history of this week, none without.
            const QColor accent = Theme::accentColor(dark);
            int accentPixels = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    accentPixels += image.pixelColor(x, y).rgb() == accent.rgb() ? 1 : 0;
            if (rows.isEmpty()) {
                EXPECT_EQ(accentPixels, 0);
            } else {
                EXPECT_GT(accentPixels, 200);
            }
        }
        double total = 0;
        const QDateTime today0 = Metrics::calendar().startOfDay(now());
        for (int k = 6; k >= 0; --k)
            total += Metrics::dayTotal(rows, today0, k).minutes;
        const QStringList texts = textsOf(*component, properties);
        EXPECT_TRUE(texts.contains(QStringLiteral("This week")));
        EXPECT_TRUE(texts.contains(durationText(total * 60)));
        for (const char* day : {"Sat", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri"})
            EXPECT_TRUE(texts.contains(QString::fromLatin1(day))) << day;
    }
}

// A hand-edited history: broken dates, future dates, negative and huge minutes, cells that do
// not read, short and long rows. Every row is kept and every page draws.
TEST_F(Views, ABrokenHistoryStillDraws)
{
    QDir().mkpath(dataDirectory());
    QFile file(dataFilePath(QStringLiteral("sessions.csv")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("started,ended,minutes,ended_by,sites,apps,wall_min,temptations,hourly,tempted\n"
               "2025-03-07 09:00:00,2025-03-07 10:00:00,60,key plugged back in,\"a.example\",\"\",60,2,\"2025-03-07 09=3600\",\"a.example=2\"\n"
               "yesterday,today,lots,,,,,,,\n"
               "2031-01-01 09:00:00,2031-01-01 10:00:00,60,key plugged back in,,,60,1,,\"x=1\"\n"
               "2025-03-06 09:00:00,,-500,emergency end,,,-3,-4,\"2025-03-06 09=-1800;junk;=;2025-03-06 10=inf\",\"a=-2;b=x\"\n"
               "2025-03-05 09:00:00,,9223372036854775807,key plugged back in,,,,9223372036854775807,,\"big=9223372036854775807;big=5\"\n"
               "1901-01-01 00:00:00,2025-03-01 00:00:00,100000000,key plugged back in,,,,,\"2025-03-01 00=1e300\",\n"
               "2025-03-04 09:00:00,2025-03-04 09:30:00,30\n"
               "2025-03-03 09:00:00,2025-03-03 09:30:00,30,key plugged back in,,,30,0,,,extra,cells,here\n"
               "\"unclosed,2025-03-03 09:00:00\n");
    file.close();

    const QList<QStringList> cells = readHistory();
    ASSERT_EQ(cells.size(), 9);
    const RowDateFormatter formatter;
    QList<HistoryRow> rows;
    for (const QStringList& row : cells)
        rows.prepend(HistoryRow::parse(row, formatter));
    ASSERT_EQ(rows.size(), 9);

    auto page = insightsComponent();
    for (const InsightRange range : allInsightRanges()) {
        SCOPED_TRACE(rawValue(range).toStdString());
        InsightsModel model(range);
        model.setRows(rows);
        EXPECT_FALSE(model.empty());
        EXPECT_FALSE(model.headline().isEmpty());
        const QImage image = renderToImage(*page, false, {{QStringLiteral("model"), QVariant::fromValue(&model)}});
        save(image, QStringLiteral("insights-broken-%1").arg(rawValue(range).toLower().remove(u' ')), false);
    }
    WeekChartModel week;
    week.setRows(rows);
    EXPECT_EQ(week.bars().size(), 7);
    auto chart = weekComponent();
    save(renderToImage(*chart, false, {{QStringLiteral("model"), QVariant::fromValue(&week)}}),
         QStringLiteral("weekchart-broken"), false);
}

// A count of blocked attempts is never cut, however long: the bar beside it gives way.
TEST_F(Views, MostTemptingCountsAreShownWhole)
{
    InsightsModel model(InsightRange::today);
    model.setRows({finished(local(2025, 3, 7, 9, 0), 30, {{"youtube.com", 12345}, {"Mail", 3}})});
    auto component = insightsComponent();
    const QVariantMap properties{{QStringLiteral("model"), QVariant::fromValue(&model)}};
    for (const bool dark : {false, true})
        save(renderToImage(*component, dark, properties), QStringLiteral("insights-long-count"), dark);

    std::unique_ptr<QObject> object(component->createWithInitialProperties(properties));
    auto* page = qobject_cast<QQuickItem*>(object.get());
    ASSERT_TRUE(page);
    QQuickWindow window;
    page->setParentItem(window.contentItem());
    page->setWidth(640);
    window.resize(640, 1400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QQuickItem* count = nullptr;
    const std::function<void(QQuickItem*)> find = [&](QQuickItem* item) {
        if (item->inherits("QQuickText") && item->property("text").toString() == QString::fromUtf8("12345\u00D7"))
            count = item;
        for (QQuickItem* child : item->childItems())
            find(child);
    };
    find(page);
    ASSERT_TRUE(count);
    EXPECT_FALSE(count->property("truncated").toBool());
    EXPECT_GE(count->width() + 0.5, count->implicitWidth());
    object.reset();
}

TEST_F(Views, ClickingARangeSegmentPicksAndStoresIt)
{
    QSettings().setValue(QStringLiteral("InsightsRange"), QStringLiteral("Week"));
    InsightsModel model;
    model.setRows(oneDay());
    auto component = insightsComponent();
    std::unique_ptr<QObject> object(component->createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&model)}}));
    auto* page = qobject_cast<QQuickItem*>(object.get());
    ASSERT_TRUE(page);
    QQuickWindow window;
    page->setParentItem(window.contentItem());
    window.resize(640, 900);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* picker = page->findChild<QQuickItem*>(QStringLiteral("rangePicker"));
    ASSERT_TRUE(picker);
    // The first segment is Today.
    const QPointF today = picker->mapToScene(QPointF(picker->width() / 8, picker->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, {}, today.toPoint());
    EXPECT_EQ(model.insightRange(), InsightRange::today);
    EXPECT_EQ(QSettings().value(QStringLiteral("InsightsRange")).toString(), QStringLiteral("Today"));
    EXPECT_EQ(model.focusTitle(), QStringLiteral("Today, hour by hour"));
    object.reset();
}

} // namespace mivo
