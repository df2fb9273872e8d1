import QtQuick
import Mivo.Look

// A symbol image of the application's assets by its name, `size` points high, in `color`.
Image {
    property string name
    property real size: 12
    property color color: Theme.secondaryColor

    source: name.length > 0 ? Look.templateImageSource(name, color) : ""
    sourceSize.height: size
    height: size
    width: implicitWidth > 0 ? implicitWidth * size / Math.max(1, implicitHeight) : size
    fillMode: Image.PreserveAspectFit
    smooth: true
}
