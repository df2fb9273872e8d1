import QtQuick
import Mivo.Look

// The key sliding into the side of the Mac and out again every 1.6 s.
Item {
    id: art

    // The key is in the port.
    property bool inPort: false

    width: 300
    height: 140
    implicitWidth: 300
    implicitHeight: 140
    clip: true

    SequentialAnimation {
        // Only while on screen.
        running: art.visible && art.Window.visibility !== Window.Hidden
        loops: Animation.Infinite
        PauseAnimation { duration: 1600 }
        ScriptAction { script: art.inPort = !art.inPort }
    }

    // The key: its body with the mark turned on its side, then the plug.
    Row {
        id: key
        objectName: "key"
        x: art.inPort ? 120 : 30
        anchors.verticalCenter: parent.verticalCenter
        Behavior on x { NumberAnimation { duration: 700; easing.type: Easing.InOutQuad } }

        Rectangle {
            width: 70
            height: 36
            radius: 9
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(0.23, 0.48, 0.36, 1) }
                GradientStop { position: 1; color: Theme.accentColor }
            }
            MivoMark {
                anchors.centerIn: parent
                size: 13
                color: Qt.rgba(1, 1, 1, 0.9)
                rotation: 90
            }
        }
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 30
            height: 15
            radius: 3
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(0.9, 0.9, 0.9, 1) }
                GradientStop { position: 1; color: Qt.rgba(0.65, 0.65, 0.65, 1) }
            }
        }
    }

    // The side of the Mac, drawn over the key, with the port on its leading edge.
    Rectangle {
        objectName: "macSide"
        x: 190
        width: 90
        height: 120
        anchors.verticalCenter: parent.verticalCenter
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Qt.rgba(0.6, 0.6, 0.6, 1) }
            GradientStop { position: 0.5; color: Qt.rgba(0.82, 0.82, 0.82, 1) }
            GradientStop { position: 1; color: Qt.rgba(0.7, 0.7, 0.7, 1) }
        }
        Rectangle {
            width: 4
            height: 17
            radius: 2
            anchors.verticalCenter: parent.verticalCenter
            color: Qt.rgba(0.15, 0.15, 0.15, 1)
        }
    }
}
