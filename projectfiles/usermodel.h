#pragma once

// The project's users as a table model (columns in modelcolumns.h).
// Not thread-safe: use it from the thread it lives in.

#include "core/records/records.h"
#include "projectfiles/modelcolumns.h"

#include <QHash>
#include <QObject>

class QStandardItem;
class QStandardItemModel;

class UserModel : public QObject {
    Q_OBJECT
public:
    explicit UserModel(QObject *parent = nullptr);
    ~UserModel() override;

    // False, and nothing changed, when the user id is already loaded.
    bool addUser(const UserData_t &user);
    bool removeUser(int userId);
    void clear();

    QStandardItemModel *getUserModel() const;
    // Cell of the row whose id column equals the id; null when not loaded.
    QStandardItem *getUserModelItem(int userId, int column) const;
    bool updateUserData(int userId, int column, const QVariant &value);

    int userCount() const;
    QList<UserData_t> users() const;

private:
    QStandardItemModel *m_model;
    QHash<int, QStandardItem *> m_byId;
};
