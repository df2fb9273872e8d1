import QtQuick
import Mivo.Look

// A small indeterminate progress indicator: eight spokes fading around a circle, turning by one
// spoke eight times a second while it is on screen (a hidden one, or one in a hidden window, is
// still).
Item {
    id: spinner

    property real size: 16
    property bool running: visible

    implicitWidth: size
    implicitHeight: size

    Item {
        id: wheel
        anchors.fill: parent
        Repeater {
            model: 8
            Rectangle {
                required property int index
                width: spinner.size * 0.12
                height: spinner.size * 0.3
                radius: width / 2
                color: Theme.secondaryColor
                opacity: 0.25 + 0.75 * (index / 7)
                x: (spinner.size - width) / 2
                y: 0
                transform: Rotation {
                    origin.x: width / 2
                    origin.y: spinner.size / 2
                    angle: index * 45
                }
            }
        }
        Timer {
            interval: 125
            repeat: true
            running: spinner.running && spinner.visible && spinner.Window.visibility !== Window.Hidden
            onTriggered: wheel.rotation = (wheel.rotation + 45) % 360
        }
    }
}
