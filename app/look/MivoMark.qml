import QtQuick
import Mivo.Look

// The product mark, `size` points high, its width following the mark's own proportions, filled
// with `color` (the primary text colour unless a view tints it).
Image {
    property real size: 16
    property color color: Theme.primaryColor

    source: Look.templateImageSource("MivoMenuTemplate", color)
    sourceSize.height: size
    height: size
    fillMode: Image.PreserveAspectFit
    smooth: true
}
