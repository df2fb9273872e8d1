import QtQuick
import QtQuick.Layouts
import Mivo.Look
import Mivo.MainWindow

// The insights page: the range picker, then (with any rows) the headline, the stat tiles, the
// focus chart, the when-you-focus chart and the most-tempting list.
Item {
    id: page

    required property InsightsModel model

    implicitWidth: 640
    implicitHeight: column.implicitHeight + 48

    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: page.width - 48
        spacing: 18

        RowLayout {
            Layout.fillWidth: true
            Text {
                text: "Insights"
                font: Look.font(22, Font.DemiBold)
                color: Theme.primaryColor
                Layout.alignment: Qt.AlignVCenter
            }
            Item { Layout.fillWidth: true }
            RangePicker {
                objectName: "rangePicker"
                names: page.model.rangeNames
                selected: page.model.range
                Layout.preferredWidth: 300
                Layout.alignment: Qt.AlignVCenter
                onPicked: index => page.model.pickRange(index)
            }
        }

        Text {
            visible: page.model.empty
            text: "Your stats fill in as you focus. Start a session from the Mivo icon in the system tray."
            font: Look.font(13)
            color: Theme.secondaryColor
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        Text {
            visible: !page.model.empty
            text: page.model.headline
            textFormat: Text.PlainText
            font: Look.font(15)
            color: Theme.secondaryColor
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        GridLayout {
            visible: !page.model.empty
            columns: 4
            columnSpacing: 12
            rowSpacing: 12
            Layout.fillWidth: true

            Repeater {
                model: page.model.tiles
                ColumnLayout {
                    id: tile
                    required property var modelData
                    spacing: 2
                    Layout.fillWidth: true
                    Layout.minimumWidth: 10
                    Layout.preferredWidth: 10
                    Layout.alignment: Qt.AlignTop

                    Text {
                        text: tile.modelData.value
                        textFormat: Text.PlainText
                        font: Look.font(18, Font.DemiBold)
                        color: Theme.primaryColor
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        fontSizeMode: Text.HorizontalFit
                        minimumPointSize: font.pointSize * 0.6
                        Layout.fillWidth: true
                    }
                    Text {
                        text: tile.modelData.label
                        textFormat: Text.PlainText
                        font: Look.font(11)
                        color: Theme.secondaryColor
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        fontSizeMode: Text.HorizontalFit
                        minimumPointSize: font.pointSize * 0.8
                        Layout.fillWidth: true
                    }
                }
            }
        }

        FocusChartSection {
            visible: !page.model.empty
            model: page.model
            Layout.fillWidth: true
        }

        WhenYouFocusSection {
            visible: !page.model.empty
            model: page.model
            Layout.fillWidth: true
        }

        MostTemptingSection {
            visible: !page.model.empty && page.model.tempting.length > 0
            entries: page.model.tempting
            Layout.fillWidth: true
        }
    }
}
