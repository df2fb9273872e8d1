import QtQuick
import QtQuick.Layouts
import Mivo.Look

// The six-month heat map: a header with the summary, one column per week (the last one this
// week), one row per weekday, and a legend. `layout` comes from the history model; a click on a
// day emits picked() with the start of that day.
ColumnLayout {
    id: calendar

    property var layout: ({})
    property var heatOpacities: [0.07, 0.3, 0.5, 0.75, 1.0]
    property real cell: 15
    property real gap: 3

    signal picked(real ms)

    function heatColor(level) {
        const base = level === 0 ? Theme.primaryColor : Theme.accentColor
        return Qt.rgba(base.r, base.g, base.b, base.a * heatOpacities[level])
    }

    spacing: 10

    RowLayout {
        Layout.fillWidth: true

        Text {
            text: "Last 6 months"
            textFormat: Text.PlainText
            font: Look.font(14, Font.DemiBold)
            color: Theme.primaryColor
            Layout.alignment: Qt.AlignBaseline
        }
        Item {
            Layout.fillWidth: true
        }
        Text {
            objectName: "summary"
            text: calendar.layout.summary || ""
            textFormat: Text.PlainText
            font: Look.font(12)
            color: Theme.secondaryColor
            Layout.alignment: Qt.AlignBaseline
        }
    }

    Row {
        spacing: calendar.gap

        Column {
            spacing: calendar.gap
            rightPadding: 3

            Text {
                text: " "
                font: Look.font(9)
                height: 12
            }
            Repeater {
                model: 7
                Text {
                    required property int index
                    height: calendar.cell
                    // At least a point wide: the column leaves out items of no width, and the
                    // unnamed rows must still take their place.
                    width: Math.max(1, implicitWidth)
                    anchors.right: parent ? parent.right : undefined
                    anchors.rightMargin: 3
                    verticalAlignment: Text.AlignVCenter
                    text: calendar.layout.weekdayLabels ? calendar.layout.weekdayLabels[index] : ""
                    textFormat: Text.PlainText
                    font: Look.font(9)
                    color: Theme.secondaryColor
                }
            }
        }

        Repeater {
            model: calendar.layout.columns || []

            Column {
                id: week
                required property var modelData
                required property int index
                spacing: calendar.gap

                Item {
                    width: calendar.cell
                    height: 12

                    // At its natural width: a long name runs on over the next columns.
                    Text {
                        objectName: "month"
                        text: week.modelData.monthLabel
                        textFormat: Text.PlainText
                        font: Look.font(9)
                        color: Theme.secondaryColor
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }

                Repeater {
                    model: week.modelData.days

                    Item {
                        id: square
                        required property var modelData
                        // A date the time zone left out shares its start with the next date.
                        objectName: (modelData.missing ? "missing:" : "day:") + modelData.ms
                        width: calendar.cell
                        height: calendar.cell
                        readonly property bool future: modelData.future
                        readonly property string toolTip: modelData.toolTip

                        Rectangle {
                            objectName: "fill"
                            anchors.fill: parent
                            radius: 3
                            visible: !square.future
                            color: calendar.heatColor(square.modelData.level)
                        }
                        Rectangle {
                            objectName: "selectionRing"
                            anchors.fill: parent
                            radius: 3
                            visible: !square.future && square.modelData.selected
                            color: "transparent"
                            border.width: 2
                            border.color: Qt.rgba(Theme.primaryColor.r, Theme.primaryColor.g, Theme.primaryColor.b, 0.75)
                        }
                        Rectangle {
                            objectName: "todayRing"
                            anchors.fill: parent
                            radius: 3
                            visible: !square.future && square.modelData.today && !square.modelData.selected
                            color: "transparent"
                            border.width: 1
                            border.color: Theme.accentColor
                        }
                        TapHandler {
                            enabled: !square.future
                            onTapped: calendar.picked(square.modelData.ms)
                        }
                        HoverHandler {
                            id: squareHover
                            enabled: !square.future
                        }
                        HoverTip {
                            text: square.toolTip
                            visible: squareHover.hovered && !square.future
                        }
                    }
                }
            }
        }
    }

    RowLayout {
        spacing: 4
        Layout.fillWidth: true

        Text {
            text: "Less"
            textFormat: Text.PlainText
            font: Look.font(10)
            color: Theme.secondaryColor
            Layout.alignment: Qt.AlignVCenter
        }
        Repeater {
            model: 5
            Rectangle {
                required property int index
                implicitWidth: 11
                implicitHeight: 11
                radius: 3
                color: calendar.heatColor(index)
                Layout.alignment: Qt.AlignVCenter
            }
        }
        Text {
            text: "More"
            textFormat: Text.PlainText
            font: Look.font(10)
            color: Theme.secondaryColor
            Layout.alignment: Qt.AlignVCenter
        }
        Item {
            Layout.fillWidth: true
        }
        Text {
            text: "Click a day to see it"
            textFormat: Text.PlainText
            font: Look.font(10)
            color: Theme.secondaryColor
            Layout.alignment: Qt.AlignVCenter
        }
    }
}
