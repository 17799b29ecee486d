import QtQuick
import QtQuick.Layouts
import "Settings.js" as Settings

// Connects a language model in four steps: preset, key, one of the models the key may use, and
// the connection test. With `targetAgent` empty it connects the team's main model, else that
// agent's own endpoint. It shows only a model list it asked for itself; the key lives in its
// field alone and is gone once a test succeeds.
ColumnLayout {
    id: api

    property var service: null
    property string targetAgent: ""
    property bool connecting: false
    property bool requested: false
    property bool initialized: false
    property string selectedModel: ""
    readonly property bool ownCatalog: Settings.ownsCatalog(requested, service ? service.modelCatalogOwner : undefined, providerBox.currentText, targetAgent)

    readonly property var config: currentConfig()
    readonly property bool testing: service ? service.apiTesting === true : false
    readonly property bool loading: service ? service.modelsLoading === true : false

    // Read afresh, not through `config`: reset() runs from the change of `targetAgent`, which
    // may reach it before the binding of `config` has followed.
    function currentConfig() {
        return service ? Settings.connectionOf(service.agentProfiles, targetAgent, service.settings) : ({})
    }

    function reset() {
        requested = false
        selectedModel = ""
        keyField.clear()
        providerBox.currentIndex = Settings.providerIndex(currentConfig())
    }

    function refresh() {
        selectedModel = ""
        requested = true
        service.loadModels(providerBox.currentText, keyField.text, targetAgent)
    }

    // A new list or key means a new choice: nothing chosen, nothing shown until asked for.
    function forgetChoice() {
        requested = false
        selectedModel = ""
    }

    spacing: 10
    onTargetAgentChanged: {
        if (initialized)
            reset()
    }
    Component.onCompleted: {
        initialized = true
        reset()
    }

    Connections {
        target: api.service

        // The test has ended once the backend reports no test in flight; a failed one keeps the
        // key for another try.
        function onChanged() {
            if (!api.connecting || api.testing)
                return
            api.connecting = false
            if (Settings.connectedStatus(api.service.apiStatus, Settings.panelConnected))
                keyField.clear()
        }
    }

    LabelText {
        Layout.fillWidth: true
        text: api.targetAgent !== "" ? "API этого агента" : "Основная модель команды"
        color: "#ffffff"
        font.pixelSize: 18
    }

    LabelText {
        Layout.fillWidth: true
        text: "Провайдер → ключ → доступная модель → подключить"
        color: "#aaaaaa"
        font.pixelSize: 12
    }

    Choice {
        id: providerBox

        objectName: "providerBox"
        Layout.fillWidth: true
        model: Settings.providers
        enabled: !api.testing && !api.loading
        onActivated: {
            keyField.clear()
            api.forgetChoice()
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        Input {
            id: keyField

            objectName: "keyField"
            Layout.fillWidth: true
            echoMode: TextInput.Password
            placeholderText: "API-ключ"
            enabled: !api.testing && !api.loading
            onTextEdited: api.forgetChoice()
            onAccepted: api.refresh()
        }

        SoftButton {
            objectName: "loadModelsButton"
            text: api.loading ? "Загрузка…" : "Получить модели"
            enabled: !api.loading && !api.testing
            onClicked: api.refresh()
        }
    }

    Choice {
        id: modelBox

        readonly property var shown: api.ownCatalog && !api.loading && api.service ? Settings.rows(api.service.models) : []

        objectName: "modelBox"
        Layout.fillWidth: true
        model: shown
        textRole: "id"
        valueRole: "id"
        currentIndex: shown.findIndex(row => row.id === api.selectedModel)
        displayText: api.selectedModel !== "" ? api.selectedModel : "Выберите доступную модель"
        enabled: api.ownCatalog && !api.loading && shown.length > 0
        onActivated: index => api.selectedModel = shown[index].id
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        SoftButton {
            objectName: "connectButton"
            Layout.fillWidth: true
            text: api.testing ? "Проверка…" : "Подключить"
            enabled: api.ownCatalog && !api.testing && api.selectedModel !== ""
            onClicked: {
                api.connecting = true
                if (api.targetAgent !== "")
                    Settings.call(api.service, "setAgentApi", [api.targetAgent, providerBox.currentText, api.selectedModel, keyField.text])
                else
                    Settings.call(api.service, "connectProvider", [providerBox.currentText, api.selectedModel, keyField.text])
            }
        }

        SoftButton {
            objectName: "releaseButton"
            Layout.fillWidth: true
            text: api.targetAgent !== "" ? "Использовать основную модель" : "Удалить ключ"
            enabled: !api.testing
            onClicked: {
                if (api.targetAgent !== "")
                    Settings.call(api.service, "setAgentApi", [api.targetAgent, "", "", ""])
                else
                    Settings.call(api.service, "forgetProvider", [providerBox.currentText])
                api.reset()
            }
        }
    }

    LabelText {
        objectName: "connectionLine"
        Layout.fillWidth: true
        text: Settings.connectionLine(api.config, api.targetAgent !== "")
        color: "#aaaaaa"
    }

    LabelText {
        objectName: "apiStatusLine"
        Layout.fillWidth: true
        visible: (api.requested || api.connecting) && text !== ""
        text: api.service ? Settings.statusLine(api.service.message, api.service.apiStatus) : ""
        color: "#aaaaaa"
        font.pixelSize: 12
    }
}
