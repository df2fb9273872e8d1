import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivo.Look
import Mivo.Leagues
import Mivo.MainWindow
import Mivo.Panel

// The main window: a sidebar of the five sections and the selected section's page. The selected
// section is the status model's, so the panel and the command URLs can open the window on a page.
Rectangle {
    id: root

    // The application's status model and this window's block-list model.
    required property var m
    property var blockList: null

    implicitWidth: 820
    implicitHeight: 600
    color: Theme.windowBackgroundColor

    MainViewModel {
        id: vm
        status: root.m
        blockList: root.blockList
    }
    // The page of a section.
    function pageOf(section) {
        switch (section) {
        case MivoSection.Home: return homePage
        case MivoSection.Insights: return insightsPage
        case MivoSection.Leagues: return leaguesPage
        case MivoSection.BlockList: return blockListPage
        case MivoSection.History: return historyPage
        }
        return null
    }
    // The history is read when the window comes on screen.
    Component.onCompleted: vm.reloadHistory()
    // A closed window's pages are not kept up to date.
    Connections {
        target: root.Window.window
        function onVisibleChanged() { vm.shown = root.Window.window.visible }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // Sidebar.
        Rectangle {
            Layout.preferredWidth: 170
            Layout.fillHeight: true
            color: Theme.materialColor

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                RowLayout {
                    spacing: 8
                    Layout.fillWidth: true
                    Layout.leftMargin: 14
                    Layout.rightMargin: 14
                    Layout.topMargin: 6 + 12
                    Layout.bottomMargin: 4 + 8
                    MivoMark {
                        size: 22
                        color: Theme.accentColor
                    }
                    Text {
                        text: "Mivo"
                        textFormat: Text.PlainText
                        font: Look.font(17, Font.DemiBold)
                        color: Theme.primaryColor
                    }
                    Item { Layout.fillWidth: true }
                }

                Repeater {
                    model: vm.sections
                    delegate: Rectangle {
                        id: row
                        required property var modelData
                        readonly property int section: modelData.section
                        readonly property bool selected: root.m.section === section
                        objectName: "section" + section
                        Layout.fillWidth: true
                        Layout.leftMargin: 8
                        Layout.rightMargin: 8
                        implicitHeight: 28
                        radius: 6
                        color: selected ? Theme.accentSoftColor : "transparent"

                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 8
                            anchors.rightMargin: 8
                            spacing: 8
                            Image {
                                source: Look.templateImageSource(row.modelData.symbol,
                                                                 row.selected ? Theme.accentColor : Theme.primaryColor)
                                sourceSize.height: 14
                                Layout.preferredWidth: 18
                                fillMode: Image.PreserveAspectFit
                                horizontalAlignment: Image.AlignHCenter
                            }
                            Text {
                                text: row.modelData.title
                                textFormat: Text.PlainText
                                font: Look.font(13, row.selected ? Font.DemiBold : Font.Normal)
                                color: row.selected ? Theme.accentColor : Theme.primaryColor
                                Layout.fillWidth: true
                                elide: Text.ElideRight
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: root.m.section = row.section
                        }
                    }
                }

                Item { Layout.fillHeight: true }

                ColumnLayout {
                    spacing: 4
                    Layout.fillWidth: true
                    Layout.leftMargin: 14
                    Layout.rightMargin: 14
                    Layout.bottomMargin: 12
                    MivoButton {
                        objectName: "checkUpdates"
                        kind: MivoButtonStyle.Quiet
                        text: "Check for updates"
                        onClicked: root.m.requestCheckUpdates()
                    }
                    Text {
                        objectName: "version"
                        text: vm.versionText
                        textFormat: Text.PlainText
                        font: Look.font(11)
                        color: Theme.secondaryColor
                    }
                }
            }
        }

        Rectangle {
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: Theme.faintColor
        }

        // Detail: the selected section's page, made anew whenever the section changes.
        Flickable {
            id: detail
            objectName: "detail"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: page.item ? Math.max(page.item.implicitHeight, height) : height
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

            Loader {
                id: page
                objectName: "page"
                width: detail.width
                sourceComponent: root.pageOf(root.m.section)
                // A new page starts at the top.
                onLoaded: detail.contentY = 0
            }
        }
    }

    // Home: the panel in the window, and the week chart.
    Component {
        id: homePage
        Item {
            objectName: "homePage"
            implicitHeight: homeColumn.implicitHeight + 56
            ColumnLayout {
                id: homeColumn
                x: 28
                y: 28
                width: parent.width - 56
                spacing: 22
                Loader {
                    objectName: "panel"
                    Layout.maximumWidth: 420
                    Layout.fillWidth: true
                    Component.onCompleted: {
                        const url = vm.panelSource()
                        if (url.toString() !== "")
                            setSource(url, { m: root.m, inWindow: true })
                    }
                }
                WeekChart {
                    objectName: "weekChart"
                    model: vm.weekChart
                    Layout.maximumWidth: 520
                    Layout.fillWidth: true
                }
            }
        }
    }

    Component {
        id: insightsPage
        InsightsView {
            objectName: "insightsPage"
            model: vm.insights
        }
    }

    Component {
        id: leaguesPage
        LeaguesView {
            objectName: "leaguesPage"
            model: vm.leagues
            sessionRunning: vm.sessionRunning
        }
    }

    Component {
        id: blockListPage
        Item {
            objectName: "blockListPage"
            implicitHeight: editor.item ? editor.item.implicitHeight : 0
            // The editor of the window's block-list model (none when the window was given none).
            Loader {
                id: editor
                width: parent.width
                active: !!root.blockList
                sourceComponent: BlockListView {
                    objectName: "blockListView"
                    model: root.blockList
                }
            }
        }
    }

    Component {
        id: historyPage
        HistoryView {
            objectName: "historyPage"
            model: vm.history
        }
    }
}
