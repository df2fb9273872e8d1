import QtQuick
import QtQuick.Layouts
import Mivo.Look
import Mivo.Leagues

// The page for a user without a league account: what leagues are, and a form to start a league
// or join one with an invite code. Its fields start empty each time it is shown. While the account
// file names an account whose token the keyring does not give, it says what a new account
// replaces, and its buttons say that they replace it.
ColumnLayout {
    id: intro

    property LeagueModel model
    readonly property LeagueIntroState introState: form

    spacing: 16

    LeagueIntroState {
        id: form
        model: intro.model
    }

    Card {
        ColumnLayout {
            width: parent.width
            spacing: 10

            Text {
                text: qsTr("Focus with friends")
                textFormat: Text.PlainText
                font: Look.font(16, Font.DemiBold)
                color: Theme.primaryColor
            }
            Text {
                text: qsTr("Start a league and send your friends the invite link. Every week is a best of 7: each day goes to whoever focuses the most that day, and whoever wins the most days takes the week.")
                textFormat: Text.PlainText
                font: Look.font(13)
                color: Theme.primaryColor
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            LeagueDivider {
                Layout.topMargin: 2
                Layout.bottomMargin: 2
            }
            Text {
                text: qsTr("What your league sees")
                textFormat: Text.PlainText
                font: Look.font(12, Font.DemiBold)
                color: Theme.secondaryColor
            }
            Repeater {
                model: [qsTr("Your name and your focus time each day"),
                        qsTr("How many sessions you did, and when you use an emergency end")]
                RowLayout {
                    id: bullet
                    required property string modelData
                    spacing: 8
                    Layout.fillWidth: true

                    Rectangle {
                        width: 5
                        height: 5
                        radius: 2.5
                        color: Theme.accentColor
                        // On the first line's middle, 2 points up.
                        Layout.alignment: Qt.AlignTop
                        Layout.topMargin: Math.max(0, (bulletMetrics.height - 5) / 2 - 2)
                    }
                    Text {
                        text: bullet.modelData
                        textFormat: Text.PlainText
                        font: Look.font(13)
                        color: Theme.primaryColor
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        FontMetrics { id: bulletMetrics; font: Look.font(13) }
                    }
                }
            }
            Text {
                text: qsTr("Never which sites or apps you block, or what you tried to open.")
                textFormat: Text.PlainText
                font: Look.font(12.5)
                color: Theme.secondaryColor
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    Card {
        ColumnLayout {
            width: parent.width
            spacing: 12

            SegmentedControl {
                objectName: "modeControl"
                items: [qsTr("Start a league"), qsTr("Join with a code")]
                currentIndex: form.mode
                onActivated: index => form.mode = index
                Layout.fillWidth: true
                Layout.maximumWidth: 300
            }
            LeagueField {
                label: qsTr("Your name")
                placeholder: qsTr("What friends will see, like Dovi")
                fieldName: "nameField"
                text: form.name
                onEdited: text => form.name = text
                Layout.fillWidth: true
            }
            LeagueField {
                visible: form.mode === 0
                label: qsTr("League name")
                placeholder: qsTr("Like Roommates or Study group")
                fieldName: "leagueField"
                text: form.league
                onEdited: text => form.league = text
                Layout.fillWidth: true
            }
            LeagueField {
                visible: form.mode === 1
                label: qsTr("Invite code")
                placeholder: qsTr("Like R3VT-B6NJ")
                fieldName: "codeField"
                text: form.code
                onEdited: text => form.code = text
                Layout.fillWidth: true
            }
            Text {
                objectName: "replaceWarning"
                visible: form.replacing
                text: intro.model !== null && intro.model.replaceWarning != null ? String(intro.model.replaceWarning) : ""
                textFormat: Text.PlainText
                font: Look.font(12.5)
                color: Theme.dark ? "#ff6961" : "#c9252d"
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            MivoButton {
                objectName: "startButton"
                visible: form.mode === 0
                kind: MivoButtonStyle.Primary
                text: form.replacing ? qsTr("Replace account and start league") : qsTr("Start league")
                enabled: form.startEnabled
                onClicked: form.start()
            }
            MivoButton {
                objectName: "joinButton"
                visible: form.mode === 1
                kind: MivoButtonStyle.Primary
                text: form.replacing ? qsTr("Replace account and join league") : qsTr("Join league")
                enabled: form.joinEnabled
                onClicked: form.join()
            }
        }
    }
}
