import QtQuick
import QtQuick.Layouts
import Mivo.Look
import Mivo.Leagues

// The board's add-league section: start another league, or join one with an invite code.
Card {
    id: section

    property LeagueBoardState board

    ColumnLayout {
        width: parent.width
        spacing: 10

        RowLayout {
            spacing: 8
            MivoButton {
                objectName: "startAnotherButton"
                kind: section.board.adding === 0 ? MivoButtonStyle.Primary : MivoButtonStyle.Secondary
                text: qsTr("Start another league")
                onClicked: section.board.toggleStart()
                Layout.alignment: Qt.AlignVCenter
            }
            MivoButton {
                objectName: "joinCodeButton"
                kind: section.board.adding === 1 ? MivoButtonStyle.Primary : MivoButtonStyle.Secondary
                text: qsTr("Join with a code")
                onClicked: section.board.toggleJoin()
                Layout.alignment: Qt.AlignVCenter
            }
        }
        RowLayout {
            objectName: "startForm"
            visible: section.board.adding === 0
            Layout.fillWidth: true
            LeagueTextField {
                objectName: "newNameField"
                placeholderText: qsTr("League name")
                text: section.board.newName
                onTextEdited: section.board.newName = text
                Layout.fillWidth: true
                Layout.maximumWidth: 260
                Layout.alignment: Qt.AlignVCenter
            }
            MivoButton {
                objectName: "startButton"
                kind: MivoButtonStyle.Primary
                text: qsTr("Start")
                enabled: section.board.startEnabled
                onClicked: section.board.submitStart()
                Layout.alignment: Qt.AlignVCenter
            }
            Item { Layout.fillWidth: true }
        }
        RowLayout {
            objectName: "joinForm"
            visible: section.board.adding === 1
            Layout.fillWidth: true
            LeagueTextField {
                objectName: "newCodeField"
                placeholderText: qsTr("Invite code, like R3VT-B6NJ")
                text: section.board.newCode
                onTextEdited: section.board.newCode = text
                Layout.fillWidth: true
                Layout.maximumWidth: 260
                Layout.alignment: Qt.AlignVCenter
            }
            MivoButton {
                objectName: "joinButton"
                kind: MivoButtonStyle.Primary
                text: qsTr("Join")
                enabled: section.board.joinEnabled
                onClicked: section.board.submitJoin()
                Layout.alignment: Qt.AlignVCenter
            }
            Item { Layout.fillWidth: true }
        }
    }
}
