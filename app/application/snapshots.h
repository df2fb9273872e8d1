#pragma once

#include "core/sessioncontroller.h"
#include "mainwindow/historyrow.h"
#include "setup/onboardingmodel.h"
#include "panel/statusmodel.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

namespace mivo {

// Snapshot mode: the application's screens drawn off screen, each in light and dark, as PNG
// files in the "snapshots" folder of the data folder, so that every screen can be looked at
// without driving the application into each state.

// One screen ready to draw: the view as QML (imports included), the initial properties that hand
// it its models, and the models themselves, which live as long as the value.
struct SnapshotView {
    QByteArray qml;
    QVariantMap properties;
    std::vector<std::unique_ptr<QObject>> models;
};

// A named screen of a run.
struct SnapshotScreen {
    QString name;
    SnapshotView view;
};

// The status model of the panel screens: the block list and fixed sample figures (a session of
// 2537 s started that long ago, "1 h 12 min" as the last length, three temptations, key "3816"),
// the key present only for the ended phase, and the phone focusing only for the active one.
std::unique_ptr<StatusModel> sampleStatusModel(SessionController::Phase phase, const QStringList& sites,
                                               const QStringList& apps);

// A setup model standing at `step` (entered already, so that nothing of the step's entry runs).
std::unique_ptr<OnboardingModel> sampleSetupModel(OnboardingModel::Step step, bool chromeDenied = false);
// The setup model at the block-list step, showing the given block list.
std::unique_ptr<OnboardingModel> sampleOnboardingModel(const QStringList& sites, const QStringList& apps);

// The home screen: the panel as the main window shows it (idle sample, at most 420 wide) over the
// week chart of the rows (at most 520 wide), padded by 28, 640 wide.
SnapshotView panelSnapshot(const QStringList& sites, const QStringList& apps, const QList<HistoryRow>& rows);

// The history rows of a run: "sessions.csv" newest first, with the running keyed session of
// `status` in front when one is given.
QList<HistoryRow> snapshotRows(const StatusModel* status);

// The 25 screens, in their order, with fresh models not connected to the application.
std::vector<SnapshotScreen> snapshotScreens(const QStringList& sites, const QStringList& apps,
                                            const QList<HistoryRow>& rows);

// Draws the screens whose name begins with `prefix` (all without one) in light and dark into the
// snapshots folder as "<name>-light.png" and "<name>-dark.png", replacing files of the same name
// and leaving the others; logs "snapshots written to <folder>". Returns the folder. Main thread;
// returns when every image is written. When no screen's name begins with the prefix, nothing is
// drawn: the log names the screens, and there is no folder.
std::optional<QString> renderSnapshots(const QStringList& sites, const QStringList& apps, StatusModel* status,
                                       const std::optional<QString>& prefix);

// The folder the images go to.
QString snapshotsFolder();

} // namespace mivo
