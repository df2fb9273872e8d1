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
    readonly property var hints: [
        qsTr("Unplug the key and plug it back in. When your Mac asks “Allow accessory to connect?”, click Allow. If you clicked Don't Allow before or missed it, your Mac asks again."),
        qsTr("Unlock your Mac first. A locked Mac won't let a new accessory connect."),
        qsTr("Asked every time you plug in? In Privacy & Security → Accessories, set “Allow accessories to connect” to “Ask for new accessories”."),
        qsTr("Still nothing? Plug it straight into the Mac (not a hub or dock), or try the other port.")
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
