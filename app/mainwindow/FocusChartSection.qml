import QtQuick
import QtQuick.Layouts
import Mivo.Look
import Mivo.MainWindow

// Minutes per hour, day or week across the selected range.
ColumnLayout {
    id: section

    required property InsightsModel model

    spacing: 10

    RowLayout {
        Layout.fillWidth: true
        Text {
            text: section.model.focusTitle
            textFormat: Text.PlainText
            font: Look.font(14, Font.DemiBold)
            color: Theme.primaryColor
            Layout.alignment: Qt.AlignVCenter
        }
        Item { Layout.fillWidth: true }
        Text {
            text: section.model.focusTotal
            textFormat: Text.PlainText
            font: Look.font(13, Font.DemiBold)
            color: Theme.secondaryColor
            Layout.alignment: Qt.AlignVCenter
        }
    }

    BarChart {
        Layout.fillWidth: true
        bars: section.model.focusBars
        axis: section.model.focusAxis
        plotHeight: 160
        radius: 3
    }
}
