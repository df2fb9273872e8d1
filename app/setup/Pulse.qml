import QtQuick

// A rounded outline in the system blue that swells and fades, then shrinks and darkens, without
// end, from the moment it appears.
Rectangle {
    id: pulse

    // Set once the pulse has appeared; drives its animation.
    property bool on: false

    radius: 9
    color: "transparent"
    border.width: 2.5
    border.color: Qt.rgba(0, 0.478, 1, 0.75)
    antialiasing: true
    scale: on ? 1.08 : 0.98
    opacity: on ? 0.35 : 1

    SequentialAnimation {
        // Only while on screen.
        running: pulse.on && pulse.visible && pulse.Window.visibility !== Window.Hidden
        loops: Animation.Infinite
        ParallelAnimation {
            NumberAnimation { target: pulse; property: "scale"; from: 0.98; to: 1.08; duration: 800; easing.type: Easing.InOutQuad }
            NumberAnimation { target: pulse; property: "opacity"; from: 1; to: 0.35; duration: 800; easing.type: Easing.InOutQuad }
        }
        ParallelAnimation {
            NumberAnimation { target: pulse; property: "scale"; from: 1.08; to: 0.98; duration: 800; easing.type: Easing.InOutQuad }
            NumberAnimation { target: pulse; property: "opacity"; from: 0.35; to: 1; duration: 800; easing.type: Easing.InOutQuad }
        }
    }

    Component.onCompleted: on = true
}
