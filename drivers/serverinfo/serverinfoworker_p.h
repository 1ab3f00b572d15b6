#pragma once

// The thread side of the server-information driver: the macros and their
// script engine. Lives in the driver's thread from start to stop.

#include "core/console/console.h"
#include "live/macro/scamacro.h"
#include "live/macro/serverstatus.h"

#include <QElapsedTimer>
#include <QObject>
#include <QVector>

#include <atomic>
#include <memory>
#include <vector>

class DriverLink;
class MacroEngine;

class ServerInfoWorker : public QObject {
    Q_OBJECT
public:
    struct Item {
        int tagId;
        QString macro;
    };
    // link and cancel belong to the driver and outlive the thread.
    ServerInfoWorker(const QVector<Item> &items, DriverLink *link, const std::atomic_bool *cancel,
        int timeBudgetMs, int startGraceMs, const Console &console);
    ~ServerInfoWorker() override;

public slots:
    void runCycle(const ServerStatus &status);

signals:
    void cycleFinished(int macros, int failed, qint64 elapsedUs);

private:
    // Delivers the outcomes of one cycle; the number of failed macros.
    int deliver(QVector<MacroOutcome> &outcomes);
    void report(ScaMacro &macro, const QString &error);

    DriverLink *m_link;
    const std::atomic_bool *m_cancel;
    Console m_console;
    QElapsedTimer m_running; // since the first cycle
    int m_timeBudgetMs;
    int m_startGraceMs; // a tag without its first value is told of only after this
    std::unique_ptr<MacroEngine> m_engine; // made in the thread; outlives the macros' functions
    std::vector<ScaMacro> m_macros; // poll items in numeric order
    QVector<int> m_referenced; // tag ids read by any macro, sorted, once each
};
