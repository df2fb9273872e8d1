import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Mivo.Look

// A container: its content padded 14 on every side, as wide as it is given (the content keeps to
// the leading edge), on a rounded card with a faint outline.
T.Pane {
    padding: 14
    implicitWidth: contentWidth + leftPadding + rightPadding
    implicitHeight: contentHeight + topPadding + bottomPadding
    Layout.fillWidth: true

    background: Rectangle {
        radius: 12
        color: Theme.cardColor
        border.width: 1
        border.color: Theme.faintColor
    }
}
