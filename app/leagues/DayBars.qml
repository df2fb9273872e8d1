import QtQuick
import QtQuick.Layouts
import Mivo.Look

// Everyone's focus time on one day of the week, most first, as bars.
Rectangle {
    id: day

    // {header, bars: [{name, minutes, fraction, top, time}], closing}
    property var content: ({})

    implicitHeight: lines.implicitHeight + 24
    implicitWidth: 300
    Layout.fillWidth: true
    radius: 10
    color: Qt.rgba(Theme.primaryColor.r, Theme.primaryColor.g, Theme.primaryColor.b, 0.04)

    ColumnLayout {
        id: lines
        x: 12
        y: 12
        width: day.width - 24
        spacing: 7

        Text {
            objectName: "dayBarsHeader"
            text: day.content.header || ""
            textFormat: Text.PlainText
            font: Look.font(12.5, Font.DemiBold)
            color: Theme.primaryColor
        }
        Repeater {
            model: day.content.bars || []
            RowLayout {
                id: line
                required property var modelData
                spacing: 10
                Layout.fillWidth: true

                Text {
                    text: line.modelData.name
                    textFormat: Text.PlainText
                    font: Look.font(12.5)
                    color: Theme.primaryColor
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    Layout.preferredWidth: 90
                    Layout.maximumWidth: 90
                    Layout.alignment: Qt.AlignVCenter
                }
                Item {
                    id: area
                    implicitHeight: 12
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    Rectangle {
                        objectName: "bar"
                        visible: line.modelData.minutes >= 1
                        height: 12
                        radius: 3
                        width: Math.max(4, area.width * line.modelData.fraction)
                        color: line.modelData.top ? Theme.accentColor
                               : Qt.rgba(Theme.accentColor.r, Theme.accentColor.g, Theme.accentColor.b, 0.35)
                    }
                }
                Text {
                    text: line.modelData.time
                    textFormat: Text.PlainText
                    font: Look.font(12.5)
                    color: Theme.primaryColor
                    horizontalAlignment: Text.AlignRight
                    maximumLineCount: 1
                    elide: Text.ElideLeft
                    Layout.preferredWidth: 80
                    Layout.maximumWidth: 80
                    Layout.alignment: Qt.AlignVCenter
                }
            }
        }
        Text {
            objectName: "dayBarsClosing"
            visible: (day.content.closing || "").length > 0
            text: day.content.closing || ""
            textFormat: Text.PlainText
            font: Look.font(12)
            color: Theme.secondaryColor
        }
    }
}
