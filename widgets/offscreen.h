#pragma once

namespace widgets {

// Without a display (no DISPLAY or WAYLAND_DISPLAY) and no platform chosen, use Qt's offscreen
// platform so that unattended runs on headless machines work. Call before QApplication exists.
void useOffscreenWithoutDisplay();

} // namespace widgets
