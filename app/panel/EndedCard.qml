import QtQuick
import QtQuick.Layouts
import Mivo.Look
import Mivo.Panel

// The panel right after a session ended, while the key is still plugged in.
ColumnLayout {
    id: card

    required property StatusModel m

    spacing: 8

    Text {
        text: qsTr("Session ended")
        textFormat: Text.PlainText
        font: Look.font(22, Font.DemiBold)
        color: Theme.primaryColor
    }
    Text {
        objectName: "focusedFor"
        visible: card.m.lastLength !== undefined && card.m.lastLength !== null
        text: visible ? qsTr("You focused for ") + card.m.lastLength + "." : ""
        textFormat: Text.PlainText
        font: Look.font(13)
        color: Theme.primaryColor
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Text {
        text: qsTr("Unplug the key. Plug it in again for a new session.")
        textFormat: Text.PlainText
        font: Look.font(12)
        color: Theme.secondaryColor
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
