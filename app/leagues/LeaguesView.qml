import QtQuick
import QtQuick.Layouts
import Mivo.Look
import Mivo.Leagues

// The leagues page: a header with the title and a busy indicator, the model's last error, and
// the league board when the user has a league account, else the intro; while the keyring has not
// said whether there is an account, a line that says so instead of the intro. It takes the whole width
// it is given; its column stays at the leading edge, at most 640 wide.
Item {
    id: page

    property LeagueModel model
    // A focus session is running now (the board says it is not counted yet).
    property bool sessionRunning: false

    readonly property bool hasAccount: page.model !== null && page.model.account != null
    readonly property bool busy: page.model !== null && page.model.busy
    readonly property string keyringWait: page.model !== null && page.model.keyringWait != null ? String(page.model.keyringWait) : ""
    readonly property string errorText: page.model !== null && page.model.error != null ? String(page.model.error) : ""

    implicitWidth: 640 + 48
    implicitHeight: column.implicitHeight + 48

    // Each appearance of the page reloads a live model that has an account.
    Component.onCompleted: if (visible) LeaguesPage.appeared(page.model)
    onVisibleChanged: if (visible) LeaguesPage.appeared(page.model)

    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: Math.max(0, Math.min(640, page.width - 48))
        spacing: 16

        RowLayout {
            spacing: 12
            Layout.fillWidth: true

            MivoMark {
                size: 30
                color: Theme.accentColor
                Layout.alignment: Qt.AlignVCenter
            }
            Text {
                text: qsTr("Leagues")
                textFormat: Text.PlainText
                font: Look.font(20, Font.DemiBold)
                color: Theme.primaryColor
                Layout.alignment: Qt.AlignVCenter
            }
            Item { Layout.fillWidth: true }
            LeagueSpinner {
                objectName: "busyIndicator"
                visible: page.busy
                size: 16
                Layout.alignment: Qt.AlignVCenter
            }
        }

        Text {
            objectName: "errorText"
            visible: page.errorText.length > 0
            text: page.errorText
            textFormat: Text.PlainText
            font: Look.font(12.5)
            color: Theme.dark ? "#ff6961" : "#c9252d"
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        Loader {
            objectName: "content"
            Layout.fillWidth: true
            sourceComponent: page.hasAccount ? boardPage : page.keyringWait.length > 0 ? keyringPage : introPage
        }
    }

    Component {
        id: boardPage
        LeagueBoard {
            objectName: "board"
            model: page.model
            sessionRunning: page.sessionRunning
        }
    }
    Component {
        id: keyringPage
        Text {
            objectName: "keyringWait"
            text: page.keyringWait
            textFormat: Text.PlainText
            font: Look.font(13)
            color: Theme.secondaryColor
            wrapMode: Text.Wrap
        }
    }
    Component {
        id: introPage
        LeagueIntro {
            objectName: "intro"
            model: page.model
        }
    }
}
