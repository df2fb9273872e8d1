import QtQuick
import QtQuick.Layouts
import Mivo.Look
import Mivo.Setup

// The first-run setup window's content: the page of the model's current step, with its progress
// dots, heading, picture, instruction, detail, waiting line and actions, in a fixed 380 by 560
// frame. It keeps no state of its own; its buttons call the model.
Item {
    id: view

    // The setup model (OnboardingModel).
    property var m

    readonly property int step: m ? m.step : 0
    readonly property bool denied: m ? m.chromeDenied : false
    readonly property bool slow: m ? m.slow : false
    readonly property bool filterUnavailable: m ? m.filterUnavailable : false
    readonly property var page: OnboardingPages.page(step, denied, filterUnavailable)

    width: 380
    height: 560
    implicitWidth: 380
    implicitHeight: 560
    focus: true

    // Return presses the page's default button.
    Keys.onReturnPressed: pressDefault()
    Keys.onEnterPressed: pressDefault()
    function pressDefault() {
        if (!m)
            return
        if (page.actions === "blockList")
            m.confirmList()
        else if (page.actions === "done")
            m.startFocusing()
        else if (page.actions === "continue")
            m.continueWithoutFilter()
    }

    component PageText: Text {
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: 320
        Layout.preferredWidth: Math.min(implicitWidth, 320)
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }

    component Hint: Text {
        width: Math.min(implicitWidth, 328)
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font: Look.font(12)
        color: Theme.secondaryColor
    }

    ColumnLayout {
        id: column
        x: 26
        y: 30
        width: view.width - 52
        height: view.height - 50
        spacing: 0

        // 1. Progress dots.
        Row {
            id: dots
            objectName: "progressDots"
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 20
            spacing: 7
            opacity: view.step === 6 ? 0 : 1
            Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
            Repeater {
                model: view.m && view.m.chromeInstalled ? 4 : 3
                Rectangle {
                    required property int index
                    readonly property int current: view.m ? view.m.stepIndex : 0
                    objectName: "dot"
                    height: 8
                    width: index === current ? 22 : 8
                    radius: 4
                    color: index <= current ? Theme.accentColor
                                            : Qt.rgba(Theme.primaryColor.r, Theme.primaryColor.g, Theme.primaryColor.b, 0.12)
                    Behavior on width { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
                    Behavior on color { ColorAnimation { duration: 250; easing.type: Easing.InOutQuad } }
                }
            }
        }

        // 2. Eyebrow.
        Text {
            objectName: "eyebrow"
            visible: view.page.eyebrow !== ""
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 14
            text: view.page.eyebrow
            textFormat: Text.PlainText
            font: Look.font(14, Font.DemiBold)
            color: Theme.secondaryColor
        }

        // 3. Title.
        PageText {
            objectName: "title"
            visible: view.page.title !== ""
            Layout.bottomMargin: 14
            text: view.page.title
            font: Look.font(20, Font.DemiBold)
            color: Theme.primaryColor
        }

        // 4. Picture.
        Item {
            objectName: "illustration"
            Layout.fillWidth: true
            Layout.preferredHeight: 190
            Layout.bottomMargin: 18
            Loader {
                id: art
                anchors.centerIn: parent
                sourceComponent: {
                    switch (view.page.art) {
                    case "macBox": return macBox
                    case "networkExtensions": return networkExtensions
                    case "automation": return automation
                    case "blockList": return blockList
                    case "keyPlug": return keyPlug
                    case "done": return doneMark
                    case "unavailable": return unavailableMark
                    }
                    return null
                }
            }
        }

        // 5. Instruction.
        PageText {
            objectName: "instruction"
            text: view.page.instruction
            font: Look.font(16, Font.DemiBold)
            color: Theme.primaryColor
        }

        // 6. Detail.
        PageText {
            objectName: "detail"
            visible: view.page.detail !== ""
            Layout.topMargin: 6
            text: view.page.detail
            font: Look.font(12.5)
            color: Theme.secondaryColor
        }

        // 7. Spacer.
        Item {
            Layout.fillHeight: true
            Layout.minimumHeight: 12
        }

        // 8. Waiting line.
        RowLayout {
            objectName: "waiting"
            visible: view.page.waiting !== ""
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 10
            spacing: 8
            Spinner {}
            Text {
                text: view.page.waiting
                textFormat: Text.PlainText
                font: Look.font(12)
                color: Theme.secondaryColor
            }
        }

        // 9. Actions.
        Loader {
            objectName: "actions"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: view.width - 52
            sourceComponent: {
                switch (view.page.actions) {
                case "settings":
                case "settingsShown": return settingsAction
                case "filterHint": return filterHint
                case "chrome": return chromeActions
                case "blockList": return blockListActions
                case "keyHint": return keyHint
                case "done": return doneActions
                case "continue": return continueAction
                }
                return null
            }
        }
    }

    Component {
        id: macBox
        MacBoxArt {
            title: view.page.boxTitle
            buttons: view.page.boxButtons
            stacked: view.page.boxStacked
        }
    }
    Component {
        id: networkExtensions
        NetworkExtensionsArt {}
    }
    Component {
        id: automation
        AutomationArt {}
    }
    Component {
        id: blockList
        BlockListSummary {
            sites: view.m ? view.m.sites : []
            apps: view.m ? view.m.apps : []
        }
    }
    Component {
        id: keyPlug
        KeyPlugArt {}
    }
    Component {
        id: doneMark
        Image {
            objectName: "doneMark"
            source: Look.templateImageSource("checkmark.circle.fill", Theme.accentColor)
            sourceSize.height: 76
        }
    }

    Component {
        id: unavailableMark
        Image {
            objectName: "unavailableMark"
            source: Look.templateImageSource("globe", Theme.secondaryColor)
            sourceSize.height: 76
        }
    }

    Component {
        id: settingsAction
        // On the first step the button shows only once the step has lasted 40 s; it keeps its
        // place meanwhile.
        Item {
            readonly property bool shown: view.page.actions === "settingsShown" || view.slow
            implicitWidth: settingsButton.implicitWidth
            implicitHeight: settingsButton.implicitHeight
            opacity: shown ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
            MivoButton {
                id: settingsButton
                objectName: "openSystemSettings"
                text: "Open System Settings"
                kind: MivoButtonStyle.Quiet
                enabled: parent.shown
                onClicked: view.m.openExtensionSettings()
            }
        }
    }
    Component {
        id: filterHint
        Hint {
            objectName: "hint"
            text: view.slow ? "Taking a while? The filter may still be starting." : " "
        }
    }
    Component {
        id: chromeActions
        Row {
            spacing: 18
            MivoButton {
                objectName: "openAutomationSettings"
                visible: view.denied
                text: "Open System Settings"
                kind: MivoButtonStyle.Quiet
                onClicked: view.m.openAutomationSettings()
            }
            MivoButton {
                objectName: "skip"
                text: "Skip"
                kind: MivoButtonStyle.Quiet
                onClicked: view.m.skipChrome()
            }
        }
    }
    Component {
        id: blockListActions
        Row {
            spacing: 12
            MivoButton {
                objectName: "change"
                text: "Change"
                kind: MivoButtonStyle.Secondary
                onClicked: SetupActions.callClosureProperty(view.m, "editList")
            }
            MivoButton {
                objectName: "looksGood"
                text: "Looks good"
                kind: MivoButtonStyle.Primary
                onClicked: view.m.confirmList()
            }
        }
    }
    Component {
        id: keyHint
        Hint {
            objectName: "hint"
            text: view.slow ? "Nothing happening? Unplug it and plug it back in, straight into the computer." : " "
        }
    }
    Component {
        id: continueAction
        MivoButton {
            objectName: "continueWithoutFilter"
            text: "Continue"
            kind: MivoButtonStyle.Primary
            onClicked: view.m.continueWithoutFilter()
        }
    }
    Component {
        id: doneActions
        Row {
            spacing: 12
            MivoButton {
                objectName: "finish"
                text: "Finish"
                kind: MivoButtonStyle.Secondary
                onClicked: SetupActions.callClosureProperty(view.m, "finish")
            }
            MivoButton {
                objectName: "startFocusing"
                text: "Start focusing"
                kind: MivoButtonStyle.Primary
                onClicked: view.m.startFocusing()
            }
        }
    }
}
