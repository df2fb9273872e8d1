import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivo.Look
import Mivo.Panel

// The panel when no session runs: the start buttons, the block list, the last session and the
// key row.
ColumnLayout {
    id: card

    required property StatusModel m
    readonly property bool hasKey: m.pairedKey !== undefined && m.pairedKey !== null
    readonly property bool phoneKnown: m.phoneFocusing !== undefined && m.phoneFocusing !== null

    spacing: 10

    Text {
        text: qsTr("Ready to focus")
        textFormat: Text.PlainText
        font: Look.font(22, Font.DemiBold)
        color: Theme.primaryColor
    }
    Text {
        objectName: "idleSubtitle"
        text: PanelTexts.idleSubtitle(card.m.pairedKey)
        textFormat: Text.PlainText
        font: Look.font(13)
        color: Theme.secondaryColor
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    // A row; where the system font is too wide for both buttons in the panel, the second one
    // moves below the first instead of being cut.
    Flow {
        objectName: "startButtons"
        spacing: 8
        EnabledUnless.flag: !card.hasKey
        Layout.fillWidth: true

        MivoButton {
            objectName: "focusOnThisMac"
            text: qsTr("Focus on this computer")
            kind: MivoButtonStyle.Primary
            onClicked: card.m.requestStartSession(false)
        }
        MivoButton {
            id: everywhere
            objectName: "focusEverywhere"
            readonly property string toolTipText: qsTr("This computer and your iPhone")
            visible: card.phoneKnown
            text: qsTr("Focus everywhere")
            kind: MivoButtonStyle.Secondary
            hoverEnabled: true
            onClicked: card.m.requestStartSession(true)
            ToolTip.text: toolTipText
            ToolTip.visible: hovered
            ToolTip.delay: 600
        }
    }

    SymbolLabel {
        objectName: "phoneSessionLine"
        visible: card.m.phoneFocusing === true
        symbol: "iphone"
        text: qsTr("Your iPhone is in a session. Plug in your key to end it.")
        Layout.fillWidth: true
    }

    // The cloud account that phone sync uses: signing in when it is missing, signing out.
    RowLayout {
        objectName: "cloudAccountLine"
        readonly property bool signedIn: card.m.cloudSignedIn === true
        visible: card.m.cloudSignedIn === true || card.m.cloudSignedIn === false
        spacing: 8
        Layout.fillWidth: true

        SymbolLabel {
            objectName: "cloudAccountText"
            symbol: "iphone"
            text: parent.signedIn ? qsTr("iPhone sync is on") : qsTr("iPhone sync is off")
            Layout.fillWidth: true
        }
        MivoButton {
            objectName: parent.signedIn ? "cloudSignOut" : "cloudSignIn"
            text: parent.signedIn ? qsTr("Sign Out of iCloud") : qsTr("Sign In to iCloud…")
            kind: MivoButtonStyle.Quiet
            onClicked: parent.signedIn ? card.m.requestCloudSignOut() : card.m.requestCloudSignIn()
        }
    }

    Card {
        RowLayout {
            width: parent.width
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Text {
                    objectName: "blockListCounts"
                    text: PanelTexts.blockListText(card.m.sites, card.m.apps)
                    textFormat: Text.PlainText
                    font: Look.font(13, Font.Medium)
                    color: Theme.primaryColor
                }
                Text {
                    text: qsTr("blocked when a session starts")
                    textFormat: Text.PlainText
                    font: Look.font(12)
                    color: Theme.secondaryColor
                }
            }
            Item { Layout.fillWidth: true }
            MivoButton {
                objectName: "editBlockList"
                text: qsTr("Edit")
                kind: MivoButtonStyle.Secondary
                onClicked: card.m.openSection(MivoSection.BlockList)
            }
        }
    }

    Text {
        objectName: "lastSession"
        visible: card.m.lastLength !== undefined && card.m.lastLength !== null
        text: qsTr("Last session: ") + (visible ? card.m.lastLength : "")
        textFormat: Text.PlainText
        font: Look.font(12)
        color: Theme.secondaryColor
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    KeyRow {
        objectName: "keyRow"
        m: card.m
        Layout.fillWidth: true
    }
}
