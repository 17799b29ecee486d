import QtQuick

Action {
    implicitHeight: 28
}
