import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Mivo.Look
import Mivo.MainWindow

// The block-list page: the websites and the applications blocked during a session, edited in
// place. Every change goes through the model, which reports it for saving. While a session runs
// both cards are disabled and dimmed under a banner.
Item {
    id: view

    required property BlockListModel model
    // The website row under the pointer, if any.
    property var hoverSite: undefined

    readonly property color errorColor: Theme.dark ? "#ff453a" : "#ff3b30"

    implicitWidth: Math.max(600, page.implicitWidth + 48)
    implicitHeight: page.implicitHeight + 48

    ColumnLayout {
        id: page
        x: 24
        y: 24
        width: view.width - 48
        spacing: 16

        RowLayout {
            spacing: 12

            MivoMark {
                size: 34
                color: Theme.accentColor
                Layout.alignment: Qt.AlignVCenter
            }
            ColumnLayout {
                spacing: 2
                Layout.alignment: Qt.AlignVCenter

                Text {
                    text: "What Mivo blocks"
                    textFormat: Text.PlainText
                    font: Look.font(20, Font.DemiBold)
                    color: Theme.primaryColor
                }
                Text {
                    text: "Used every time you plug in your key. Changes save automatically."
                    textFormat: Text.PlainText
                    font: Look.font(12)
                    color: Theme.secondaryColor
                }
            }
        }

        Rectangle {
            id: banner
            objectName: "lockedBanner"
            visible: view.model.locked
            radius: 8
            color: Theme.accentSoftColor
            implicitHeight: bannerRow.implicitHeight + 20
            Layout.fillWidth: true

            RowLayout {
                id: bannerRow
                x: 10
                y: 10
                width: parent.width - 20
                spacing: 6

                Image {
                    source: Look.templateImageSource("lock.fill", Theme.primaryColor)
                    sourceSize.height: 13
                    Layout.preferredWidth: 13
                    Layout.preferredHeight: 13
                    Layout.alignment: Qt.AlignVCenter
                }
                Text {
                    text: "Locked while a session is running. Plug your key back in to end it, then edit."
                    textFormat: Text.PlainText
                    font: Look.font(12, Font.Medium)
                    color: Theme.primaryColor
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                }
            }
        }

        RowLayout {
            id: cards
            objectName: "cards"
            spacing: 14
            Layout.fillWidth: true
            Layout.preferredHeight: 400
            EnabledUnless.flag: view.model.locked
            opacity: view.model.locked ? 0.6 : 1.0

            Card {
                objectName: "websitesCard"
                Layout.fillWidth: false
                Layout.preferredWidth: 270
                Layout.fillHeight: true

                ColumnLayout {
                    anchors.fill: parent
                    spacing: 10

                    SectionHeading {
                        objectName: "websitesHeading"
                        symbol: "globe"
                        title: "Websites"
                        count: view.model.sites.length
                    }

                    RowLayout {
                        spacing: 6
                        Layout.fillWidth: true

                        RoundedField {
                            id: siteField
                            objectName: "siteField"
                            placeholder: "Add a site, e.g. " + view.model.exampleSite
                            text: view.model.newSite
                            onTextEdited: view.model.newSite = text
                            onAccepted: view.model.addSite()
                            Layout.fillWidth: true
                        }
                        MivoButton {
                            id: addButton
                            objectName: "addButton"
                            EnabledUnless.flag: !view.model.canAdd
                            onClicked: view.model.addSite()
                            Layout.preferredHeight: siteField.implicitHeight
                            contentItem: Item {
                                implicitWidth: 12
                                implicitHeight: 12
                                Image {
                                    anchors.centerIn: parent
                                    source: Look.templateImageSource("plus", Theme.windowBackgroundColor)
                                    sourceSize.height: 12
                                }
                            }
                        }
                    }

                    Text {
                        objectName: "errorText"
                        visible: view.model.error.length > 0
                        text: view.model.error
                        textFormat: Text.PlainText
                        font: Look.font(11)
                        color: view.errorColor
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }

                    ListView {
                        id: siteList
                        objectName: "siteList"
                        clip: true
                        spacing: 2
                        model: view.model.sites
                        boundsBehavior: Flickable.StopAtBounds
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        T.ScrollIndicator.vertical: ScrollMark {}

                        delegate: Item {
                            id: siteRow
                            required property string modelData
                            readonly property bool hovered: view.hoverSite === modelData

                            objectName: "site:" + modelData
                            width: ListView.view.width
                            implicitHeight: siteRowContent.implicitHeight + 12

                            Rectangle {
                                anchors.fill: parent
                                radius: 6
                                color: siteRow.hovered
                                       ? Qt.rgba(Theme.primaryColor.r, Theme.primaryColor.g, Theme.primaryColor.b, 0.05)
                                       : "transparent"
                            }
                            HoverHandler {
                                onHoveredChanged: {
                                    if (hovered)
                                        view.hoverSite = siteRow.modelData
                                    else if (view.hoverSite === siteRow.modelData)
                                        view.hoverSite = undefined
                                }
                            }
                            RowLayout {
                                id: siteRowContent
                                x: 8
                                width: parent.width - 16
                                anchors.verticalCenter: parent.verticalCenter

                                Text {
                                    text: siteRow.modelData
                                    textFormat: Text.PlainText
                                    font: Look.font(13)
                                    color: Theme.primaryColor
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                }
                                T.AbstractButton {
                                    id: removeButton
                                    objectName: "remove"
                                    readonly property string toolTip: "Remove " + siteRow.modelData
                                    hoverEnabled: true
                                    opacity: siteRow.hovered ? 1.0 : 0.35
                                    implicitWidth: 14
                                    implicitHeight: 14
                                    onClicked: view.model.removeSite(siteRow.modelData)
                                    contentItem: Image {
                                        source: Look.templateImageSource("xmark.circle.fill", Theme.secondaryColor)
                                        sourceSize.height: 14
                                    }
                                    HoverTip {
                                        text: removeButton.toolTip
                                        visible: removeButton.hovered
                                    }
                                }
                            }
                        }

                        Text {
                            objectName: "noWebsites"
                            visible: siteList.count === 0
                            x: 8
                            y: 8
                            text: "No websites yet"
                            textFormat: Text.PlainText
                            font: Look.font(12)
                            color: Theme.secondaryColor
                        }
                    }

                    Text {
                        text: "Also blocks each site's video, image and app servers (e.g. YouTube's googlevideo.com)."
                        textFormat: Text.PlainText
                        font: Look.font(11)
                        color: Theme.secondaryColor
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }

            Card {
                objectName: "appsCard"
                Layout.fillHeight: true

                ColumnLayout {
                    anchors.fill: parent
                    spacing: 10

                    SectionHeading {
                        objectName: "appsHeading"
                        symbol: "app.badge"
                        title: "Apps to quit"
                        count: view.model.selectedApps.length
                    }

                    RoundedField {
                        objectName: "searchField"
                        placeholder: "Search apps"
                        text: view.model.search
                        onTextEdited: view.model.search = text
                        Layout.fillWidth: true
                    }

                    ListView {
                        id: appList
                        objectName: "appList"
                        clip: true
                        spacing: 1
                        model: view.model.visibleAppItems
                        boundsBehavior: Flickable.StopAtBounds
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        T.ScrollIndicator.vertical: ScrollMark {}

                        // A new list (after a selection or a search) keeps the position the user
                        // had scrolled to, as far as the new list reaches.
                        property real keptY: 0
                        Connections {
                            target: view.model
                            function onVisibleAppsAboutToChange() { appList.keptY = appList.contentY }
                        }
                        onModelChanged: {
                            const y = keptY
                            Qt.callLater(function() {
                                // (The page may be gone by then.)
                                if (!appList)
                                    return
                                appList.contentY = Math.max(0, Math.min(y, appList.contentHeight - appList.height))
                            })
                        }

                        delegate: AppRow {
                            required property var modelData
                            objectName: "app:" + modelData.name
                            width: ListView.view.width
                            name: modelData.name
                            title: modelData.title
                            running: modelData.running
                            on: modelData.on
                            onToggle: view.model.toggleApp(name)
                        }
                    }

                    Text {
                        text: "Quit politely when a session starts; reopened after it ends."
                        textFormat: Text.PlainText
                        font: Look.font(11)
                        color: Theme.secondaryColor
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }
}
