import QtQuick
import QtQuick.Layouts
import Mivo.Look

// The toast's content: the mark, a title and a detail that wraps within the fixed width.
Item {
    id: toast

    property string title
    property string detail
    // Drawn fully opaque (a desktop without compositing shows no translucency).
    property bool opaque: false

    implicitWidth: 340
    implicitHeight: row.implicitHeight + 28

    Rectangle {
        anchors.fill: parent
        radius: 14
        color: toast.opaque ? Qt.rgba(Theme.materialColor.r, Theme.materialColor.g, Theme.materialColor.b, 1)
                            : Theme.materialColor
    }

    RowLayout {
        id: row
        x: 14
        y: 14
        width: toast.width - 28
        spacing: 12

        MivoMark {
            size: 30
            color: Theme.accentColor
            Layout.alignment: Qt.AlignVCenter
        }

        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter

            Text {
                text: toast.title
                // Shown as written: a name that looks like markup stays text.
                textFormat: Text.PlainText
                font: Look.font(14, Font.DemiBold)
                color: Theme.primaryColor
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Text {
                text: toast.detail
                // Shown as written: a name that looks like markup stays text.
                textFormat: Text.PlainText
                font: Look.font(12)
                color: Theme.secondaryColor
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }
}
