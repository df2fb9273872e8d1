#include "application/snapshots.h"

#include "core/applog.h"
#include "core/history.h"
#include "leagues/leaguemodel.h"
#include "mainwindow/blocklistmodel.h"
#include "mainwindow/historypage.h"
#include "mainwindow/insights.h"
#include "mainwindow/insightsmodel.h"
#include "platform/clock.h"
#include "platform/datadirectory.h"
#include "setup/installer.h"
#include "look/renderer.h"
#include "look/theme.h"
#include "application/application.h"
#include "application/onboardingbinding.h"

#include <QDir>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace mivo {

namespace {

using Phase = SessionController::Phase;
using Step = OnboardingModel::Step;

// Hands a model to a view as an initial property; the view keeps it for as long as the value.
template <typename Model>
void give(SnapshotView& view, const QString& property, std::unique_ptr<Model> model)
{
    view.properties.insert(property, QVariant::fromValue(model.get()));
    view.models.push_back(std::move(model));
}

SnapshotView viewOf(QByteArray qml)
{
    SnapshotView view;
    view.qml = std::move(qml);
    return view;
}

// A page in a fixed width of 640 points, centred, as tall as its content. `type` is the page's
// QML type and `modelType` the type of its model property.
QByteArray pageIn640(const char* module, const char* type, const char* modelType, const char* more = "")
{
    return QByteArray("import QtQuick\nimport ") + module +
           "\n"
           "Item {\n"
           "    id: frame\n"
           "    required property " + modelType + " model\n"
           "    implicitWidth: 640\n"
           "    implicitHeight: page.implicitHeight\n"
           "    " + type + " {\n"
           "        id: page\n"
           "        model: frame.model\n"
           "        width: 640\n"
           "        anchors.horizontalCenter: parent.horizontalCenter\n"
           "        " + more + "\n"
           "    }\n"
           "}\n";
}

SnapshotView panelScreen(Phase phase, const QStringList& sites, const QStringList& apps)
{
    SnapshotView view = viewOf("import QtQuick\nimport Mivo.Panel\nPanelView {}\n");
    give(view, QStringLiteral("m"), sampleStatusModel(phase, sites, apps));
    return view;
}

SnapshotView blockListScreen(const QStringList& sites, const QStringList& apps, bool locked)
{
    SnapshotView view = viewOf(pageIn640("Mivo.MainWindow", "BlockListView", "BlockListModel"));
    give(view, QStringLiteral("model"), std::make_unique<BlockListModel>(sites, apps, locked));
    return view;
}

SnapshotView insightsScreen(const QList<HistoryRow>& rows, std::optional<InsightRange> range)
{
    SnapshotView view = viewOf(pageIn640("Mivo.MainWindow", "InsightsView", "InsightsModel"));
    auto model = std::make_unique<InsightsModel>(range.value_or(storedInsightRange()));
    model->setRows(rows);
    give(view, QStringLiteral("model"), std::move(model));
    return view;
}

SnapshotView historyScreen(const QList<HistoryRow>& rows)
{
    SnapshotView view = viewOf(pageIn640("Mivo.MainWindow", "HistoryView", "HistoryModel"));
    auto model = std::make_unique<HistoryModel>();
    model->setRows(rows);
    give(view, QStringLiteral("model"), std::move(model));
    return view;
}

SnapshotView setupScreen(std::unique_ptr<OnboardingModel> model)
{
    SnapshotView view = viewOf("import QtQuick\nimport Mivo.Setup\nOnboardingView {}\n");
    give(view, QStringLiteral("m"), std::move(model));
    return view;
}

SnapshotView keyHelpScreen()
{
    // 380 wide, then padded by 16 on every side; its close does nothing.
    return viewOf("import QtQuick\nimport Mivo.Setup\n"
                  "Item {\n"
                  "    implicitWidth: help.width + 32\n"
                  "    implicitHeight: help.implicitHeight + 32\n"
                  "    KeyHelpView { id: help; x: 16; y: 16; width: 380; close: function() {} }\n"
                  "}\n");
}

SnapshotView moveScreen()
{
    SnapshotView view = viewOf("import QtQuick\nimport Mivo.Setup\nMoveToApplicationsView {}\n");
    auto model = std::make_unique<MoveToApplicationsModel>();
    model->move = [] {};
    model->setError(QString());
    give(view, QStringLiteral("m"), std::move(model));
    return view;
}

SnapshotView leaguesScreen(bool joined, const std::optional<QString>& pendingCode, bool sessionRunning)
{
    SnapshotView view = viewOf(pageIn640("Mivo.Leagues", "LeaguesView", "LeagueModel",
                                         sessionRunning ? "sessionRunning: true" : "sessionRunning: false"));
    give(view, QStringLiteral("model"), std::unique_ptr<LeagueModel>(LeagueModel::previewModel(joined, pendingCode)));
    return view;
}

SnapshotView toastScreen()
{
    return viewOf("import QtQuick\nimport Mivo.Panel\n"
                  "ToastView {\n"
                  "    title: \"Focus session started\"\n"
                  "    detail: \"Unplug your key and take it with you. Plug it back in to end.\"\n"
                  "}\n");
}

} // namespace

std::unique_ptr<StatusModel> sampleStatusModel(Phase phase, const QStringList& sites, const QStringList& apps)
{
    auto model = std::make_unique<StatusModel>();
    model->setPhase(phase);
    model->setSites(sites);
    model->setApps(apps);
    model->setStartedAt(now().addSecs(-2537));
    model->setLastLength(QStringLiteral("1 h 12 min"));
    model->setKeyPresent(phase == Phase::ended);
    model->setActiveSeconds(2537);
    model->setTemptations(3);
    model->setPairedKey(QStringLiteral("3816"));
    model->setPhoneFocusing(phase == Phase::active);
    return model;
}

std::unique_ptr<OnboardingModel> sampleSetupModel(Step step, bool chromeDenied)
{
    // The Chrome pages show with the Chrome step's dot, as where Chrome can be automated.
    auto model = step == Step::chrome ? std::make_unique<OnboardingModel>(true) : std::make_unique<OnboardingModel>();
    model->setStep(step);
    model->setChromeDenied(chromeDenied);
    model->entered = step;
    return model;
}

std::unique_ptr<OnboardingModel> sampleOnboardingModel(const QStringList& sites, const QStringList& apps)
{
    auto model = sampleSetupModel(Step::blockList);
    model->setSites(sites);
    model->setApps(applicationNames(apps));
    return model;
}

SnapshotView panelSnapshot(const QStringList& sites, const QStringList& apps, const QList<HistoryRow>& rows)
{
    SnapshotView view = viewOf("import QtQuick\nimport QtQuick.Layouts\nimport Mivo.Panel\nimport Mivo.MainWindow\n"
                               "Item {\n"
                               "    id: frame\n"
                               "    required property StatusModel m\n"
                               "    required property WeekChartModel week\n"
                               "    implicitWidth: 640\n"
                               "    implicitHeight: stack.implicitHeight + 56\n"
                               "    ColumnLayout {\n"
                               "        id: stack\n"
                               "        x: 28\n"
                               "        y: 28\n"
                               "        width: 520\n"
                               "        spacing: 22\n"
                               "        PanelView {\n"
                               "            m: frame.m\n"
                               "            inWindow: true\n"
                               "            Layout.fillWidth: true\n"
                               "            Layout.maximumWidth: 420\n"
                               "            Layout.alignment: Qt.AlignLeft\n"
                               "        }\n"
                               "        WeekChart {\n"
                               "            model: frame.week\n"
                               "            Layout.fillWidth: true\n"
                               "            Layout.maximumWidth: 520\n"
                               "            Layout.alignment: Qt.AlignLeft\n"
                               "        }\n"
                               "    }\n"
                               "}\n");
    give(view, QStringLiteral("m"), sampleStatusModel(Phase::idle, sites, apps));
    auto week = std::make_unique<WeekChartModel>();
    week->setRows(rows);
    give(view, QStringLiteral("week"), std::move(week));
    return view;
}

QList<HistoryRow> snapshotRows(const StatusModel* status)
{
    const RowDateFormatter formatter;
    QList<HistoryRow> rows;
    for (const QStringList& cells : readHistory())
        rows.append(HistoryRow::parse(cells, formatter));
    std::reverse(rows.begin(), rows.end());
    return status ? rowsWithLive(rows, *status) : rows;
}

std::vector<SnapshotScreen> snapshotScreens(const QStringList& sites, const QStringList& apps,
                                            const QList<HistoryRow>& rows)
{
    std::vector<SnapshotScreen> screens;
    auto add = [&screens](const char* name, SnapshotView view) {
        screens.push_back({QString::fromLatin1(name), std::move(view)});
    };
    add("panel-active", panelScreen(Phase::active, sites, apps));
    add("panel-idle", panelScreen(Phase::idle, sites, apps));
    add("panel-ended", panelScreen(Phase::ended, sites, apps));
    add("blocklist", blockListScreen(sites, apps, false));
    add("insights", insightsScreen(rows, std::nullopt));
    add("insights-today", insightsScreen(rows, InsightRange::today));
    add("insights-month", insightsScreen(rows, InsightRange::month));
    add("insights-all", insightsScreen(rows, InsightRange::all));
    add("home", panelSnapshot(sites, apps, rows));
    add("blocklist-locked", blockListScreen(sites, apps, true));
    add("history", historyScreen(rows));
    add("onboarding", setupScreen(sampleSetupModel(Step::extAlert)));
    add("onboarding-settings", setupScreen(sampleSetupModel(Step::extSettings)));
    add("onboarding-allow", setupScreen(sampleSetupModel(Step::filterAllow)));
    add("onboarding-chrome", setupScreen(sampleSetupModel(Step::chrome, false)));
    add("onboarding-chrome-denied", setupScreen(sampleSetupModel(Step::chrome, true)));
    add("onboarding-list", setupScreen(sampleOnboardingModel(sites, apps)));
    add("onboarding-key", setupScreen(sampleSetupModel(Step::key)));
    add("onboarding-done", setupScreen(sampleSetupModel(Step::done)));
    add("keyhelp", keyHelpScreen());
    add("move", moveScreen());
    add("leagues-intro", leaguesScreen(false, std::nullopt, false));
    add("leagues-join", leaguesScreen(false, QStringLiteral("R3VT-B6NJ"), false));
    add("leagues", leaguesScreen(true, std::nullopt, true));
    add("toast", toastScreen());
    return screens;
}

QString snapshotsFolder()
{
    return QDir(dataDirectory()).filePath(QStringLiteral("snapshots"));
}

std::optional<QString> renderSnapshots(const QStringList& sites, const QStringList& apps, StatusModel* status,
                                       const std::optional<QString>& prefix)
{
    const QList<HistoryRow> rows = snapshotRows(status);
    const QString folder = snapshotsFolder();

    // The run switches between light and dark in an engine of its own: the application's open
    // windows keep their appearance meanwhile.
    QQmlEngine engine;
    Theme::giveOwnAppearance(engine);
    // Every subsystem's views, nothing of the running application's.
    setUpApplicationQml(engine);
    // Every screen is built before the first is drawn.
    std::vector<SnapshotScreen> screens = snapshotScreens(sites, apps, rows);
    QStringList names;
    for (const SnapshotScreen& screen : screens)
        names << screen.name;
    if (prefix && std::none_of(names.begin(), names.end(), [&](const QString& name) { return name.startsWith(*prefix); })) {
        appLog(QStringLiteral("snapshots: no screen's name begins with \"") + *prefix +
               QStringLiteral("\"; nothing written (the screens: ") + names.join(QStringLiteral(", ")) +
               QLatin1Char(')'));
        return std::nullopt;
    }
    QDir().mkpath(folder); // a folder that cannot be made shows up as files not written
    for (const SnapshotScreen& screen : screens) {
        if (prefix && !screen.name.startsWith(*prefix))
            continue;
        QQmlComponent component(&engine);
        component.setData(screen.view.qml, QUrl(QStringLiteral("qrc:/mivo/snapshots/") + screen.name + QStringLiteral(".qml")));
        for (const bool dark : {false, true}) {
            const QImage image = renderToImage(component, dark, screen.view.properties);
            const QString file = screen.name + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
            if (!image.isNull())
                image.save(QDir(folder).filePath(file), "PNG"); // a failed write is skipped
        }
    }
    appLog(QStringLiteral("snapshots written to ") + folder);
    return folder;
}

} // namespace mivo
