import QtQuick
import Mivo.Look

// A small indeterminate progress spinner: twelve spokes fading round, turning by one spoke every
// 83 ms while it is on screen (a hidden one, or one in a hidden window, is still).
Item {
    id: spinner

    property color color: Theme.secondaryColor
    property int phase: 0

    implicitWidth: 16
    implicitHeight: 16

    Repeater {
        model: 12
        Rectangle {
            required property int index
            x: spinner.width / 2 - width / 2
            y: 0
            width: 1.8
            height: spinner.height * 0.28
            radius: 0.9
            color: spinner.color
            opacity: 0.2 + 0.8 * ((index - spinner.phase + 12) % 12) / 11
            transform: Rotation {
                origin.x: 0.9
                origin.y: spinner.height / 2
                angle: index * 30
            }
        }
    }

    Timer {
        interval: 83
        repeat: true
        running: spinner.visible && spinner.Window.visibility !== Window.Hidden
        onTriggered: spinner.phase = (spinner.phase + 1) % 12
    }
}
