#pragma once

namespace tarq {

// The window's QML asks for the families "Segoe UI" and "Consolas". Where they are not
// installed, DejaVu Sans and DejaVu Sans Mono stand in for them, so Russian text never renders
// as boxes, whichever platform plugin draws the window (a desktop, a virtual display,
// offscreen). The DejaVu files are registered with the application when the platform's font
// database does not list those families itself. Call once, after the application object exists.
void installInterfaceFonts();

} // namespace tarq
