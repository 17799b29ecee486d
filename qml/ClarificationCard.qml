import QtQuick
import QtQuick.Controls
// After QtQuick.Controls, so `Action` is this module's button (see Main).
import Tarq

// The question the team waits on, with its offered answers as buttons, the first one as the
// suggested answer. "Свой ответ" hands the user to the composer to write an answer instead.
Rectangle {
    id: card

    // {question, options}: the engine's open decision.
    property var decision: ({})
    readonly property var options: decision && decision.options ? decision.options : []

    signal answered(string answer)
    signal ownAnswerRequested

    implicitHeight: content.implicitHeight + 28
    radius: 14
    color: "#1f1f1f"
    border.color: "#494949"

    Column {
        id: content

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 14
        spacing: 10

        LabelText {
            objectName: "clarificationQuestion"
            width: parent.width
            font.weight: Font.DemiBold
            maximumLineCount: 6
            elide: Text.ElideRight
            text: card.decision && card.decision.question ? String(card.decision.question) : "Уточните задачу"
        }

        Flow {
            width: parent.width
            spacing: 8

            // This Qt's qmllint cannot see the file's ids from inside a delegate (that needs a
            // pragma of a later Qt); they resolve at run time.
            // qmllint disable unqualified
            Repeater {
                model: card.options

                Action {
                    id: option

                    required property var modelData
                    required property int index

                    objectName: "clarificationOption"
                    width: Math.min(implicitWidth, parent.width)
                    primary: option.index === 0
                    text: String(option.modelData)
                    onClicked: card.answered(option.text)

                    // A long answer wraps within the card instead of being cut.
                    contentItem: Text {
                        text: option.text
                        font: option.font
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        color: option.primary ? "#111111" : "#dddddd"
                    }
                }
            }
            // qmllint enable unqualified

            Action {
                objectName: "ownAnswer"
                text: "Свой ответ"
                onClicked: card.ownAnswerRequested()
            }
        }
    }
}
