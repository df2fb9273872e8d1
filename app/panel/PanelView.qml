import QtQuick
import QtQuick.Layouts
import Mivo.Look
import Mivo.Panel

// The menu-bar panel: the session's phase, the running clock or the start buttons, the key, a
// warning when website blocking is not set up, the emergency allowance and, in the popover, a
// row of buttons into the main window. It draws only from the status model `m` and acts only
// through its callbacks. With `inWindow` it heads the main window's home page: no fixed width,
// no padding and no footer row.
Item {
    id: panel

    required property StatusModel m
    property bool inWindow: false

    readonly property real padding: inWindow ? 0 : 16
    readonly property bool active: m.phase === "active"

    implicitWidth: inWindow ? column.implicitWidth : 320
    implicitHeight: column.implicitHeight + 2 * padding

    ColumnLayout {
        id: column
        x: panel.padding
        y: panel.padding
        // The popover's panel is 320 wide whatever its host does; the home page's takes the
        // width the page gives it.
        width: (panel.inWindow ? panel.width : 320) - 2 * panel.padding
        spacing: 14

        // Header.
        RowLayout {
            spacing: 8
            Layout.fillWidth: true

            MivoMark {
                size: 18
                color: Theme.accentColor
                Layout.alignment: Qt.AlignVCenter
            }
            Text {
                text: qsTr("Mivo")
                textFormat: Text.PlainText
                font: Look.font(15, Font.DemiBold)
                color: Theme.primaryColor
                Layout.alignment: Qt.AlignVCenter
            }
            Item { Layout.fillWidth: true }
            Pill {
                objectName: "phasePill"
                on: panel.active
                text: !panel.active ? qsTr("Ready") : panel.m.test ? qsTr("Test session") : qsTr("Focusing")
                Layout.alignment: Qt.AlignVCenter
            }
        }

        // Phase card.
        Loader {
            objectName: "phaseCard"
            Layout.fillWidth: true
            sourceComponent: panel.active ? activeCard : panel.m.phase === "ended" ? endedCard : idleCard
        }

        // Filter warning.
        MivoButton {
            id: filterWarning
            objectName: "filterWarning"
            visible: !panel.m.filterOK
            text: qsTr("Website blocking isn't set up. Set up…")
            kind: MivoButtonStyle.Quiet
            onClicked: panel.m.requestSetUpFilter()
            Layout.fillWidth: true
            contentItem: RowLayout {
                spacing: 5
                Symbol {
                    name: "exclamationmark.triangle.fill"
                    size: 12
                    color: Theme.accentColor
                    Layout.alignment: Qt.AlignVCenter
                }
                Text {
                    text: filterWarning.text
                    textFormat: Text.PlainText
                    font: filterWarning.font
                    color: Theme.accentColor
                    // Wraps rather than cutting off "Set up…" where the system font is wide.
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                }
            }
        }

        // Footer, in the popover only.
        ColumnLayout {
            objectName: "footer"
            visible: !panel.inWindow
            spacing: 14
            Layout.fillWidth: true

            Divider {}
            RowLayout {
                spacing: 2
                Layout.fillWidth: true

                FooterButton {
                    objectName: "footerInsights"
                    title: qsTr("Insights")
                    symbol: "chart.bar.xaxis"
                    callback: function() { panel.m.openSection(MivoSection.Insights) }
                }
                FooterButton {
                    objectName: "footerLeagues"
                    title: qsTr("Leagues")
                    symbol: "trophy"
                    callback: function() { panel.m.openSection(MivoSection.Leagues) }
                }
                FooterButton {
                    objectName: "footerBlockedList"
                    title: qsTr("Blocked list")
                    symbol: "list.bullet"
                    callback: function() { panel.m.openSection(MivoSection.BlockList) }
                }
                FooterButton {
                    objectName: "footerHistory"
                    title: qsTr("History")
                    symbol: "clock.arrow.circlepath"
                    callback: function() { panel.m.openSection(MivoSection.History) }
                }
            }
        }

        Divider {}

        // Emergency area.
        Loader {
            objectName: "emergencyArea"
            Layout.fillWidth: true
            sourceComponent: panel.active ? endControl : count
        }
    }

    // In the popover: a thin frame, so that the panel stands out from a window of the same colour
    // behind it on a desktop that draws no shadow.
    Rectangle {
        objectName: "panelBorder"
        visible: !panel.inWindow
        anchors.fill: parent
        color: "transparent"
        border.width: 1
        border.color: Theme.dark ? Qt.rgba(1, 1, 1, 0.22) : Qt.rgba(0, 0, 0, 0.22)
    }

    Component {
        id: activeCard
        ActiveCard { objectName: "activeCard"; m: panel.m; width: column.width }
    }
    Component {
        id: idleCard
        IdleCard { objectName: "idleCard"; m: panel.m; width: column.width }
    }
    Component {
        id: endedCard
        EndedCard { objectName: "endedCard"; m: panel.m; width: column.width }
    }
    Component {
        id: endControl
        EmergencyEndControl { objectName: "emergencyEndControl"; m: panel.m; width: column.width }
    }
    Component {
        id: count
        EmergencyCount { objectName: "emergencyCount"; m: panel.m; width: column.width }
    }
}
