pragma Singleton
import QtQuick

// The few values the whole window shares, so its look changes in one place. Family names are
// the ones the design names; the application substitutes installed fonts for them at start-up.
QtObject {
    readonly property string fontFamily: "Segoe UI"
    readonly property string monoFamily: "Consolas"
    readonly property int fontSize: 14

    readonly property color window: "#111111"
    readonly property color text: "#e9e9e9"
    readonly property color note: "#929292"
    readonly property color rule: "#303030"

    readonly property color menu: "#242424"
    readonly property color menuBorder: "#424242"
    readonly property color dialog: "#252525"
    readonly property color dialogGlass: "#fc252525"
    readonly property color dialogBorder: "#555555"

    readonly property int fadeIn: 140
    readonly property int columnMotion: 190
}
