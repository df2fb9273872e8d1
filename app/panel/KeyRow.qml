import QtQuick
import QtQuick.Layouts
import Mivo.Look
import Mivo.Setup
import Mivo.Panel

// The idle card's last row: which key is paired, pairing a different one, the wait for a key in
// pairing mode, and the inline key help. Closing the panel closes the help.
ColumnLayout {
    id: row

    required property StatusModel m
    // True while the key help is shown.
    property bool help: false

    readonly property bool hasKey: m.pairedKey !== undefined && m.pairedKey !== null

    spacing: 8

    Connections {
        target: row.m
        function onPanelClosedChanged() { row.help = false }
    }

    // Pairing mode: waiting for a key.
    RowLayout {
        objectName: "keyWaiting"
        visible: row.m.pairingMode
        spacing: 8
        Layout.fillWidth: true

        Spinner {
            size: 14
            running: parent.visible
            Layout.alignment: Qt.AlignVCenter
        }
        Text {
            objectName: "keyWaitingText"
            text: qsTr("Plug in the key you want to use with this computer…")
            textFormat: Text.PlainText
            font: Look.font(12)
            color: Theme.primaryColor
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
        }
        MivoButton {
            objectName: "cancelPairing"
            text: qsTr("Cancel")
            kind: MivoButtonStyle.Secondary
            onClicked: SetupActions.callClosureProperty(row.m, "cancelPairing")
        }
    }

    // The paired key, or none yet.
    RowLayout {
        objectName: "keyLine"
        visible: !row.m.pairingMode
        spacing: 6
        Layout.fillWidth: true

        Symbol {
            name: "key.horizontal.fill"
            size: 12
            Layout.alignment: Qt.AlignVCenter
        }
        Text {
            objectName: "keyLineText"
            text: PanelTexts.keyLine(row.m.pairedKey)
            textFormat: Text.PlainText
            font: Look.font(12)
            color: Theme.secondaryColor
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
        }
        MivoButton {
            objectName: "pairDifferentKey"
            visible: row.hasKey
            text: qsTr("Pair a different key")
            kind: MivoButtonStyle.Quiet
            onClicked: SetupActions.callClosureProperty(row.m, "startPairing")
        }
    }

    KeyHelpView {
        objectName: "keyHelp"
        visible: row.help
        close: function() { row.help = false }
        Layout.fillWidth: true
    }
    MivoButton {
        objectName: "keyHelpButton"
        visible: !row.help
        text: row.m.pairingMode ? qsTr("Nothing happening?") : qsTr("Key not working?")
        kind: MivoButtonStyle.Quiet
        onClicked: row.help = true
    }
}
