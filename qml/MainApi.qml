import QtQuick
import QtQuick.Layouts
import "Settings.js" as Settings

// Connects the team's main model to the hosted preset in one field: the key, and the test that
// proves it. The key lives in the field alone and is gone once the test succeeds.
ColumnLayout {
    id: mainApi

    property var service: null
    property bool connecting: false
    property bool attempted: false

    readonly property bool testing: service ? service.apiTesting === true : false

    function connectModel() {
        if (testing)
            return
        attempted = true
        connecting = true
        Settings.call(service, "connectProvider", ["Tesk Plus", "qwen3-8", keyField.text])
    }

    // The key is what the user came to type.
    function focusKey() {
        keyField.forceActiveFocus()
    }

    spacing: 14

    Connections {
        target: mainApi.service

        function onChanged() {
            if (!mainApi.connecting || mainApi.testing)
                return
            mainApi.connecting = false
            if (Settings.connectedStatus(mainApi.service.apiStatus, Settings.mainConnected))
                keyField.clear()
        }
    }

    LabelText {
        Layout.fillWidth: true
        text: "Tesk Plus · Qwen 3.8"
        color: "#ffffff"
        font.pixelSize: 20
    }

    Input {
        id: keyField

        objectName: "mainKeyField"
        Layout.fillWidth: true
        echoMode: TextInput.Password
        placeholderText: "API-ключ Tesk Plus"
        enabled: !mainApi.testing
        onAccepted: mainApi.connectModel()
    }

    SoftButton {
        objectName: "mainConnectButton"
        Layout.fillWidth: true
        text: mainApi.testing ? "Подключаю…" : "Подключить"
        enabled: !mainApi.testing
        onClicked: mainApi.connectModel()
    }

    LabelText {
        objectName: "mainApiStatus"
        Layout.fillWidth: true
        visible: text !== ""
        text: mainApi.service ? Settings.mainApiStatus(mainApi.attempted, mainApi.service.message, mainApi.service.apiStatus, mainApi.service.settings) : ""
        color: "#aaaaaa"
        font.pixelSize: 12
    }
}
