#include "ui/pages/windowpages.h"

#include "engine/serverengine.h"
#include "engine/wiring/databasestore.h"
#include "engine/wiring/serverwiring.h"
#include "ui/main/fancytabwidget.h"
#include "ui/main/mainwindow.h"
#include "ui/redundancy/redundancysettings.h"
#include "ui/security/securitypages.h"

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>

namespace {

QWidget *tagMonitorPage(QAbstractItemModel *model, QWidget *parent)
{
    auto *view = new QTableView(parent);
    view->setObjectName(QStringLiteral("tagMonitorView"));
    view->setModel(model);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setStretchLastSection(true);
    return view;
}

} // namespace

namespace WindowPages {

void install(MainWindow &window)
{
    ServerEngine *engine = window.engine();
    if (QStandardItemModel *monitor = engine->tagMonitorModel()) {
        window.setTagMonitorModel(monitor);
        window.tabs()->replacePage(
            MainWindow::TagMonitorTab, tagMonitorPage(monitor, window.tabs()));
    }
    ServerWiring *wiring = engine->wiring();
    ProjectDatabase *database = wiring ? wiring->store()->mainDatabase() : nullptr;
    if (database)
        installSecurityPages(window.tabs(), database, engine->core());
    if (MainWindow::RedundancySettingsTab < window.tabs()->count()) {
        window.tabs()->replacePage(MainWindow::RedundancySettingsTab,
            new RedundancySettings([engine] { return engine->saveSettings(); }, window.tabs()));
    }
}

} // namespace WindowPages
