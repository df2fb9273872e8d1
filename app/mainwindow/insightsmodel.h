#pragma once

#include "mainwindow/insights.h"

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace mivo {

// What the insights page shows, ready for its view: the owner hands it the rows on every render
// (setRows) and the page's picker changes the range; every figure is worked out afresh from the
// rows and the clock each time, nothing is kept in between.
class InsightsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the main window and handed to the page")
    Q_PROPERTY(int range READ range NOTIFY rangeChanged)
    Q_PROPERTY(QStringList rangeNames READ rangeNames CONSTANT)
    Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged)
    Q_PROPERTY(QString headline READ headline NOTIFY headlineChanged)
    Q_PROPERTY(QVariantList tiles READ tiles NOTIFY tilesChanged)
    Q_PROPERTY(QString focusTitle READ focusTitle NOTIFY focusTitleChanged)
    Q_PROPERTY(QString focusTotal READ focusTotal NOTIFY focusTotalChanged)
    Q_PROPERTY(QVariantList focusBars READ focusBars NOTIFY focusBarsChanged)
    Q_PROPERTY(QVariantList focusAxis READ focusAxis NOTIFY focusAxisChanged)
    Q_PROPERTY(QString hourRangeText READ hourRangeText NOTIFY hourRangeTextChanged)
    Q_PROPERTY(QVariantList hourBars READ hourBars NOTIFY hourBarsChanged)
    Q_PROPERTY(QString hourSentence READ hourSentence NOTIFY hourSentenceChanged)
    Q_PROPERTY(QVariantList tempting READ tempting NOTIFY temptingChanged)

public:
    // Starts on the range stored in the user settings.
    explicit InsightsModel(QObject* parent = nullptr);
    // Starts on the given range (snapshot pictures of one range).
    explicit InsightsModel(InsightRange initial, QObject* parent = nullptr);

    // The rows to show (the history with the running session first); works out every figure.
    void setRows(const QList<HistoryRow>& rows);
    // Works out every figure again from the same rows and the clock as it stands now.
    Q_INVOKABLE void refresh();
    // The user picked the range at `index` of rangeNames; a change is stored in the settings.
    Q_INVOKABLE void pickRange(int index);

    InsightRange insightRange() const { return range_; }
    const InsightsFigures& figures() const { return figures_; }

    int range() const { return int(range_); }
    QStringList rangeNames() const;
    bool empty() const { return figures_.empty; }
    QString headline() const { return figures_.headline; }
    QVariantList tiles() const { return tiles_; }
    QString focusTitle() const { return figures_.focus.title; }
    QString focusTotal() const { return figures_.focus.total; }
    QVariantList focusBars() const { return focusBars_; }
    QVariantList focusAxis() const { return focusAxis_; }
    QString hourRangeText() const { return figures_.hours.rangeText; }
    QVariantList hourBars() const { return hourBars_; }
    QString hourSentence() const { return figures_.hours.sentence; }
    QVariantList tempting() const { return tempting_; }

signals:
    void rangeChanged();
    void emptyChanged();
    void headlineChanged();
    void tilesChanged();
    void focusTitleChanged();
    void focusTotalChanged();
    void focusBarsChanged();
    void focusAxisChanged();
    void hourRangeTextChanged();
    void hourBarsChanged();
    void hourSentenceChanged();
    void temptingChanged();

private:
    void update();

    InsightRange range_;
    QList<HistoryRow> rows_;
    InsightsFigures figures_;
    QVariantList tiles_;
    QVariantList focusBars_;
    QVariantList focusAxis_;
    QVariantList hourBars_;
    QVariantList tempting_;
};

// The home section's chart of the last seven days.
class WeekChartModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the main window and handed to the chart")
    Q_PROPERTY(QString total READ total NOTIFY totalChanged)
    Q_PROPERTY(QVariantList bars READ bars NOTIFY barsChanged)
    Q_PROPERTY(QVariantList axis READ axis NOTIFY axisChanged)

public:
    explicit WeekChartModel(QObject* parent = nullptr);

    void setRows(const QList<HistoryRow>& rows);
    Q_INVOKABLE void refresh();

    const WeekFigures& figures() const { return figures_; }
    QString total() const { return figures_.total; }
    QVariantList bars() const { return bars_; }
    QVariantList axis() const { return axis_; }

signals:
    void totalChanged();
    void barsChanged();
    void axisChanged();

private:
    QList<HistoryRow> rows_;
    WeekFigures figures_;
    QVariantList bars_;
    QVariantList axis_;
};

// Lists of bars and marks as the views read them.
QVariantList barsForView(const QList<ChartBar>& bars);
QVariantList axisForView(const QList<AxisMark>& marks);

} // namespace mivo
