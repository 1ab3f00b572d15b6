/*
 * Keeps the project's users as rows of a QStandardItemModel, plus a hash from user id to the first
 * item of that user's row. Lookups by id then reach the row through item->row() without scanning
 * the table. addUser and removeUser keep the hash and the model in step, and clear resets both.
 * Row cells are built and read back by ModelRows.
 */
#include "projectfiles/usermodel.h"

#include "projectfiles/modelrows.h"

#include <QBrush>
#include <QStandardItemModel>

UserModel::UserModel(QObject *parent)
    : QObject(parent)
    , m_model(new QStandardItemModel(0, UserColumnCount, this))
{
}

UserModel::~UserModel() = default;

bool UserModel::addUser(const UserData_t &user)
{
    if (m_byId.contains(user.user_id))
        return false;
    const QList<QStandardItem *> row = ModelRows::userRow(user);
    m_model->appendRow(row);
    // The first item is stored, not a row number: its row() follows the row when earlier rows are
    // removed.
    m_byId.insert(user.user_id, row.first());
    return true;
}

bool UserModel::removeUser(int userId)
{
    // The item is taken out of the hash before removeRow deletes it, so the hash never holds a
    // freed pointer.
    QStandardItem *item = m_byId.take(userId);
    if (!item)
        return false;
    m_model->removeRow(item->row());
    return true;
}

void UserModel::clear()
{
    m_model->clear();
    // QStandardItemModel::clear also drops the column count, which is set again so later rows get
    // every column.
    m_model->setColumnCount(UserColumnCount);
    m_byId.clear();
}

QStandardItemModel *UserModel::getUserModel() const
{
    return m_model;
}

QStandardItem *UserModel::getUserModelItem(int userId, int column) const
{
    QStandardItem *first = m_byId.value(userId);
    if (!first || column < 0 || column >= UserColumnCount)
        return nullptr;
    return m_model->item(first->row(), column);
}

bool UserModel::updateUserData(int userId, int column, const QVariant &value)
{
    // The id is the key of the index; it is not changed in place.
    if (column == UserColId)
        return false;
    QStandardItem *item = getUserModelItem(userId, column);
    if (!item)
        return false;
    item->setData(value, Qt::DisplayRole);
    // The active column also gets its enabled or disabled background, from any non-zero value.
    if (column == UserColActive)
        item->setBackground(ModelRows::enabledBrush(value.toInt() != 0));
    return true;
}

int UserModel::userCount() const
{
    return m_model->rowCount();
}

QList<UserData_t> UserModel::users() const
{
    QList<UserData_t> list;
    list.reserve(m_model->rowCount());
    for (int row = 0; row < m_model->rowCount(); ++row)
        list.append(ModelRows::userFromRow(m_model, row));
    return list;
}
