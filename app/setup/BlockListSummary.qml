import QtQuick
import QtQuick.Layouts
import Mivo.Look
import Mivo.Setup

// The block list in short: the websites and the applications to quit (their names as shown to the
// user), on a card. Each value takes at most three lines, so the card stays in its slot.
Rectangle {
    id: summary

    property var sites: []
    property var apps: []

    width: 300
    implicitWidth: 300
    implicitHeight: column.implicitHeight + 32
    radius: 12
    color: Theme.cardColor
    border.width: 1
    border.color: Theme.faintColor

    component Section: ColumnLayout {
        property string heading
        property string value
        spacing: 3
        Layout.fillWidth: true
        Text {
            text: parent.heading.toUpperCase()
            textFormat: Text.PlainText
            font: Look.font(10.5, Font.DemiBold)
            color: Theme.secondaryColor
        }
        Text {
            Layout.fillWidth: true
            text: parent.value
            textFormat: Text.PlainText
            font: Look.font(13.5)
            color: Theme.primaryColor
            wrapMode: Text.Wrap
            // The card keeps to its slot on the page: long names end in an ellipsis.
            maximumLineCount: 3
            elide: Text.ElideRight
        }
    }

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: summary.width - 32
        spacing: 12
        Section {
            objectName: "websites"
            heading: "Websites"
            value: summary.sites.length === 0 ? "None yet" : OnboardingPages.nameListText(summary.sites)
        }
        Section {
            objectName: "appsToQuit"
            heading: "Apps to quit"
            value: summary.apps.length === 0 ? "None" : OnboardingPages.nameListText(summary.apps)
        }
    }
}
