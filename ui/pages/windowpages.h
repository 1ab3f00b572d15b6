#pragma once

// Puts the pages of the subsystems into the main window's tabs: the tag
// monitor and the driver monitor, the alarm views, once the project
// database is open the security views, and the redundancy settings. Each
// page is connected only to what it shows; the subsystems are connected to
// each other by the assembly site. Call it after MainWindow::initialize().

class MainWindow;
class ServerAssembly;

namespace WindowPages {

void install(MainWindow &window, ServerAssembly &server);

} // namespace WindowPages
