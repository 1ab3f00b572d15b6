#pragma once

#include <QSqlQueryModel>

class QSqlDatabase;
class QSqlQuery;

// Read-only query model of the editor views. Failures go to the log; the
// model is then empty.
class SqlQueryModel : public QSqlQueryModel {
    Q_OBJECT
public:
    using QSqlQueryModel::QSqlQueryModel;

    bool setQuery(const QString &sql, const QSqlDatabase &db);
    // An executed query, for statements with bound values.
    bool setQuery(const QSqlQuery &query);
};
