/*
 * Builds the live pages for the main window's tabs from the subsystems the assembly provides,
 * replacing the page at each fixed tab index. The runtime supplies the tag and driver monitors,
 * the alarm system the alarms page, and an open main database the security pages. The redundancy
 * page is added whenever its tab exists. A subsystem that is absent leaves its tabs as they were,
 * and each page is linked only to the models and signals set up here.
 */
#include "ui/pages/windowpages.h"

#include "alarms/activealarmmodel.h"
#include "alarms/alarmdefinitionmodel.h"
#include "alarms/alarmhistorymodel.h"
#include "core/settings/serversettings.h"
#include "engine/assembly/alarmsystem.h"
#include "engine/assembly/serverassembly.h"
#include "engine/runtime/databasestore.h"
#include "engine/runtime/liveruntime.h"
#include "engine/serverengine.h"
#include "ui/alarms/alarmstab.h"
#include "ui/main/fancytabwidget.h"
#include "ui/main/mainwindow.h"
#include "ui/monitor/drivermonitor.h"
#include "ui/monitor/tagmonitortab.h"
#include "ui/redundancy/redundancysettings.h"
#include "ui/security/securitypages.h"

namespace WindowPages {

void install(MainWindow &window, ServerAssembly &server)
{
    ServerEngine *engine = window.engine();
    // Without a runtime, both monitor tabs keep their existing pages.
    if (LiveRuntime *runtime = server.runtime()) {
        // The column choices of the settings at start; the tab's menu changes
        // only its own copy.
        auto *monitor = new TagMonitorTab(runtime->tagViewModel(), window.tabs());
        monitor->setVisibleColumns(ServerSettings::current().tagMonitorVisibleColumns);
        QObject::connect(monitor, &TagMonitorTab::monitoringChanged, engine,
            &ServerEngine::setTagMonitorActive);
        // The monitor gets its rows from the tag view model but learns of changes through the
        // runtime's update view.
        monitor->followUpdates(runtime->updateView());
        window.setTagMonitorModel(runtime->tagMonitorModel());
        window.tabs()->replacePage(MainWindow::TagMonitorTab, monitor);
        window.tabs()->replacePage(MainWindow::DriverMonitorTab,
            new DriverMonitor(runtime->driverManager(), window.tabs()));
    }
    if (AlarmSystem *alarms = server.alarms()) {
        auto *page = new ::AlarmsTab(window.tabs());
        page->setActiveAlarmModel(alarms->activeAlarmModel());
        page->setDefinitionModel(alarms->definitionModel());
        page->setHistoryModel(alarms->historyModel());
        page->setProject(alarms->project());
        // The project can change after install, so the page follows every projectChanged instead
        // of keeping the one set just above.
        QObject::connect(alarms, &AlarmSystem::projectChanged, page, &::AlarmsTab::setProject);
        window.tabs()->replacePage(MainWindow::AlarmsTab, page);
    }
    // Either the store or its main database may be missing; the security pages are then not
    // installed at all.
    ProjectDatabase *database = server.store() ? server.store()->mainDatabase() : nullptr;
    if (database)
        installSecurityPages(window.tabs(), database, engine->core());
    // Checked against the count because the window may have fewer tabs than this index. The saver
    // captures the engine pointer, so every save from the page goes through
    // engine->saveSettings().
    if (MainWindow::RedundancySettingsTab < window.tabs()->count()) {
        window.tabs()->replacePage(MainWindow::RedundancySettingsTab,
            new RedundancySettings([engine] { return engine->saveSettings(); }, window.tabs()));
    }
}

} // namespace WindowPages
