import QtQuick
import QtQuick.Controls

// Every text of the window: plain text only, so nothing a model or a user wrote is read as markup.
Label {
    color: Theme.text
    wrapMode: Text.WordWrap
    textFormat: Text.PlainText
}
