/*
 * Creates the security pages and swaps each one into its tab, skipping any whose index is past the
 * tab count. Nothing is made without tabs or a core. The returned SecurityPages holds pointers to
 * the pages that were created. The pages other than the sessions page receive the database and
 * reach it through its thread.
 */
#include "ui/security/securitypages.h"

#include "core/settings/serversettings.h"
#include "engine/coreapp.h"
#include "ui/main/fancytabwidget.h"
#include "ui/main/mainwindow.h"
#include "ui/security/activesessions.h"
#include "ui/security/blacklistconfiguration.h"
#include "ui/security/clientsettings.h"
#include "ui/security/informationtab.h"
#include "ui/security/whitelistconfiguration.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardItemModel>

namespace {
// The rows after the size are fixed at creation: the program version and the project's names and
// paths. Paths are shown with the platform's separators.
InformationTab *makeInformationTab(ProjectDatabase *database, CoreApp *core, QWidget *parent)
{
    auto *page = new InformationTab(database, parent);
    const ProjectConfig &c = core->config();
    page->addRow(InformationTab::tr("Version:"), CoreApp::version);
    page->addRow(InformationTab::tr("Project:"), c.projectName);
    page->addRow(InformationTab::tr("Configuration file:"), QDir::toNativeSeparators(c.filePath));
    page->addRow(InformationTab::tr("Database:"), c.databaseName);
    page->addRow(InformationTab::tr("Settings file:"),
        QDir::toNativeSeparators(ServerSettings::filePath(c.projectName)));
    page->addRow(InformationTab::tr("Program:"),
        QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
    return page;
}
} // namespace

SecurityPages installSecurityPages(FancyTabWidget *tabs, ProjectDatabase *database, CoreApp *core)
{
    SecurityPages pages;
    if (!tabs || !core)
        return pages;
    // Tab indices are compared with the count, so a window built with fewer tabs simply misses
    // those pages.
    auto has = [tabs](int index) { return index < tabs->count(); };
    if (has(MainWindow::ActiveSessionsTab)) {
        // Sessions come from the core, not from the database.
        pages.activeSessions = new ActiveSessions(core->sessionModel(), tabs);
        tabs->replacePage(MainWindow::ActiveSessionsTab, pages.activeSessions);
    }
    if (has(MainWindow::WhiteListTab)) {
        // The whitelist page also receives the project's config, unlike the blacklist page.
        pages.whiteList = new WhiteListConfiguration(database, core->config(), tabs);
        tabs->replacePage(MainWindow::WhiteListTab, pages.whiteList);
    }
    if (has(MainWindow::BlackListTab)) {
        pages.blackList = new BlacklistConfiguration(database, tabs);
        tabs->replacePage(MainWindow::BlackListTab, pages.blackList);
    }
    if (has(MainWindow::ClientSettingsTab)) {
        pages.clientSettings = new ClientSettings(database, tabs);
        tabs->replacePage(MainWindow::ClientSettingsTab, pages.clientSettings);
    }
    if (has(MainWindow::InformationTab)) {
        pages.information = makeInformationTab(database, core, tabs);
        tabs->replacePage(MainWindow::InformationTab, pages.information);
    }
    return pages;
}
