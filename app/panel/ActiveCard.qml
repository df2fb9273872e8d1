import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivo.Look
import Mivo.Panel

// The panel during a session: the running clock, what is blocked, temptations resisted, the
// iPhone, and how the session ends.
ColumnLayout {
    id: card

    required property StatusModel m
    readonly property color pauseColor: Theme.dark ? "#ff9f0a" : "#ff9500"

    spacing: 12

    // The clock and its status line.
    ColumnLayout {
        spacing: 2
        Layout.fillWidth: true

        Text {
            objectName: "clock"
            text: Look.clockText(card.m.activeSeconds)
            textFormat: Text.PlainText
            font: Look.font(38, Font.DemiBold)
            color: card.m.counting ? Theme.primaryColor : Theme.secondaryColor
        }
        RowLayout {
            id: statusLine
            objectName: "statusLine"
            readonly property string toolTipText: qsTr("Only time while your computer is awake and in use counts. Blocking never pauses.")
            spacing: 6
            Layout.fillWidth: true

            Symbol {
                objectName: "pauseSymbol"
                visible: !card.m.counting
                name: "pause.circle.fill"
                size: 13
                color: card.pauseColor
                Layout.alignment: Qt.AlignVCenter
            }
            Text {
                objectName: "statusLineText"
                text: PanelTexts.statusLine(card.m.counting, card.m.startedAt)
                textFormat: Text.PlainText
                font: Look.font(12)
                color: Theme.secondaryColor
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
            }

            HoverHandler { id: statusHover }
            ToolTip.text: toolTipText
            ToolTip.visible: statusHover.hovered
            ToolTip.delay: 600
        }
    }

    // What is blocked.
    Card {
        ColumnLayout {
            spacing: 8
            width: parent.width

            Text {
                text: qsTr("Blocking").toUpperCase()
                textFormat: Text.PlainText
                font: Look.font(11, Font.DemiBold)
                color: Theme.secondaryColor
            }
            Text {
                objectName: "sitesLine"
                text: PanelTexts.sitesLine(card.m.sites)
                textFormat: Text.PlainText
                font: Look.font(13)
                color: Theme.primaryColor
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            RowLayout {
                objectName: "appIcons"
                visible: card.m.apps.length > 0
                spacing: 6

                Repeater {
                    objectName: "appIconRepeater"
                    model: PanelTexts.iconApps(card.m.apps)
                    delegate: Image {
                        id: appIcon
                        required property string modelData
                        readonly property string toolTipText: modelData
                        objectName: "appIcon"
                        source: Look.appIconSource(modelData)
                        sourceSize: Qt.size(40, 40)
                        Layout.preferredWidth: 20
                        Layout.preferredHeight: 20
                        fillMode: Image.PreserveAspectFit
                        smooth: true
                        HoverHandler { id: iconHover }
                        ToolTip.text: toolTipText
                        ToolTip.visible: iconHover.hovered
                        ToolTip.delay: 600
                    }
                }
                Text {
                    objectName: "moreApps"
                    visible: text.length > 0
                    text: PanelTexts.moreAppsText(card.m.apps)
                    textFormat: Text.PlainText
                    font: Look.font(12)
                    color: Theme.secondaryColor
                    Layout.alignment: Qt.AlignVCenter
                }
            }
        }
    }

    SymbolLabel {
        objectName: "temptationsLine"
        visible: card.m.temptations > 0
        symbol: "hand.raised.fill"
        text: PanelTexts.temptationsText(card.m.temptations)
        Layout.fillWidth: true
    }
    SymbolLabel {
        objectName: "phoneBlockingLine"
        visible: card.m.phoneFocusing === true
        symbol: "iphone"
        text: qsTr("Also blocking on your iPhone")
        Layout.fillWidth: true
    }
    // How the session ends: a keyed one with the key, a test session by itself at its end time
    // (the key never ends it).
    SymbolLabel {
        objectName: "keyEndsLine"
        symbol: card.m.test ? "clock.arrow.circlepath" : "key.fill"
        text: card.m.test ? qsTr("It ends by itself.") : qsTr("Plug your key in to end the session")
        Layout.fillWidth: true
    }
}
