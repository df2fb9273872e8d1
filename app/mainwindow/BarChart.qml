import QtQuick
import Mivo.Look

// A bar chart laid out from ready numbers: `bars` (minutes, height as a share of the plot,
// label, highlighted) and, when given, `axis` marks (position, label) drawn as grid lines with
// their labels at the leading edge. Bars are rounded and filled with the accent colour; with
// `dimmed` only the highlighted bar is at full strength.
Item {
    id: chart

    property var bars: []
    property var axis: []
    property real plotHeight: 150
    property real radius: 3
    property bool dimmed: false
    // The share of a bar's slot that the bar fills.
    property real barShare: 0.62

    readonly property bool hasAxis: axis.length > 0
    readonly property real axisWidth: hasAxis ? axisLabels.width + 6 : 0
    readonly property real plotWidth: Math.max(0, width - axisWidth)
    readonly property real slot: bars.length > 0 ? plotWidth / bars.length : 0
    readonly property real labelHeight: 16

    implicitWidth: 320
    implicitHeight: plotHeight + labelHeight

    // The widest axis label decides the axis column.
    Column {
        id: axisLabels
        visible: false
        Repeater {
            model: chart.axis
            Text {
                text: modelData.label
                textFormat: Text.PlainText
                font: Look.font(10)
            }
        }
    }

    Repeater {
        model: chart.axis
        Item {
            x: 0
            y: chart.plotHeight - modelData.position * chart.plotHeight
            width: chart.width
            height: 1

            Rectangle {
                x: chart.axisWidth
                width: chart.plotWidth
                height: 1
                color: Theme.faintColor
            }
            Text {
                x: chart.axisWidth - 6 - width
                anchors.verticalCenter: parent.verticalCenter
                text: modelData.label
                textFormat: Text.PlainText
                font: Look.font(10)
                color: Theme.secondaryColor
            }
        }
    }

    Repeater {
        model: chart.bars
        Item {
            id: slotItem
            required property var modelData
            required property int index
            x: chart.axisWidth + index * chart.slot
            y: 0
            width: chart.slot
            height: chart.height

            Rectangle {
                readonly property real barHeight: slotItem.modelData.height * chart.plotHeight
                width: Math.max(1, chart.slot * chart.barShare)
                height: barHeight
                visible: barHeight > 0
                anchors.horizontalCenter: parent.horizontalCenter
                y: chart.plotHeight - barHeight
                radius: Math.min(chart.radius, width / 2, barHeight / 2)
                color: Theme.accentColor
                opacity: chart.dimmed && !slotItem.modelData.highlighted ? 0.45 : 1.0
            }
            Text {
                visible: text.length > 0
                text: slotItem.modelData.label
                textFormat: Text.PlainText
                font: Look.font(10)
                color: Theme.secondaryColor
                y: chart.plotHeight + 3
                // Centred under its bar, kept inside the chart.
                x: Math.max(chart.axisWidth - slotItem.x,
                            Math.min((slotItem.width - width) / 2, chart.width - slotItem.x - width))
            }
        }
    }
}
