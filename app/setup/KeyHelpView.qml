import QtQuick
import QtQuick.Layouts
import Mivo.Look
import Mivo.Setup

// The key troubleshooting box: a title, four numbered hints and a button into the system's
// privacy settings. `close`, when given, is a function called by the close button of the title
// line; the box never hides itself. It sets no width of its own: its host decides it.
Rectangle {
    id: box

    property var close: null
    readonly property bool hasClose: typeof close === "function"

    readonly property string title: qsTr("Key not doing anything?")
    // What keeps a USB key from reaching Mivo on a Linux desktop: a device prompt (USBGuard's),
    // a locked screen on desktops that block new devices then (GNOME's USB protection), a policy
    // that blocks every new device, and a hub or port.
    readonly property var hints: [
        qsTr("Unplug the key and plug it back in. If your computer asks to allow the new USB device, click Allow. If you blocked it before or missed the question, it asks again."),
        qsTr("Unlock your computer first. A locked screen can block a new USB device: unlock, then plug the key in again."),
        qsTr("Blocked every time you plug it in? In your system's privacy settings, let new USB devices connect while the screen is unlocked, or ask your administrator to allow the key in USBGuard."),
        qsTr("Still nothing? Plug it straight into the computer (not a hub or dock), or try another port.")
    ]
    readonly property string openSettingsText: qsTr("Open Privacy & Security")
    readonly property string settingsMissingText: qsTr("No settings program could be opened on this desktop. Open your system's settings from its menu.")
    // The last press of the button found no settings program to open.
    property bool settingsMissing: false

    radius: 8
    color: Qt.rgba(Theme.primaryColor.r, Theme.primaryColor.g, Theme.primaryColor.b, 0.04)
    implicitWidth: column.implicitWidth + 20
    implicitHeight: column.implicitHeight + 20

    ColumnLayout {
        id: column
        x: 10
        y: 10
        width: box.width - 20
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            Text {
                text: box.title
                textFormat: Text.PlainText
                font: Look.font(13, Font.DemiBold)
                color: Theme.primaryColor
                Layout.fillWidth: true
                elide: Text.ElideRight
            }
            CloseButton {
                objectName: "keyHelpClose"
                visible: box.hasClose
                onClicked: {
                    if (typeof box.close === "function")
                        box.close()
                }
            }
        }

        Repeater {
            model: box.hints
            delegate: RowLayout {
                required property int index
                required property string modelData
                spacing: 6
                Layout.fillWidth: true
                Text {
                    text: String(index + 1)
                    textFormat: Text.PlainText
                    font: Look.font(11, Font.DemiBold)
                    color: Theme.accentColor
                    horizontalAlignment: Text.AlignHCenter
                    Layout.preferredWidth: 12
                    Layout.alignment: Qt.AlignTop
                }
                Text {
                    text: modelData
                    textFormat: Text.PlainText
                    font: Look.font(12)
                    color: Theme.secondaryColor
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                }
            }
        }

        MivoButton {
            objectName: "openPrivacySecurity"
            text: box.openSettingsText
            kind: MivoButtonStyle.Secondary
            onClicked: box.settingsMissing = !SetupActions.openSystemURL(SetupActions.privacySecurityLink())
        }

        // Where no settings program could be started, the button still answers.
        Text {
            objectName: "settingsMissing"
            visible: box.settingsMissing
            Layout.fillWidth: true
            text: box.settingsMissingText
            textFormat: Text.PlainText
            font: Look.font(12)
            color: Theme.secondaryColor
            wrapMode: Text.Wrap
        }
    }
}
