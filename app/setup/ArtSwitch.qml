import QtQuick

// A drawn switch: a capsule 30 by 18, blue while on, light grey while off, with a white knob
// moved 6 points to the side it is on.
Rectangle {
    id: control

    property bool on: false
    property bool knobShadow: true
    property int animationMs: 0

    width: 30
    height: 18
    radius: 9
    color: on ? "#007aff" : Qt.rgba(0.85, 0.85, 0.85, 1)
    Behavior on color { ColorAnimation { duration: control.animationMs; easing.type: Easing.InOutQuad } }

    // The knob's shadow: a faint ring just outside it.
    Rectangle {
        visible: control.knobShadow
        width: 16
        height: 16
        radius: 8
        x: knob.x - 0.5
        y: knob.y - 0.5
        color: Qt.rgba(0, 0, 0, 0.2)
    }
    Rectangle {
        id: knob
        width: 15
        height: 15
        radius: 7.5
        color: "#ffffff"
        y: (control.height - height) / 2
        x: (control.width - width) / 2 + (control.on ? 6 : -6)
        Behavior on x { NumberAnimation { duration: control.animationMs; easing.type: Easing.InOutQuad } }
    }
}
