#include "mainwindow/insightsmodel.h"

#include <QVariantMap>

namespace mivo {

namespace {

// Stores `value` in `field` and emits `changed` only when it differs.
template <typename Model, typename T>
void assign(Model* model, T& field, const T& value, void (Model::*changed)())
{
    if (field == value)
        return;
    field = value;
    (model->*changed)();
}

QVariantList tilesForView(const QList<Tile>& tiles)
{
    QVariantList list;
    for (const Tile& tile : tiles)
        list.append(QVariantMap{{QStringLiteral("value"), tile.value}, {QStringLiteral("label"), tile.label}});
    return list;
}

QVariantList temptingForView(const QList<TemptingRow>& rows)
{
    QVariantList list;
    for (const TemptingRow& row : rows) {
        list.append(QVariantMap{{QStringLiteral("name"), row.name},
                                {QStringLiteral("count"), row.count},
                                {QStringLiteral("countText"), Metrics::timesText(row.count)},
                                {QStringLiteral("share"), row.share}});
    }
    return list;
}

} // namespace

QVariantList barsForView(const QList<ChartBar>& bars)
{
    QVariantList list;
    for (const ChartBar& bar : bars) {
        list.append(QVariantMap{{QStringLiteral("minutes"), bar.minutes},
                                {QStringLiteral("height"), bar.height},
                                {QStringLiteral("label"), bar.label},
                                {QStringLiteral("highlighted"), bar.highlighted}});
    }
    return list;
}

QVariantList axisForView(const QList<AxisMark>& marks)
{
    QVariantList list;
    for (const AxisMark& mark : marks) {
        list.append(QVariantMap{{QStringLiteral("value"), mark.value},
                                {QStringLiteral("position"), mark.position},
                                {QStringLiteral("label"), mark.label}});
    }
    return list;
}

// --- InsightsModel ---

InsightsModel::InsightsModel(QObject* parent)
    : InsightsModel(storedInsightRange(), parent)
{
}

InsightsModel::InsightsModel(InsightRange initial, QObject* parent)
    : QObject(parent)
    , range_(initial)
{
}

QStringList InsightsModel::rangeNames() const
{
    QStringList names;
    for (const InsightRange range : allInsightRanges())
        names.append(rawValue(range));
    return names;
}

void InsightsModel::setRows(const QList<HistoryRow>& rows)
{
    rows_ = rows;
    update();
}

void InsightsModel::refresh()
{
    update();
}

void InsightsModel::pickRange(int index)
{
    const QList<InsightRange> ranges = allInsightRanges();
    if (index < 0 || index >= ranges.size() || ranges[index] == range_)
        return;
    range_ = ranges[index];
    storeInsightRange(range_);
    emit rangeChanged();
    update();
}

void InsightsModel::update()
{
    const InsightsFigures next = insightsFigures(rows_, range_);
    const InsightsFigures previous = figures_;
    figures_ = next;
    if (previous.empty != next.empty)
        emit emptyChanged();
    if (previous.headline != next.headline)
        emit headlineChanged();
    assign(this, tiles_, tilesForView(next.tiles), &InsightsModel::tilesChanged);
    if (previous.focus.title != next.focus.title)
        emit focusTitleChanged();
    if (previous.focus.total != next.focus.total)
        emit focusTotalChanged();
    assign(this, focusBars_, barsForView(next.focus.bars), &InsightsModel::focusBarsChanged);
    assign(this, focusAxis_, axisForView(next.focus.axis), &InsightsModel::focusAxisChanged);
    if (previous.hours.rangeText != next.hours.rangeText)
        emit hourRangeTextChanged();
    assign(this, hourBars_, barsForView(next.hours.bars), &InsightsModel::hourBarsChanged);
    if (previous.hours.sentence != next.hours.sentence)
        emit hourSentenceChanged();
    assign(this, tempting_, temptingForView(next.tempting), &InsightsModel::temptingChanged);
}

// --- WeekChartModel ---

WeekChartModel::WeekChartModel(QObject* parent)
    : QObject(parent)
{
    refresh();
}

void WeekChartModel::setRows(const QList<HistoryRow>& rows)
{
    rows_ = rows;
    refresh();
}

void WeekChartModel::refresh()
{
    const WeekFigures next = weekFigures(rows_);
    const bool totalChanged = next.total != figures_.total;
    figures_ = next;
    if (totalChanged)
        emit this->totalChanged();
    assign(this, bars_, barsForView(next.bars), &WeekChartModel::barsChanged);
    assign(this, axis_, axisForView(next.axis), &WeekChartModel::axisChanged);
}

} // namespace mivo
