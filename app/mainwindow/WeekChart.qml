import QtQuick
import QtQuick.Layouts
import Mivo.Look
import Mivo.MainWindow

// The home section's chart of the last seven days, today last, with the week's total.
ColumnLayout {
    id: week

    required property WeekChartModel model

    implicitWidth: 520
    spacing: 10

    RowLayout {
        Layout.fillWidth: true
        Text {
            text: "This week"
            font: Look.font(14, Font.DemiBold)
            color: Theme.primaryColor
            Layout.alignment: Qt.AlignVCenter
        }
        Item { Layout.fillWidth: true }
        Text {
            text: week.model.total
            textFormat: Text.PlainText
            font: Look.font(13, Font.DemiBold)
            color: Theme.secondaryColor
            Layout.alignment: Qt.AlignVCenter
        }
    }

    BarChart {
        Layout.fillWidth: true
        bars: week.model.bars
        axis: week.model.axis
        plotHeight: 150
        radius: 4
    }
}
