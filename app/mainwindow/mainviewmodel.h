#pragma once

#include "leagues/leaguemodel.h"
#include "mainwindow/historypage.h"
#include "mainwindow/historyrow.h"
#include "mainwindow/insightsmodel.h"
#include "panel/statusmodel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace mivo {

// What the main window shows around its pages: the sections of the sidebar, the version line,
// the session history as parsed rows (reread when the window comes on screen, and whenever the
// section or the session phase changes) with the live row in front, and the models of the pages.
//
// The rows with the live row go to the page of the selected section each time they change (a
// reload, a tick of the running session). The insights and history pages keep state of their own
// (the picked range, the picked day), so each showing of their section gets a new model: the
// range starts again from the stored one and no day is picked. A phase change only refreshes the
// rows of the page on screen.
class MainViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(mivo::StatusModel* status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(QObject* blockList READ blockList WRITE setBlockList NOTIFY blockListChanged)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(QStringList sectionTitles READ sectionTitles CONSTANT)
    Q_PROPERTY(QStringList sectionSymbols READ sectionSymbols CONSTANT)
    // The sidebar's rows: per section, in order, a map of "section" (its MivoSection value),
    // "title" and "symbol".
    Q_PROPERTY(QVariantList sections READ sections CONSTANT)
    // Rows the pages see (the live row included); changes with every reload and every change of
    // the running session's figures.
    Q_PROPERTY(int rowCount READ rowCount NOTIFY rowsChanged)
    // A keyed session that is not a test runs.
    Q_PROPERTY(bool sessionRunning READ sessionRunning NOTIFY sessionRunningChanged)
    // The pages' models: the home section's week chart, the insights page, the history page and
    // the process-wide league model.
    Q_PROPERTY(mivo::WeekChartModel* weekChart READ weekChart CONSTANT)
    Q_PROPERTY(mivo::InsightsModel* insights READ insights NOTIFY insightsChanged)
    Q_PROPERTY(mivo::HistoryModel* history READ history NOTIFY historyChanged)
    Q_PROPERTY(mivo::LeagueModel* leagues READ leagues CONSTANT)
    // Whether the view is on screen. While it is not (its window closed), the rows are not handed
    // to the pages: a running session's tick costs nothing; the page catches up when shown again.
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)

public:
    explicit MainViewModel(QObject* parent = nullptr);

    StatusModel* status() const { return status_; }
    void setStatus(StatusModel* status);
    QObject* blockList() const { return blockList_; }
    void setBlockList(QObject* blockList);

    // "Version " and the bundle's short version, "?" when it has none.
    static QString versionText();
    static QStringList sectionTitles();
    static QStringList sectionSymbols();
    static QVariantList sections();

    // Rereads "sessions.csv": its rows, newest first.
    Q_INVOKABLE void reloadHistory();
    // The stored insights range ("Today", "Week", "Month", "All time"); Week for anything else.
    Q_INVOKABLE static QString storedInsightsRange();
    // The panel at the head of the home section, or an empty URL.
    Q_INVOKABLE static QUrl panelSource();

    WeekChartModel* weekChart() const { return weekChart_; }
    InsightsModel* insights() const { return insights_; }
    HistoryModel* history() const { return history_; }
    static LeagueModel* leagues();

    // The parsed rows, newest first.
    const QList<HistoryRow>& rows() const { return rows_; }
    // The rows with the running keyed session's live row in front.
    QList<HistoryRow> rowsWithLive() const;
    int rowCount() const { return int(rowsWithLive().size()); }
    bool sessionRunning() const;
    int reloads() const { return reloads_; }
    bool shown() const { return shown_; }
    void setShown(bool shown);
    // How many times the rows went to a page.
    int pushes() const { return pushes_; }

signals:
    void statusChanged();
    void blockListChanged();
    void rowsChanged();
    void sessionRunningChanged();
    void insightsChanged();
    void historyChanged();
    void shownChanged();

private:
    MivoSection section() const;
    // A new model for the page of the section just selected, when its page keeps state.
    void freshPage();
    // Hands the rows with the live row to the page on screen.
    void pushRows();

    QPointer<StatusModel> status_;
    QPointer<QObject> blockList_;
    QList<HistoryRow> rows_;
    int reloads_ = 0;
    int pushes_ = 0;
    bool shown_ = true;
    bool stale_ = false;
    WeekChartModel* weekChart_;
    InsightsModel* insights_;
    HistoryModel* history_;
};

} // namespace mivo
