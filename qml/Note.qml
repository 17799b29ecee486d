import QtQuick

LabelText {
    color: Theme.note
    font.pixelSize: 12
}
