import QtQuick

// The card of the drawn settings screens: the content padded 14 left and right and 12 above and
// below, 290 wide, on white with a faint outline; optionally with a soft shadow below.
Item {
    id: card

    property bool shadow: false
    default property alias content: holder.data

    width: 290
    implicitWidth: 290
    implicitHeight: holder.childrenRect.height + 24

    ArtShadow {
        visible: card.shadow
        anchors.fill: parent
        radius: 10
        blur: 6
        offsetY: 2
        strength: 0.1
    }
    Rectangle {
        anchors.fill: parent
        radius: 10
        color: "#ffffff"
        border.width: 1
        border.color: Qt.rgba(0, 0, 0, 0.1)
    }
    Item {
        id: holder
        x: 14
        y: 12
        width: card.width - 28
        height: childrenRect.height
    }
}
