import QtQuick
import Mivo.Look

// A small indeterminate progress indicator: eight spokes fading around a circle, turning.
Item {
    id: spinner

    property real size: 16
    property bool running: visible

    implicitWidth: size
    implicitHeight: size

    Item {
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
                    origin.x: spinner.size * 0.06
                    origin.y: spinner.size / 2
                    angle: index * 45
                }
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: spinner.running
        }
    }
}
