import QtQuick
import Mivo.Look

// A symbol image of the application's assets by its name, `size` points high, in `color`.
Image {
    property string name
    property real size: 11
    property color color: Theme.accentColor

    source: name.length > 0 ? Look.templateImageSource(name, color) : ""
    sourceSize.height: size
    height: size
    width: size
    fillMode: Image.PreserveAspectFit
    smooth: true
}
