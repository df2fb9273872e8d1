#include "mainwindow/mainviewmodel.h"

#include "core/history.h"
#include "platform/infodictionary.h"

#include <QFile>
#include <QSettings>

#include <algorithm>

namespace mivo {

namespace {

QUrl resourceUrl(const char* path)
{
    if (!path || !QFile::exists(QLatin1String(path)))
        return {};
    return QUrl(QStringLiteral("qrc") + QLatin1String(path));
}

} // namespace

MainViewModel::MainViewModel(QObject* parent)
    : QObject(parent)
    , weekChart_(new WeekChartModel(this))
    , insights_(new InsightsModel(this))
    , history_(new HistoryModel(this))
{
    connect(this, &MainViewModel::rowsChanged, this, &MainViewModel::pushRows);
}

void MainViewModel::setStatus(StatusModel* status)
{
    if (status_ == status)
        return;
    if (status_)
        status_->disconnect(this);
    status_ = status;
    if (status_) {
        connect(status_, &StatusModel::sectionChanged, this, [this] {
            freshPage();
            reloadHistory();
        });
        connect(status_, &StatusModel::phaseChanged, this, [this] {
            reloadHistory();
            emit sessionRunningChanged();
        });
        connect(status_, &StatusModel::testChanged, this, [this] {
            emit sessionRunningChanged();
            emit rowsChanged();
        });
        // The live row follows the running session's figures.
        for (auto signal : {&StatusModel::activeSecondsChanged, &StatusModel::temptationsChanged,
                            &StatusModel::startedAtChanged, &StatusModel::sitesChanged,
                            &StatusModel::activeByHourChanged, &StatusModel::temptationLogChanged})
            connect(status_, signal, this, &MainViewModel::rowsChanged);
    }
    emit statusChanged();
    emit sessionRunningChanged();
    emit rowsChanged();
}

void MainViewModel::setBlockList(QObject* blockList)
{
    if (blockList_ == blockList)
        return;
    blockList_ = blockList;
    emit blockListChanged();
}

QString MainViewModel::versionText()
{
    return QStringLiteral("Version ") +
           infoDictionary().string(QStringLiteral("CFBundleShortVersionString")).value_or(QStringLiteral("?"));
}

QStringList MainViewModel::sectionTitles()
{
    QStringList titles;
    for (const MivoSection section : allSections())
        titles << sectionString(section);
    return titles;
}

QStringList MainViewModel::sectionSymbols()
{
    return {QStringLiteral("house"), QStringLiteral("chart.bar.xaxis"), QStringLiteral("person.3"),
            QStringLiteral("list.bullet"), QStringLiteral("clock.arrow.circlepath")};
}

void MainViewModel::reloadHistory()
{
    const RowDateFormatter formatter;
    QList<HistoryRow> rows;
    for (const QStringList& cells : readHistory())
        rows.append(HistoryRow::parse(cells, formatter));
    std::reverse(rows.begin(), rows.end());
    rows_ = std::move(rows);
    ++reloads_;
    emit rowsChanged();
}

QString MainViewModel::storedInsightsRange()
{
    const QString stored = QSettings().value(QStringLiteral("InsightsRange")).toString();
    for (const char* range : {"Today", "Week", "Month", "All time"})
        if (stored == QLatin1String(range))
            return stored;
    return QStringLiteral("Week");
}

QUrl MainViewModel::panelSource()
{
    return resourceUrl(":/qt/qml/Mivo/Panel/PanelView.qml");
}

LeagueModel* MainViewModel::leagues()
{
    return &LeagueModel::shared();
}

MivoSection MainViewModel::section() const
{
    return status_ ? status_->section() : MivoSection::home;
}

void MainViewModel::freshPage()
{
    // The page being left may still read its model until the view has switched pages.
    switch (section()) {
    case MivoSection::insights:
        insights_->deleteLater();
        insights_ = new InsightsModel(this);
        emit insightsChanged();
        break;
    case MivoSection::history:
        history_->deleteLater();
        history_ = new HistoryModel(this);
        emit historyChanged();
        break;
    default:
        break;
    }
}

void MainViewModel::setShown(bool shown)
{
    if (shown_ == shown)
        return;
    shown_ = shown;
    emit shownChanged();
    if (shown_ && stale_)
        pushRows();
}

void MainViewModel::pushRows()
{
    if (!shown_) {
        stale_ = true;
        return;
    }
    stale_ = false;
    ++pushes_;
    switch (section()) {
    case MivoSection::home:
        weekChart_->setRows(rowsWithLive());
        break;
    case MivoSection::insights:
        insights_->setRows(rowsWithLive());
        break;
    case MivoSection::history:
        history_->setRows(rowsWithLive());
        break;
    default:
        break;
    }
}

QList<HistoryRow> MainViewModel::rowsWithLive() const
{
    if (!status_)
        return rows_;
    LiveSession live;
    live.phase = status_->phase();
    live.test = status_->test();
    live.startedAt = status_->startedAt();
    live.activeSeconds = status_->activeSeconds();
    live.sites = status_->sites();
    live.temptations = status_->temptations();
    live.activeByHour = status_->activeByHour();
    live.temptationLog = status_->temptationLog();
    return mivo::rowsWithLive(rows_, live);
}

bool MainViewModel::sessionRunning() const
{
    return status_ && status_->phase() == SessionController::Phase::active && !status_->test();
}

} // namespace mivo
