#pragma once

// One row per live tag: station, channel, keywords, id, name, addresses, and
// the latest time, counter and value. Rows follow tag-list order, which is
// how the update cycle addresses them.

#include "core/records/records.h"
#include "live/update/tagmonitorupdate.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QVector>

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
    // The row of a tag, -1 when it has none.
    int rowOfTag(int tagId) const { return m_rowOfTag.value(tagId, -1); }

public slots:
    // Time, counter and value of the rows of the given tags; updates for
    // tags without a row (removed by a reload since the tick) are dropped.
    // The model announces the changed rows once, not once per cell.
    void applyUpdates(const QVector<TagMonitorUpdate> &updates);

private:
    void setHeaders();
    QString stationOf(const QString &channelName) const;

    QStandardItemModel *m_model;
    QList<pKanalDef_t> m_channels;
    QHash<int, int> m_rowOfTag; // tag id -> row
};
