import QtQuick
import Mivo.Look

// A segmented control: one segment per name, the selected one raised; clicking a segment calls
// picked(index).
Rectangle {
    id: picker

    property var names: []
    property int selected: 0
    signal picked(int index)

    implicitWidth: 300
    implicitHeight: 24
    radius: 6
    color: Theme.faintColor

    Row {
        anchors.fill: parent
        anchors.margins: 2
        Repeater {
            model: picker.names
            Rectangle {
                id: segment
                required property string modelData
                required property int index
                readonly property bool on: index === picker.selected
                width: (picker.width - 4) / Math.max(1, picker.names.length)
                height: picker.height - 4
                radius: 5
                color: on ? Theme.cardColor : "transparent"
                border.width: on ? 1 : 0
                border.color: Theme.faintColor

                Text {
                    anchors.centerIn: parent
                    text: segment.modelData
                    textFormat: Text.PlainText
                    font: Look.font(12, segment.on ? Font.DemiBold : Font.Normal)
                    color: Theme.primaryColor
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: picker.picked(segment.index)
                }
            }
        }
    }
}
