import QtQuick
import QtQuick.Layouts
import Mivo.Look

// A drawn system alert: the application icon, the bold title and the buttons, one above the other
// (`stacked`) or side by side at equal widths. `buttons` holds maps with "label", "blue" (drawn
// as the blue default button) and "click" (carries the click hint). Always in the light scheme.
Item {
    id: box

    property string title
    property var buttons: []
    property bool stacked: false

    width: 250
    implicitWidth: 250
    implicitHeight: column.implicitHeight + 28

    ArtShadow {
        anchors.fill: parent
        radius: 14
        blur: 10
        offsetY: 4
        strength: 0.18
    }
    Rectangle {
        anchors.fill: parent
        radius: 14
        color: Qt.rgba(0.95, 0.95, 0.95, 1)
        border.width: 1
        border.color: Qt.rgba(0, 0, 0, 0.12)
    }

    ColumnLayout {
        id: column
        x: 14
        y: 14
        width: box.width - 28
        spacing: 10

        // The application icon.
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 40
            implicitHeight: 40
            radius: 9
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(0.9, 0.9, 0.9, 1) }
                GradientStop { position: 1; color: Qt.rgba(0.78, 0.78, 0.78, 1) }
            }
            Image {
                anchors.centerIn: parent
                source: Look.templateImageSource("gearshape.fill", Qt.rgba(0.45, 0.45, 0.45, 1))
                sourceSize.height: 20
            }
        }

        Text {
            objectName: "boxTitle"
            Layout.fillWidth: true
            text: box.title
            textFormat: Text.PlainText
            font: Look.font(12, Font.Bold)
            color: "#000000"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        Grid {
            id: grid
            readonly property int count: Math.max(1, box.buttons.length)
            readonly property real cellWidth: box.stacked ? width : (width - columnSpacing * (count - 1)) / count
            Layout.fillWidth: true
            columns: box.stacked ? 1 : count
            rowSpacing: 7
            columnSpacing: 8

            Repeater {
                model: box.buttons
                Rectangle {
                    required property var modelData
                    objectName: "boxButton"
                    readonly property bool blue: modelData.blue === true
                    readonly property bool click: modelData.click === true
                    width: grid.cellWidth
                    height: label.implicitHeight + 10
                    z: click ? 1 : 0
                    radius: 6
                    color: blue ? "#007aff" : Qt.rgba(0, 0, 0, 0.08)
                    Text {
                        id: label
                        anchors.centerIn: parent
                        width: parent.width - 8
                        horizontalAlignment: Text.AlignHCenter
                        text: modelData.label
                        textFormat: Text.PlainText
                        font: Look.font(11.5, blue ? Font.DemiBold : Font.Normal)
                        color: blue ? "#ffffff" : "#000000"
                        elide: Text.ElideRight
                    }
                    ClickHere {
                        on: parent.click
                    }
                }
            }
        }
    }
}
