import QtQuick
import Mivo.Look

// The close symbol: a filled circle with a cross cut out, in the secondary colour.
Image {
    property real size: 16

    source: Look.templateImageSource("xmark.circle.fill", Theme.secondaryColor)
    sourceSize.height: size
    width: size
    height: size
    fillMode: Image.PreserveAspectFit
    smooth: true
}
