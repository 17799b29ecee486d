import QtQuick
import QtQuick.Controls

// The settings' drop-down list, in the look of their fields; its list opens as a dark menu.
ComboBox {
    id: control

    implicitHeight: 42
    leftPadding: 12
    rightPadding: 34
    hoverEnabled: true

    delegate: ItemDelegate {
        id: entry

        required property int index
        required property var model
        required property var modelData

        width: ListView.view ? ListView.view.width : implicitWidth
        height: 34
        padding: 8
        leftPadding: 10
        highlighted: control.highlightedIndex === index // qmllint disable unqualified
        text: control.textRole === "" ? String(modelData) : Array.isArray(control.model) ? String(modelData[control.textRole]) : String(model[control.textRole]) // qmllint disable unqualified

        background: Rectangle {
            radius: 6
            color: entry.highlighted ? "#393939" : "transparent"
        }

        contentItem: Text {
            text: entry.text
            font.pixelSize: 13
            color: control.currentIndex === entry.index ? "#ffffff" : "#d6d6d6" // qmllint disable unqualified
            font.weight: control.currentIndex === entry.index ? Font.DemiBold : Font.Normal // qmllint disable unqualified
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
    }

    indicator: Text {
        x: control.width - width - 14
        y: (control.height - height) / 2
        text: "▾"
        color: control.enabled ? "#bbbbbb" : "#666666"
        font.pixelSize: 12
    }

    contentItem: Text {
        text: control.displayText
        font.pixelSize: 13
        color: control.enabled ? "#eeeeee" : "#777777"
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: 10
        color: control.enabled ? "#292929" : "#242424"
        border.color: control.visualFocus || control.popup.visible ? "#bbbbbb" : control.hovered && control.enabled ? "#666666" : "#484848"
    }

    popup: Popup {
        y: control.height + 4
        width: control.width
        implicitHeight: Math.min(contentItem.implicitHeight + 10, 300)
        padding: 5

        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.delegateModel
            currentIndex: control.highlightedIndex
            boundsBehavior: Flickable.StopAtBounds

            ScrollBar.vertical: ScrollBar {}
        }

        background: Rectangle {
            color: "#242424"
            radius: 10
            border.color: "#424242"
        }
    }
}
