#pragma once

// Puts the pages of the subsystems into the main window's tabs: the tag
// monitor, once the project database is open the security views, and the
// redundancy settings. Call it after MainWindow::initialize().

class MainWindow;

namespace WindowPages {

void install(MainWindow &window);

} // namespace WindowPages
