import QtQuick
import "Robot.js" as Robot

// A small robot whose colours and motion show an agent's status code. The 72 by 78 design is
// centred and scaled uniformly to fit whatever size the avatar is given.
Item {
    id: avatar

    property string status: "IDLE"
    readonly property bool working: Robot.working(status)
    readonly property color glow: Robot.glow(status)

    implicitWidth: Robot.designWidth
    implicitHeight: Robot.designHeight

    Item {
        objectName: "robotDesign"
        width: Robot.designWidth
        height: Robot.designHeight
        anchors.centerIn: parent
        scale: Robot.scale(avatar.width, avatar.height)

        Rectangle {
            x: 33
            y: 3
            width: 6
            height: 12
            radius: 3
            color: avatar.glow
        }

        Rectangle {
            x: 30
            y: 0
            width: 12
            height: 8
            radius: 4
            color: avatar.glow
        }

        Rectangle {
            x: 1
            y: 29
            width: 9
            height: 18
            radius: 4
            color: "#334b58"
        }

        Rectangle {
            x: 62
            y: 29
            width: 9
            height: 18
            radius: 4
            color: "#334b58"
        }

        Rectangle {
            x: 7
            y: 14
            width: 58
            height: 44
            radius: 15
            color: "#253d4b"
            border.width: 1.5
            border.color: avatar.glow

            Rectangle {
                x: 7
                y: 8
                width: 44
                height: 28
                radius: 9
                color: "#101f2a"

                Rectangle {
                    objectName: "leftEye"
                    x: 10
                    y: 10
                    width: 7
                    height: Robot.eyeHeight(avatar.status)
                    radius: 3
                    color: avatar.glow
                }

                Rectangle {
                    objectName: "rightEye"
                    x: 27
                    y: 10
                    width: 7
                    height: Robot.eyeHeight(avatar.status)
                    radius: 3
                    color: avatar.glow
                }

                Rectangle {
                    x: 19
                    y: 22
                    width: 6
                    height: 2
                    radius: 1
                    color: avatar.glow
                }
            }
        }

        Rectangle {
            x: 17
            y: 61
            width: 38
            height: 15
            radius: 6
            color: "#253d4b"
            border.width: 1
            border.color: "#3c5864"
        }

        Rectangle {
            objectName: "chestLight"
            x: 32
            y: 65
            width: 8
            height: 4
            radius: 2
            color: avatar.glow

            // Stopping leaves the light where the pulse was, as a paused pulse would.
            SequentialAnimation on opacity {
                running: avatar.working
                loops: Animation.Infinite

                NumberAnimation {
                    to: 0.2
                    duration: 500
                }

                NumberAnimation {
                    to: 1
                    duration: 500
                }
            }
        }

        Rectangle {
            objectName: "leftHand"
            x: 6
            y: 63
            width: 8
            height: 10
            radius: 4
            color: "#3c5864"
            rotation: avatar.working ? -20 : 0
        }

        Rectangle {
            objectName: "rightHand"
            x: 58
            y: 63
            width: 8
            height: 10
            radius: 4
            color: "#3c5864"
            rotation: avatar.working ? 20 : 0
        }
    }
}
