import QtQuick
import QtQuick.Layouts
import Mivo.Look

// A row of segments of equal width, one chosen; `activated` reports a click on a segment.
Rectangle {
    id: control

    property var items: []
    property int currentIndex: -1
    signal activated(int index)

    implicitHeight: 24
    implicitWidth: Math.max(120, row.implicitWidth + 4)
    radius: 7
    color: Qt.rgba(Theme.primaryColor.r, Theme.primaryColor.g, Theme.primaryColor.b, 0.07)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 2
        spacing: 2

        Repeater {
            model: control.items
            Rectangle {
                id: segment
                required property int index
                required property var modelData
                objectName: "segment" + index
                readonly property bool chosen: index === control.currentIndex

                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                implicitWidth: label.implicitWidth + 20
                radius: 5
                color: chosen ? Theme.cardColor : "transparent"
                border.width: chosen ? 1 : 0
                border.color: Theme.faintColor

                Text {
                    id: label
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    text: String(segment.modelData)
                    textFormat: Text.PlainText
                    font: Look.font(12, segment.chosen ? Font.DemiBold : Font.Normal)
                    color: Theme.primaryColor
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: control.activated(segment.index)
                }
            }
        }
    }
}
