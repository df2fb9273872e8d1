import QtQuick
import QtQuick.Layouts
import Mivo.Look
import Mivo.Leagues

// The board's account section: the name friends see, leaving the league on show and erasing
// the user's league data, each change of membership behind an inline confirmation.
Card {
    id: section

    property LeagueBoardState board

    ColumnLayout {
        width: parent.width
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            Text {
                text: qsTr("Your name")
                textFormat: Text.PlainText
                font: Look.font(13)
                color: Theme.secondaryColor
                Layout.alignment: Qt.AlignVCenter
            }
            Text {
                objectName: "accountName"
                visible: !section.board.editingName
                text: section.board.accountName
                textFormat: Text.PlainText
                font: Look.font(13, Font.DemiBold)
                color: Theme.primaryColor
                maximumLineCount: 1
                elide: Text.ElideRight
                Layout.fillWidth: implicitWidth > 300
                Layout.maximumWidth: implicitWidth
                Layout.alignment: Qt.AlignVCenter
            }
            MivoButton {
                objectName: "changeNameButton"
                visible: !section.board.editingName
                kind: MivoButtonStyle.Quiet
                text: qsTr("Change")
                onClicked: section.board.changeName()
                Layout.alignment: Qt.AlignVCenter
            }
            LeagueTextField {
                objectName: "nameDraftField"
                visible: section.board.editingName
                text: section.board.nameDraft
                onTextEdited: section.board.nameDraft = text
                implicitWidth: 200
                Layout.fillWidth: true
                Layout.maximumWidth: 200
                Layout.alignment: Qt.AlignVCenter
            }
            MivoButton {
                objectName: "saveNameButton"
                visible: section.board.editingName
                kind: MivoButtonStyle.Primary
                text: qsTr("Save")
                enabled: section.board.saveEnabled
                onClicked: section.board.saveName()
                Layout.alignment: Qt.AlignVCenter
            }
            MivoButton {
                objectName: "cancelNameButton"
                visible: section.board.editingName
                kind: MivoButtonStyle.Quiet
                text: qsTr("Cancel")
                onClicked: section.board.cancelName()
                Layout.alignment: Qt.AlignVCenter
            }
            Item { Layout.fillWidth: true }
        }

        LeagueDivider {}

        RowLayout {
            spacing: 16
            Layout.fillWidth: true

            MivoButton {
                objectName: "leaveButton"
                visible: section.board.hasStandings && !section.board.confirmLeave
                kind: MivoButtonStyle.Quiet
                text: qsTr("Leave this league")
                onClicked: section.board.askLeave()
                Layout.alignment: Qt.AlignVCenter
            }
            Text {
                objectName: "leaveQuestion"
                visible: section.board.hasStandings && section.board.confirmLeave
                text: section.board.leaveQuestion
                textFormat: Text.PlainText
                font: Look.font(12.5)
                color: Theme.primaryColor
                maximumLineCount: 1
                elide: Text.ElideRight
                Layout.fillWidth: implicitWidth > 300
                Layout.maximumWidth: implicitWidth
                Layout.alignment: Qt.AlignVCenter
            }
            MivoButton {
                objectName: "confirmLeaveButton"
                visible: section.board.hasStandings && section.board.confirmLeave
                kind: MivoButtonStyle.Secondary
                text: qsTr("Leave")
                onClicked: section.board.leave()
                Layout.alignment: Qt.AlignVCenter
            }
            MivoButton {
                objectName: "cancelLeaveButton"
                visible: section.board.hasStandings && section.board.confirmLeave
                kind: MivoButtonStyle.Quiet
                text: qsTr("Cancel")
                onClicked: section.board.cancelLeave()
                Layout.alignment: Qt.AlignVCenter
            }
            MivoButton {
                objectName: "deleteButton"
                visible: !section.board.confirmLeave && !section.board.confirmDelete
                kind: MivoButtonStyle.Quiet
                text: qsTr("Delete my League data")
                onClicked: section.board.askDelete()
                Layout.alignment: Qt.AlignVCenter
            }
            Text {
                objectName: "deleteQuestion"
                visible: !section.board.confirmLeave && section.board.confirmDelete
                text: qsTr("Erase your League data from the server?")
                textFormat: Text.PlainText
                font: Look.font(12.5)
                color: Theme.primaryColor
                Layout.alignment: Qt.AlignVCenter
            }
            MivoButton {
                objectName: "eraseButton"
                visible: !section.board.confirmLeave && section.board.confirmDelete
                kind: MivoButtonStyle.Secondary
                text: qsTr("Erase")
                onClicked: section.board.erase()
                Layout.alignment: Qt.AlignVCenter
            }
            MivoButton {
                objectName: "cancelDeleteButton"
                visible: !section.board.confirmLeave && section.board.confirmDelete
                kind: MivoButtonStyle.Quiet
                text: qsTr("Cancel")
                onClicked: section.board.cancelDelete()
                Layout.alignment: Qt.AlignVCenter
            }
            Item { Layout.fillWidth: true }
        }

        Text {
            text: qsTr("Deleting takes you out of every league and erases your name and focus times from Mivo's server. Your history on this computer stays.")
            textFormat: Text.PlainText
            font: Look.font(11.5)
            color: Theme.secondaryColor
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
