import QtQuick
import QtQuick.Layouts
import Mivo.Look
import Mivo.Setup

// The window shown instead of everything else when Mivo runs from outside the Applications
// folder: why it must move, "Quit" and "Move to Applications" (also the Return key). A failed move
// shows the "Couldn't move Mivo" alert over it until it is dismissed.
Item {
    id: view

    // The window's model (MoveToApplicationsModel).
    property var m

    readonly property string error: m ? m.error : ""
    readonly property bool alertShown: error !== ""

    width: 420
    implicitWidth: 420
    implicitHeight: Math.max(content.implicitHeight + 48, alertShown ? alert.implicitHeight + 48 : 0)
    focus: true

    Keys.onReturnPressed: pressDefault()
    Keys.onEnterPressed: pressDefault()
    function pressDefault() {
        if (!m)
            return
        if (alertShown)
            m.dismissError()
        else
            m.pressMove()
    }

    ColumnLayout {
        id: content
        x: 24
        y: 24
        width: view.width - 48
        spacing: 14
        enabled: !view.alertShown

        RowLayout {
            spacing: 12
            MivoMark {
                size: 34
                color: Theme.accentColor
            }
            Text {
                text: "Move Mivo to Applications"
                textFormat: Text.PlainText
                font: Look.font(20, Font.DemiBold)
                color: Theme.primaryColor
            }
        }
        Text {
            Layout.fillWidth: true
            text: "Mivo needs to live in your Applications folder to block websites. One click and it'll reopen from there."
            textFormat: Text.PlainText
            font: Look.font(13)
            color: Theme.secondaryColor
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            MivoButton {
                objectName: "quit"
                text: "Quit"
                kind: MivoButtonStyle.Secondary
                onClicked: view.m.pressQuit()
            }
            MivoButton {
                objectName: "move"
                text: "Move to Applications"
                kind: MivoButtonStyle.Primary
                onClicked: view.m.pressMove()
            }
        }
    }

    // The alert: modal over the window, so the window's buttons wait until it is dismissed.
    Rectangle {
        anchors.fill: parent
        visible: view.alertShown
        color: Qt.rgba(0, 0, 0, 0.25)
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }
    }
    Rectangle {
        id: alert
        objectName: "alert"
        visible: view.alertShown
        width: 300
        implicitHeight: alertColumn.implicitHeight + 40
        height: implicitHeight
        anchors.horizontalCenter: parent.horizontalCenter
        y: 24
        radius: 12
        color: Theme.cardColor
        border.width: 1
        border.color: Theme.faintColor

        ColumnLayout {
            id: alertColumn
            x: 20
            y: 20
            width: alert.width - 40
            spacing: 10
            MivoMark {
                Layout.alignment: Qt.AlignHCenter
                size: 34
                color: Theme.accentColor
            }
            Text {
                Layout.fillWidth: true
                text: "Couldn't move Mivo"
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                font: Look.font(13, Font.Bold)
                color: Theme.primaryColor
            }
            Text {
                objectName: "alertText"
                Layout.fillWidth: true
                text: view.error
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font: Look.font(11)
                color: Theme.primaryColor
            }
            MivoButton {
                objectName: "alertOK"
                Layout.fillWidth: true
                Layout.topMargin: 4
                text: "OK"
                kind: MivoButtonStyle.Primary
                onClicked: view.m.dismissError()
            }
        }
    }
}
