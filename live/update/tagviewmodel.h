#pragma once

// One row per live tag: station, channel, keywords, id, name, addresses, and
// the latest time, counter and value. Rows follow tag-list order, which is
// how the update cycle addresses them.

#include "core/records/records.h"

#include <QList>
#include <QObject>

class QStandardItemModel;

class TagViewModel : public QObject {
    Q_OBJECT
public:
    enum Column {
        StationColumn,
        ChannelColumn,
        KeywordsColumn,
        TagIdColumn,
        TagNameColumn,
        DeviceColumn,
        RegisterColumn,
        TimeColumn,
        CounterColumn,
        ValueColumn,
        ColumnCount
    };

    explicit TagViewModel(QObject *parent = nullptr);

    // Used only to find a tag's station by its channel name.
    void setChannelList(const QList<pKanalDef_t> &channels);
    void addTag(const pEtiketDef_t &tag);
    // Removes every row; the ten headers stay.
    void clear();
    QStandardItemModel *model() const { return m_model; }

private:
    void setHeaders();
    QString stationOf(const QString &channelName) const;

    QStandardItemModel *m_model;
    QList<pKanalDef_t> m_channels;
};
