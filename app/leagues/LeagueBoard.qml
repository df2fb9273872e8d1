import QtQuick
import QtQuick.Layouts
import Mivo.Look
import Mivo.Leagues

// The board of a user with a league account: the league chooser, the selected league's week,
// the invite section, the week's feed, and the add-league and account sections. What it shows is
// worked out by its LeagueBoardState; this only lays it out.
ColumnLayout {
    id: board

    property LeagueModel model
    property bool sessionRunning: false
    readonly property LeagueBoardState boardState: st

    spacing: 16

    LeagueBoardState {
        id: st
        model: board.model
    }

    SegmentedControl {
        objectName: "leagueChooser"
        visible: st.choices.length >= 2
        items: st.choices.map(choice => choice.name)
        currentIndex: st.chosenIndex
        onActivated: index => st.chooseLeague(st.choices[index].id)
        Layout.fillWidth: true
    }

    Card {
        objectName: "noLeagueCard"
        visible: st.showNoLeague
        Text {
            width: parent.width
            text: qsTr("You're not in a league right now. Start one or join with a code below.")
            textFormat: Text.PlainText
            font: Look.font(13)
            color: Theme.primaryColor
            wrapMode: Text.Wrap
        }
    }

    // The week.
    Card {
        objectName: "weekSection"
        visible: st.hasStandings
        ColumnLayout {
            width: parent.width
            spacing: 14

            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                Text {
                    objectName: "leagueName"
                    text: st.leagueName
                    textFormat: Text.PlainText
                    font: Look.font(16, Font.DemiBold)
                    color: Theme.primaryColor
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    Layout.fillWidth: implicitWidth > 200
                    Layout.maximumWidth: implicitWidth
                    Layout.alignment: Qt.AlignBaseline
                }
                Rectangle {
                    implicitWidth: badge.implicitWidth + 14
                    implicitHeight: badge.implicitHeight + 4
                    radius: height / 2
                    color: Theme.accentSoftColor
                    Layout.alignment: Qt.AlignVCenter
                    Text {
                        id: badge
                        x: 7
                        y: 2
                        text: qsTr("Best of 7")
                        textFormat: Text.PlainText
                        font: Look.font(12, Font.DemiBold)
                        color: Theme.accentColor
                    }
                }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "weekTitle"
                    text: st.weekTitle
                    textFormat: Text.PlainText
                    font: Look.font(12)
                    color: Theme.secondaryColor
                    Layout.alignment: Qt.AlignBaseline
                }
            }
            Text {
                objectName: "leaderLine"
                text: st.leaderLine
                textFormat: Text.PlainText
                font: Look.font(20, Font.DemiBold)
                color: Theme.primaryColor
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Text {
                objectName: "banner"
                visible: st.banner.length > 0
                text: st.banner
                textFormat: Text.PlainText
                font: Look.font(13, Font.Medium)
                color: Theme.accentColor
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Text {
                text: qsTr("Each day goes to whoever focuses the most that day, on their computer or iPhone. Win the most days to take the week. A tie shares the day. Click a day to see everyone's time.")
                textFormat: Text.PlainText
                font: Look.font(12)
                color: Theme.secondaryColor
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            DayStrip {
                objectName: "dayStrip"
                cells: st.cells
                selected: st.dayShown
                onPicked: index => st.pick(index)
                Layout.fillWidth: true
            }
            DayBars {
                objectName: "dayBars"
                content: st.bars
                Layout.fillWidth: true
            }
            ColumnLayout {
                objectName: "rows"
                spacing: 0
                Layout.fillWidth: true
                Repeater {
                    model: st.rows
                    ColumnLayout {
                        id: row
                        required property var modelData
                        spacing: 0
                        Layout.fillWidth: true

                        RowLayout {
                            spacing: 12
                            Layout.fillWidth: true
                            Layout.topMargin: 8
                            Layout.bottomMargin: 8

                            Text {
                                text: row.modelData.rank
                                textFormat: Text.PlainText
                                font: Look.font(15, Font.DemiBold)
                                color: row.modelData.rankAccent ? Theme.accentColor : Theme.secondaryColor
                                maximumLineCount: 1
                                Layout.preferredWidth: 22
                                Layout.maximumWidth: 22
                                Layout.alignment: Qt.AlignVCenter
                            }
                            ColumnLayout {
                                spacing: 2
                                Layout.fillWidth: true
                                Layout.alignment: Qt.AlignVCenter
                                RowLayout {
                                    spacing: 6
                                    Layout.fillWidth: true
                                    Text {
                                        text: row.modelData.name
                                        textFormat: Text.PlainText
                                        font: Look.font(13.5, row.modelData.you ? Font.DemiBold : Font.Normal)
                                        color: Theme.primaryColor
                                        maximumLineCount: 1
                                        elide: Text.ElideRight
                                        Layout.fillWidth: implicitWidth > 120
                                        Layout.maximumWidth: implicitWidth
                                        Layout.alignment: Qt.AlignVCenter
                                    }
                                    Pill {
                                        visible: row.modelData.you
                                        text: qsTr("You")
                                        on: false
                                        Layout.alignment: Qt.AlignVCenter
                                    }
                                    Item { Layout.fillWidth: true }
                                }
                                Text {
                                    text: row.modelData.summary
                                    textFormat: Text.PlainText
                                    font: Look.font(11.5)
                                    color: Theme.secondaryColor
                                    maximumLineCount: 1
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                }
                            }
                            WinSquares {
                                won: row.modelData.won
                                today: st.todayIndex
                                Layout.alignment: Qt.AlignVCenter
                            }
                            ColumnLayout {
                                spacing: 0
                                Layout.preferredWidth: 34
                                Layout.maximumWidth: 34
                                Layout.alignment: Qt.AlignVCenter
                                Text {
                                    text: row.modelData.daysWon
                                    textFormat: Text.PlainText
                                    font: Look.font(17, Font.DemiBold)
                                    color: Theme.primaryColor
                                    Layout.alignment: Qt.AlignRight
                                }
                                Text {
                                    text: row.modelData.daysLabel
                                    textFormat: Text.PlainText
                                    font: Look.font(10.5)
                                    color: Theme.secondaryColor
                                    Layout.alignment: Qt.AlignRight
                                }
                            }
                        }
                        LeagueDivider {
                            visible: row.modelData.divider
                        }
                    }
                }
            }
            Text {
                objectName: "runningNote"
                visible: board.sessionRunning
                text: qsTr("Your running session counts once you end it.")
                textFormat: Text.PlainText
                font: Look.font(12)
                color: Theme.secondaryColor
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    // The invite.
    Card {
        objectName: "inviteSection"
        visible: st.hasStandings
        ColumnLayout {
            width: parent.width
            spacing: 10

            Text {
                text: qsTr("Invite friends")
                textFormat: Text.PlainText
                font: Look.font(13, Font.DemiBold)
                color: Theme.primaryColor
            }
            RowLayout {
                spacing: 12
                Layout.fillWidth: true
                TextEdit {
                    objectName: "inviteCode"
                    text: st.code
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    font.family: "monospace"
                    font.pixelSize: 20
                    font.weight: Font.DemiBold
                    color: Theme.primaryColor
                    selectionColor: Theme.accentSoftColor
                    selectedTextColor: Theme.primaryColor
                    clip: true
                    Layout.fillWidth: implicitWidth > 240
                    Layout.maximumWidth: implicitWidth
                    Layout.alignment: Qt.AlignVCenter
                }
                Item { Layout.fillWidth: true }
                MivoButton {
                    objectName: "copyButton"
                    kind: MivoButtonStyle.Primary
                    text: st.copied ? qsTr("Copied") : qsTr("Copy invite link")
                    onClicked: st.copyInvite()
                    Layout.alignment: Qt.AlignVCenter
                }
            }
            Text {
                text: qsTr("They'll need Mivo on their computer. Up to 20 people per league.")
                textFormat: Text.PlainText
                font: Look.font(12)
                color: Theme.secondaryColor
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    // The week's feed.
    Card {
        objectName: "feedSection"
        visible: st.hasStandings && st.feed.length > 0
        ColumnLayout {
            width: parent.width
            spacing: 10

            Text {
                text: qsTr("This week")
                textFormat: Text.PlainText
                font: Look.font(13, Font.DemiBold)
                color: Theme.primaryColor
            }
            Repeater {
                model: st.feed
                RowLayout {
                    id: line
                    required property var modelData
                    objectName: "feedLine"
                    spacing: 10
                    Layout.fillWidth: true

                    Item {
                        implicitWidth: 14
                        implicitHeight: 11
                        Layout.alignment: Qt.AlignTop
                        Layout.topMargin: Math.max(0, (feedMetrics.height - 11) / 2)
                        LeagueSymbol {
                            anchors.centerIn: parent
                            name: line.modelData.icon
                            size: 11
                            color: line.modelData.emergency ? (Theme.dark ? "#ff9f0a" : "#c25400") : Theme.accentColor
                        }
                    }
                    Text {
                        text: line.modelData.text
                        textFormat: Text.PlainText
                        font: Look.font(13)
                        color: Theme.primaryColor
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        FontMetrics { id: feedMetrics; font: Look.font(13) }
                    }
                    Text {
                        text: line.modelData.when
                        textFormat: Text.PlainText
                        font: Look.font(11.5)
                        color: Theme.secondaryColor
                        Layout.alignment: Qt.AlignTop
                        Layout.topMargin: Math.max(0, feedMetrics.ascent - whenMetrics.ascent)
                        FontMetrics { id: whenMetrics; font: Look.font(11.5) }
                    }
                }
            }
        }
    }

    LeagueAddSection {
        board: st
    }

    LeagueAccountSection {
        board: st
    }
}
