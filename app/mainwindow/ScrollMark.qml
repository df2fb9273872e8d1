import QtQuick
import QtQuick.Templates as T
import Mivo.Look

// A thin scroll indicator that shows while its list moves, when the list does not fit.
T.ScrollIndicator {
    id: indicator

    padding: 2

    contentItem: Rectangle {
        implicitWidth: 4
        implicitHeight: 4
        radius: 2
        color: Theme.secondaryColor
        visible: indicator.size < 1.0
        opacity: indicator.active ? 0.8 : 0.0

        Behavior on opacity {
            NumberAnimation {
                duration: 300
            }
        }
    }
}
