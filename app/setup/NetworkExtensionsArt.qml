import QtQuick
import QtQuick.Layouts
import Mivo.Look

// The drawn Network Extensions entry of the system settings, in three phases of 1.8 s each, again
// and again: the list with the hint on the info symbol; the detail sheet with the switch off and
// the hint on it; the sheet with the switch on. Always in the light scheme.
Item {
    id: art

    // The detail sheet is open; the switch in it is on.
    property bool sheet: false
    property bool on: false

    implicitWidth: 290
    implicitHeight: Math.max(list.implicitHeight, sheetCard.implicitHeight)

    function tick() {
        if (!sheet)
            sheet = true
        else if (!on)
            on = true
        else {
            sheet = false
            on = false
        }
    }

    // Ticks every 1.8 s from the moment the picture appears (an animation, so that it follows the
    // animation clock).
    SequentialAnimation {
        // Only while on screen.
        running: art.visible && art.Window.visibility !== Window.Hidden
        loops: Animation.Infinite
        PauseAnimation { duration: 1800 }
        ScriptAction { script: art.tick() }
    }

    component Label2: ColumnLayout {
        property string first
        property string second
        spacing: 1
        Text {
            text: parent.first
            textFormat: Text.PlainText
            font: Look.font(13)
            color: "#000000"
        }
        Text {
            text: parent.second
            textFormat: Text.PlainText
            font: Look.font(10.5)
            color: "#8e8e93"
        }
    }

    ArtCard {
        id: list
        objectName: "extensionsList"
        anchors.centerIn: parent
        shadow: true
        opacity: art.sheet ? 0 : 1
        Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
        RowLayout {
            width: parent.width
            spacing: 10
            Rectangle {
                implicitWidth: 22
                implicitHeight: 22
                radius: 5
                color: Qt.rgba(0.557, 0.557, 0.576, 0.55)
            }
            Label2 { first: "Network Extensions"; second: "Mivo Filter" }
            Item { Layout.fillWidth: true }
            Image {
                source: Look.templateImageSource("info.circle", "#8e8e93")
                sourceSize.height: 15
                ClickHere { on: !art.sheet }
            }
        }
    }

    ArtCard {
        id: sheetCard
        objectName: "extensionsSheet"
        anchors.centerIn: parent
        shadow: true
        opacity: art.sheet ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
        RowLayout {
            width: parent.width
            spacing: 10
            Rectangle {
                implicitWidth: 22
                implicitHeight: 22
                radius: 5
                color: Qt.rgba(0.96, 0.94, 0.89, 1)
                MivoMark {
                    anchors.centerIn: parent
                    size: 12
                    color: Qt.rgba(0.16, 0.36, 0.27, 1)
                }
            }
            Label2 { first: "Mivo"; second: "Mivo Filter" }
            Item { Layout.fillWidth: true }
            ArtSwitch {
                objectName: "extensionSwitch"
                on: art.on
                animationMs: 200
                ClickHere { on: !art.on }
            }
        }
    }
}
