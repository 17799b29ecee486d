import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "Settings.js" as Settings

// Three levels of an agent's start order; the level whose range holds `value` carries the mark.
RowLayout {
    id: picker

    property int value: Settings.defaultPriority

    spacing: 5

    Repeater {
        model: Settings.priorityLevels

        SoftButton {
            required property int index
            required property var modelData

            objectName: "priority" + index
            text: Settings.priorityText(index, picker.value) // qmllint disable unqualified
            ToolTip.visible: hovered
            ToolTip.delay: 500
            ToolTip.text: "Порядок старта среди готовых агентов. Связи и ожидание результатов сохраняются."
            onClicked: picker.value = modelData.value // qmllint disable unqualified
        }
    }
}
