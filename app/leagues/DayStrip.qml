import QtQuick
import QtQuick.Layouts
import Mivo.Look

// The seven days of the week: weekday, who won (or what stands instead) and a mark for today.
// Clicking a past day or today reports it through `picked`.
RowLayout {
    id: strip

    // Seven cells {weekday, label, today, future, decided, strong}.
    property var cells: []
    // The day drawn as selected, -1 for none.
    property int selected: -1
    signal picked(int index)

    spacing: 6

    Repeater {
        model: strip.cells
        Rectangle {
            id: cell
            required property int index
            required property var modelData
            objectName: "dayCell" + index

            Layout.fillWidth: true
            Layout.preferredWidth: 1
            implicitHeight: texts.implicitHeight + 14
            radius: 8
            color: cell.modelData.decided && !cell.modelData.today
                   ? Theme.accentSoftColor
                   : Qt.rgba(Theme.primaryColor.r, Theme.primaryColor.g, Theme.primaryColor.b, 0.04)
            border.width: strip.selected === cell.index ? 1.5 : cell.modelData.today ? 1 : 0
            border.color: strip.selected === cell.index
                          ? Qt.rgba(Theme.primaryColor.r, Theme.primaryColor.g, Theme.primaryColor.b, 0.7)
                          : Theme.accentColor

            Column {
                id: texts
                y: 7
                x: 3
                width: cell.width - 6
                spacing: 2

                Text {
                    width: parent.width
                    text: cell.modelData.weekday
                    textFormat: Text.PlainText
                    font: Look.font(11, Font.DemiBold)
                    color: cell.modelData.today ? Theme.accentColor : Theme.secondaryColor
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "dayLabel"
                    width: parent.width
                    text: cell.modelData.label
                    textFormat: Text.PlainText
                    font: Look.font(11.5, cell.modelData.strong ? Font.DemiBold : Font.Normal)
                    color: cell.modelData.future ? Theme.secondaryColor
                           : cell.modelData.decided ? Theme.primaryColor : Theme.secondaryColor
                    opacity: cell.modelData.future ? 0.5 : 1
                    horizontalAlignment: Text.AlignHCenter
                    maximumLineCount: 1
                    fontSizeMode: Text.HorizontalFit
                    minimumPointSize: font.pointSize * 0.8
                    elide: Text.ElideRight
                }
                Text {
                    width: parent.width
                    text: cell.modelData.today ? qsTr("ahead now") : " "
                    textFormat: Text.PlainText
                    font: Look.font(10)
                    color: Theme.secondaryColor
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                }
            }

            MouseArea {
                anchors.fill: parent
                enabled: !cell.modelData.future
                onClicked: strip.picked(cell.index)
            }
        }
    }
}
