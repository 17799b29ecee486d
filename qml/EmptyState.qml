import QtQuick
import QtQuick.Controls
// After QtQuick.Controls, so `Action` is this module's button (see Main).
import Tarq

// What an empty conversation shows: an invitation and three ways to begin. A starter puts its
// text into the composer; the demo one sends it at once.
Item {
    id: empty

    signal starterChosen(string text, bool sendNow)

    implicitHeight: content.implicitHeight

    Column {
        id: content

        anchors.centerIn: parent
        width: Math.min(empty.width, 570)
        spacing: 16

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 52
            height: 52
            radius: 17
            color: "#202020"
            border.color: "#686868"

            Row {
                anchors.centerIn: parent
                spacing: 9

                Repeater {
                    model: 2

                    Rectangle {
                        width: 6
                        height: 6
                        radius: 3
                        color: "#e6e6e6"
                    }
                }
            }
        }

        LabelText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 30
            font.weight: Font.DemiBold
            text: "Что сделаем сегодня?"
        }

        Note {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 13
            text: "Опишите задачу. Я подготовлю план и соберу команду."
        }

        // Centred while the three fit on one line; a narrow column wraps them.
        Item {
            width: parent.width
            height: starters.height + 12

            Flow {
                id: starters

                y: 12
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(parent.width, site.implicitWidth + improve.implicitWidth + demo.implicitWidth + 2 * spacing)
                spacing: 8

                Action {
                    id: site

                    objectName: "starterSite"
                    text: "Создать сайт"
                    onClicked: empty.starterChosen("Создай сайт ", false)
                }

                Action {
                    id: improve

                    objectName: "starterImprove"
                    text: "Улучшить проект"
                    onClicked: empty.starterChosen("Улучши проект: ", false)
                }

                Action {
                    id: demo

                    objectName: "starterDemo"
                    text: "Посмотреть демо"
                    onClicked: empty.starterChosen("Создай калькулятор", true)
                }
            }
        }
    }
}
