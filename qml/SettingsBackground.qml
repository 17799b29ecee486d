import QtQuick
import QtQuick.Layouts
import "Settings.js" as Settings

// The settings panel's tab "Фон": the code of the live background, its renderer's error, and
// the buttons that apply it, show an example or clear it.
ColumnLayout {
    id: backgroundTab

    property var service: null
    readonly property var prefs: service && service.preferences ? service.preferences : ({})
    readonly property string storedCode: Settings.textOf(prefs.background_js)

    objectName: "backgroundPage"
    spacing: 12

    // Follows the stored code, not every change of the preferences, so that a change of
    // another setting keeps an edit that is not applied yet.
    onStoredCodeChanged: codeEditor.text = storedCode
    Component.onCompleted: codeEditor.text = storedCode

    LabelText {
        Layout.fillWidth: true
        text: "Свой живой фон"
        color: "#ffffff"
        font.pixelSize: 20
    }

    LabelText {
        Layout.fillWidth: true
        text: "Верните массив фигур circle, line или rect. t — время, w и h — размер. Код выполняется отдельно от интерфейса."
        color: "#aaaaaa"
    }

    Editor {
        id: codeEditor

        objectName: "codeEditor"
        Layout.fillWidth: true
        Layout.fillHeight: true
        fontFamily: Theme.monoFamily
        placeholderText: "return [{type:'circle', x:w/2, y:h/2, r:80, color:'#303030'}];"
    }

    LabelText {
        objectName: "backgroundError"
        Layout.fillWidth: true
        visible: text !== ""
        text: backgroundTab.service ? Settings.textOf(backgroundTab.service.backgroundError) : ""
        color: "#ffb7a9"
    }

    RowLayout {
        spacing: 8

        SoftButton {
            objectName: "applyBackground"
            text: "Применить"
            onClicked: backgroundTab.service.setPreference("background_js", codeEditor.text)
        }

        SoftButton {
            objectName: "exampleBackground"
            text: "Пример"
            onClicked: codeEditor.text = "return Array.from({length:12},(_,i)=>({type:'circle',x:w*(i+1)/13,y:h/2+Math.sin(t*.5+i)*h*.22,r:25+i*3,color:'#353535'}));"
        }

        SoftButton {
            objectName: "resetBackground"
            text: "Сбросить"
            onClicked: {
                codeEditor.text = ""
                backgroundTab.service.setPreference("background_js", "")
            }
        }
    }
}
