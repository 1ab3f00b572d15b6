#pragma once

// One request for the database worker pool, copied into the worker's thread.

#include "protocol/user/queryvaluerequest.h"
#include "protocol/user/reportquerydata.h"

#include <QMetaType>
#include <QString>

struct DatabaseJob {
    enum Kind : int {
        Value = 0, // single value: `text` names the reader
        CustomQuery = 1, // `text` is a statement whose first column is the value
        SaveQuery = 2,
        RemoveQuery = 3,
        Trend = 4,
        QueryList = 5,
    };

    Kind kind = Value;
    qint64 transno = -1;
    QString text;
    QString name;
    pQueryValueRequest_t request;
    qorv::qRti::user::ReportQueryJsonData query;
    int user = -1;
    // Tells the completions of one worker apart; set by the pool.
    quint64 id = 0;
};

Q_DECLARE_METATYPE(DatabaseJob)
