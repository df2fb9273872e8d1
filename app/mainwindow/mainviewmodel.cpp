#include "mainwindow/mainviewmodel.h"

#include "core/history.h"
#include "platform/infodictionary.h"

#include <QFile>
#include <QSettings>
#include <QVariantMap>

#include <algorithm>

namespace mivo {

namespace {

QUrl resourceUrl(const char* path)
{
    if (!path || !QFile::exists(QLatin1String(path)))
        return {};
    return QUrl(QStringLiteral("qrc") + QLatin1String(path));
}

// The symbol of a section's row in the sidebar.
QString sectionSymbol(MivoSection section)
{
    switch (section) {
    case MivoSection::home:
        return QStringLiteral("house");
    case MivoSection::insights:
        return QStringLiteral("chart.bar.xaxis");
    case MivoSection::leagues:
        return QStringLiteral("person.3");
    case MivoSection::blockList:
        return QStringLiteral("list.bullet");
    case MivoSection::history:
        return QStringLiteral("clock.arrow.circlepath");
    }
    return {};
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
                            &StatusModel::activeByHourChanged, &StatusModel::temptationLogChanged,
                            &StatusModel::unlistedTemptationsChanged})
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
    QStringList symbols;
    for (const MivoSection section : allSections())
        symbols << sectionSymbol(section);
    return symbols;
}

QVariantList MainViewModel::sections()
{
    QVariantList rows;
    for (const MivoSection section : allSections())
        rows.append(QVariantMap{{QStringLiteral("section"), int(section)},
                                {QStringLiteral("title"), sectionString(section)},
                                {QStringLiteral("symbol"), sectionSymbol(section)}});
    return rows;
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
    return status_ ? mivo::rowsWithLive(rows_, *status_) : rows_;
}

bool MainViewModel::sessionRunning() const
{
    return status_ && status_->phase() == SessionController::Phase::active && !status_->test();
}

} // namespace mivo
