import QtQuick
import QtQuick.Layouts
import Mivo.Look
import Mivo.MainWindow

// The history page: the title, the six-month calendar in a card and the detail of the shown day.
// At most 640 points wide, at the leading edge of a wider window.
Item {
    id: page

    required property HistoryModel model

    implicitWidth: 640
    implicitHeight: content.implicitHeight + 48

    ColumnLayout {
        id: content
        x: 24
        y: 24
        width: Math.min(page.width, 640) - 48
        spacing: 16

        RowLayout {
            spacing: 12

            MivoMark {
                size: 30
                color: Theme.accentColor
                Layout.alignment: Qt.AlignVCenter
            }
            Text {
                text: "History"
                textFormat: Text.PlainText
                font: Look.font(20, Font.DemiBold)
                color: Theme.primaryColor
                Layout.alignment: Qt.AlignVCenter
            }
        }

        Card {
            FocusCalendar {
                objectName: "focusCalendar"
                anchors.fill: parent
                layout: page.model.calendar
                heatOpacities: page.model.heatOpacities
                cell: 15
                gap: 3
                onPicked: function(ms) { page.model.pick(ms) }
            }
        }

        DayDetail {
            objectName: "dayDetail"
            detail: page.model.detail
            Layout.fillWidth: true
        }
    }
}
