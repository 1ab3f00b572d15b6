#pragma once

// Display proxies of the report tables: times as local "dd.MM.yyyy
// hh:mm:ss" text and tag ids as tag names. The names come from the
// project's TagChannelItemModel, which must live in the same thread.

#include <QIdentityProxyModel>
#include <QPointer>

class TagChannelItemModel;

// Over a tag-log or statistics table (column 0 the time). Layout 0 (one row
// per tag and time): column 1 holds a tag id and shows its name. Any other
// layout (one column per tag): the headers after the first read "tag" and
// an id, and show the tag's name.
class LogFilterModel2 : public QIdentityProxyModel {
    Q_OBJECT
public:
    explicit LogFilterModel2(TagChannelItemModel *names, QObject *parent = nullptr);

    int viewMethod() const { return m_viewMethod; }
    void setViewMethod(int method);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // ms since the epoch as local text; an invalid value passes through.
    static QVariant timeText(const QVariant &ms);

private:
    QPointer<TagChannelItemModel> m_names;
    int m_viewMethod = 0;
};

// Over the event-log table: column 0 the time, column 5 the tag's name.
class EventLogFilterModel : public QIdentityProxyModel {
    Q_OBJECT
public:
    explicit EventLogFilterModel(TagChannelItemModel *names, QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QPointer<TagChannelItemModel> m_names;
};
