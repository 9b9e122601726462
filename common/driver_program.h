#pragma once
// What the two driver programs take from the system they run on, gathered in one place so
// that tests can give a window its own folder, locale and operating-system record.
#include "platform/os_record.h"
#include "platform/system.h"
#include "widgets/translation.h"

#include <QLabel>
#include <QPlainTextEdit>

#include <cstdint>
#include <filesystem>

namespace common {

using widgets::kJapaneseLcid;

struct HostSystem {
    std::filesystem::path programFolder = platform::programFolder();
    std::uint32_t userLcid = platform::userDefaultLcid();
    platform::OsRecord osRecord = platform::currentOsRecord();

    bool japanese() const { return userLcid == kJapaneseLcid; }
};

// The window's native handle as the owner of a consent prompt (platform::runProgramAndWait);
// 0 where no native window exists (Qt's offscreen platform).
std::uintptr_t promptOwner(QWidget& window);

// A main window whose size the user cannot change, with a system menu and a minimise box only,
// and on Windows a thin fixed border without the sizing frame.
void makeFixedMainWindow(QWidget& window, QSize clientSize);

// Top = (screen height - window height) / 2 and left likewise, by the window's outer size (frame
// and caption included, as far as they are known: once the native window exists).
void centreOnScreen(QWidget& window);

// The memo's whole text without a scroll bar: where the font sets it taller than the memo (a
// fallback for a font the system lacks), a smaller size of it, down to a legible floor.
void fitWithoutScrollBar(QPlainTextEdit& memo);

// The maker's 156 x 31 logo, centred in a picture that takes no mouse input.
QLabel* makeLogoPicture(QWidget* parent);

// Breaks the label's text into lines that end a small margin short of its window's right edge,
// and sizes the label to them: some fonts set the longer texts wider than the fixed window.
void wrapAtWindowEdge(QLabel& label);

// Moves the control down to gap pixels below `above` where `above` reaches past the control's
// designed top; never higher than that top.
void placeBelow(QWidget& control, int designedTop, const QWidget& above, int gap);

} // namespace common
