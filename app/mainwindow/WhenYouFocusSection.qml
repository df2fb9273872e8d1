import QtQuick
import QtQuick.Layouts
import Mivo.Look
import Mivo.MainWindow

// Minutes per hour of the day, the busiest hour in full colour and named below.
ColumnLayout {
    id: section

    required property InsightsModel model

    spacing: 10

    RowLayout {
        Layout.fillWidth: true
        Text {
            text: "When you focus"
            font: Look.font(14, Font.DemiBold)
            color: Theme.primaryColor
            Layout.alignment: Qt.AlignVCenter
        }
        Item { Layout.fillWidth: true }
        Text {
            text: section.model.hourRangeText
            textFormat: Text.PlainText
            font: Look.font(12)
            color: Theme.secondaryColor
            Layout.alignment: Qt.AlignVCenter
        }
    }

    BarChart {
        Layout.fillWidth: true
        bars: section.model.hourBars
        plotHeight: 110
        radius: 3
        dimmed: true
    }

    Text {
        visible: section.model.hourSentence.length > 0
        text: section.model.hourSentence
        textFormat: Text.PlainText
        font: Look.font(12)
        color: Theme.secondaryColor
    }
}
