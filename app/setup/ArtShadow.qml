import QtQuick

// A soft shadow under a rounded shape: a few widening rounded rectangles of black whose opacities
// add up to `strength`, moved `offsetY` down, reaching about `blur` points beyond the shape.
Item {
    id: shadow

    property real radius: 10
    property real blur: 10
    property real offsetY: 4
    property real strength: 0.18
    readonly property int layers: 5

    Repeater {
        model: shadow.layers
        Rectangle {
            required property int index
            readonly property real spread: shadow.blur * (index + 1) / shadow.layers
            x: -spread / 2
            y: shadow.offsetY - spread / 2
            width: shadow.width + spread
            height: shadow.height + spread
            radius: shadow.radius + spread / 2
            color: Qt.rgba(0, 0, 0, shadow.strength / shadow.layers)
        }
    }
}
