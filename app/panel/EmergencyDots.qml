import QtQuick
import Mivo.Look

// The emergency allowance as five dots: the first `leftCount` filled with the accent colour.
Row {
    id: dots

    // The emergency ends left ("left" is taken by Item's anchor line).
    property int leftCount: 0

    spacing: 3

    Repeater {
        model: 5
        Rectangle {
            required property int index
            width: 6
            height: 6
            radius: 3
            color: index < dots.leftCount ? Theme.accentColor
                 : Qt.rgba(Theme.primaryColor.r, Theme.primaryColor.g, Theme.primaryColor.b, 0.15)
        }
    }
}
