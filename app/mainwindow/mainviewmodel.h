#pragma once

#include "mainwindow/historyrow.h"
#include "shell/statusmodel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace mivo {

// What the main window shows around its pages: the sections of the sidebar, the version line,
// the session history as parsed rows (reread when the window comes on screen, and whenever the
// section or the session phase changes) with the live row in front, and which pages exist.
class MainViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(mivo::StatusModel* status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(QObject* blockList READ blockList WRITE setBlockList NOTIFY blockListChanged)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(QStringList sectionTitles READ sectionTitles CONSTANT)
    Q_PROPERTY(QStringList sectionSymbols READ sectionSymbols CONSTANT)
    // Rows the pages see (the live row included); changes with every reload and every change of
    // the running session's figures.
    Q_PROPERTY(int rowCount READ rowCount NOTIFY rowsChanged)
    // A keyed session that is not a test runs.
    Q_PROPERTY(bool sessionRunning READ sessionRunning NOTIFY sessionRunningChanged)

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

    // Rereads "sessions.csv": its rows, newest first.
    Q_INVOKABLE void reloadHistory();
    // The stored insights range ("Today", "Week", "Month", "All time"); Week for anything else.
    Q_INVOKABLE static QString storedInsightsRange();
    // The page of a section, or an empty URL while that page is not part of the program.
    Q_INVOKABLE static QUrl pageSource(int section);
    // The panel at the head of the home section, or an empty URL.
    Q_INVOKABLE static QUrl panelSource();
    // The week chart of the home section, or an empty URL.
    Q_INVOKABLE static QUrl weekChartSource();

    // The parsed rows, newest first.
    const QList<HistoryRow>& rows() const { return rows_; }
    // The rows with the running keyed session's live row in front.
    QList<HistoryRow> rowsWithLive() const;
    int rowCount() const { return int(rowsWithLive().size()); }
    bool sessionRunning() const;
    int reloads() const { return reloads_; }

signals:
    void statusChanged();
    void blockListChanged();
    void rowsChanged();
    void sessionRunningChanged();

private:
    QPointer<StatusModel> status_;
    QPointer<QObject> blockList_;
    QList<HistoryRow> rows_;
    int reloads_ = 0;
};

} // namespace mivo
