import QtQuick
import QtQuick.Layouts
import "Settings.js" as Settings

// The settings panel's tab "API": the team's main model and the paths of the media tools.
SettingsPage {
    id: api

    property var service: null

    objectName: "apiPage"
    spacing: 14

    MainApi {
        Layout.fillWidth: true
        service: api.service
    }

    LabelText {
        Layout.fillWidth: true
        Layout.topMargin: 12
        text: "Инструменты медиа"
        color: "#ffffff"
        font.pixelSize: 16
    }

    PathField {
        objectName: "ffmpegPath"
        service: api.service
        key: "ffmpeg_path"
        placeholderText: "Путь к FFmpeg — если пусто, берётся из системы"
    }

    PathField {
        objectName: "blenderPath"
        service: api.service
        key: "blender_path"
        placeholderText: "Путь к blender — для сложных 3D-задач"
    }

    // A program's path, stored when editing finishes. It follows the stored value only, so a
    // change of another setting keeps an unfinished edit.
    component PathField: Input {
        required property var service
        required property string key
        readonly property string stored: Settings.textOf(service && service.preferences ? service.preferences[key] : "")

        Layout.fillWidth: true
        text: stored
        onEditingFinished: {
            if (text !== stored)
                service.setPreference(key, text)
        }
    }
}
