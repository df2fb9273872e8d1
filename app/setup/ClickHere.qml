import QtQuick
import Mivo.Look

// The click hint laid over the item it is placed in (it fills its parent): while `on`, a pulsing
// outline 5 points beyond the item's edges and a mouse pointer 26 points right of and 14 points
// below the item's centre. While `on` is false nothing is added.
Item {
    id: hint

    property bool on: false

    anchors.fill: parent
    z: 10
    visible: on

    Loader {
        anchors.fill: parent
        anchors.margins: -5
        active: hint.on
        sourceComponent: Pulse {}
    }

    // The pointer in black with a thin white halo.
    Item {
        objectName: "clickPointer"
        width: 14
        height: 22
        x: hint.width / 2 + 26 - width / 2
        y: hint.height / 2 + 14 - height / 2
        Image {
            anchors.centerIn: parent
            source: Look.templateImageSource("cursorarrow.outline", "#ffffff")
            sourceSize.height: 22
            opacity: 0.9
        }
        Image {
            anchors.centerIn: parent
            source: Look.templateImageSource("cursorarrow", "#000000")
            sourceSize.height: 20
        }
    }
}
