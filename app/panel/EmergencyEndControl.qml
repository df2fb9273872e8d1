import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivo.Look
import Mivo.Setup
import Mivo.Panel

// The emergency end during a session. Closed, it shows the allowance and "Lost your key?"; open,
// it asks the user to type the phrase before "End session" becomes clickable. Closing the panel
// or a change of phase drops what was open and typed.
ColumnLayout {
    id: control

    required property StatusModel m
    property bool open: false
    property string typed: ""
    property string phrase: PanelTexts.confirmationPhrase

    readonly property bool matches: PanelTexts.matches(typed, phrase)
    readonly property string toolTipText: PanelTexts.emergencyControlToolTip(m.emergencyResets)

    // Ends the session when the typed text matches; otherwise nothing.
    function confirm() {
        if (!matches)
            return
        m.requestEmergencyEnd()
        open = false
        typed = ""
    }
    function reset() {
        open = false
        typed = ""
    }

    spacing: 0

    Connections {
        target: control.m
        function onPanelClosedChanged() { control.reset() }
        function onPhaseChanged() { control.reset() }
    }

    // Closed face.
    RowLayout {
        objectName: "emergencyClosed"
        visible: !control.open
        spacing: 8
        Layout.fillWidth: true

        EmergencyDots {
            leftCount: control.m.emergencyLeft
            Layout.alignment: Qt.AlignVCenter
        }
        Text {
            objectName: "emergencyLeftText"
            text: PanelTexts.emergencyLeftText(control.m.emergencyLeft)
            textFormat: Text.PlainText
            font: Look.font(11)
            color: Theme.secondaryColor
            // Takes the room up to the button (the spacer's place) and wraps when the system
            // font is too wide for one line.
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
        }
        MivoButton {
            objectName: "lostYourKey"
            text: qsTr("Lost your key?")
            kind: MivoButtonStyle.Quiet
            EnabledUnless.flag: control.m.emergencyLeft === 0
            onClicked: {
                control.open = true
                control.typed = ""
            }
        }

        HoverHandler { id: closedHover }
        ToolTip.text: control.toolTipText
        ToolTip.visible: closedHover.hovered
        ToolTip.delay: 600
    }

    // Open face.
    ColumnLayout {
        objectName: "emergencyOpen"
        visible: control.open
        spacing: 8
        Layout.fillWidth: true

        RowLayout {
            Layout.fillWidth: true
            Text {
                text: qsTr("End this session without your key?")
                textFormat: Text.PlainText
                font: Look.font(13, Font.DemiBold)
                color: Theme.primaryColor
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            CloseButton {
                objectName: "emergencyClose"
                onClicked: control.open = false
            }
        }
        Text {
            objectName: "emergencyExplanation"
            text: PanelTexts.emergencyExplanation(control.m.emergencyLeft, control.phrase)
            textFormat: Text.PlainText
            font: Look.font(12)
            color: Theme.secondaryColor
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        PhraseField {
            id: field
            objectName: "emergencyField"
            text: control.typed
            placeholderText: control.phrase
            onTextEdited: control.typed = text
            onAccepted: control.confirm()
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.fillWidth: true
            MivoButton {
                objectName: "emergencyCancel"
                text: qsTr("Cancel")
                kind: MivoButtonStyle.Secondary
                onClicked: control.open = false
            }
            Item { Layout.fillWidth: true }
            MivoButton {
                objectName: "endSession"
                text: qsTr("End session")
                kind: MivoButtonStyle.Primary
                EnabledUnless.flag: !control.matches
                onClicked: control.confirm()
            }
        }
    }

    // "End session" is the panel's default button: Return runs it while it is enabled.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: control.open && control.matches && control.visible
        onActivated: control.confirm()
    }
}
