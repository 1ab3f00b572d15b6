#pragma once

// ui/: the main window and everything with widgets: the tabs and pages
// (control tab with the console pane, tag and driver monitors, alarm views,
// security views, redundancy settings), dialogs, tray and styling. The
// window is a view and a remote control of the engine: it connects only
// itself to what it shows; the subsystems are connected to each other by
// engine/assembly.
//
// Threads: every object here lives in the main (GUI) thread; the views
// reach the project database only through ThreadCall, in its thread.
