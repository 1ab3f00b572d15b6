#pragma once

// Puts the security views into the main window: "Active Sessions",
// "White List", "Black List", "Client Settings" and "Information". Call it
// once the tabs exist (after MainWindow::initialize()) with the main
// project database; the views follow the database's address lists from
// its thread and call it by name.

class ActiveSessions;
class BlacklistConfiguration;
class ClientSettings;
class CoreApp;
class FancyTabWidget;
class InformationTab;
class ProjectDatabase;
class WhiteListConfiguration;

struct SecurityPages {
    ActiveSessions *activeSessions = nullptr;
    WhiteListConfiguration *whiteList = nullptr;
    BlacklistConfiguration *blackList = nullptr;
    ClientSettings *clientSettings = nullptr;
    InformationTab *information = nullptr;
};

// Pages whose tab is missing are not made (their pointer stays null).
SecurityPages installSecurityPages(FancyTabWidget *tabs, ProjectDatabase *database, CoreApp *core);
