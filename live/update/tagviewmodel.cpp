/*
 * Keeps the tag monitor's item model: one ten-column row per tag, plus a hash from tag id to row
 * so that each tick's time, counter and value reach the right row. addTag appends rows and records
 * their position, clear empties both, and applyUpdates writes updates by id. setChannelList must
 * come before addTag, or the station column gets the default station.
 */
#include "live/update/tagviewmodel.h"

#include <QBrush>
#include <QColor>
#include <QSignalBlocker>
#include <QStandardItemModel>

TagViewModel::TagViewModel(QObject *parent)
    : QObject(parent)
    , m_model(new QStandardItemModel(0, ColumnCount, this))
{
    setHeaders();
}

void TagViewModel::setHeaders()
{
    m_model->setHorizontalHeaderLabels({tr("Station"), tr("Channel"), tr("Keywords"), tr("Tag ID"),
        tr("Tag Name"), tr("Device"), tr("Register"), tr("Time"), tr("Counter"), tr("Value")});
}

void TagViewModel::setChannelList(const QList<pKanalDef_t> &channels)
{
    m_channels = channels;
}

// Linear search; the first channel with that name wins, and an unknown name gives the station of a
// default-constructed channel record.
QString TagViewModel::stationOf(const QString &channelName) const
{
    for (const pKanalDef_t &channel : m_channels)
        if (channel.kanal_name == channelName)
            return channel.station;
    return pKanalDef_t().station;
}

void TagViewModel::addTag(const pEtiketDef_t &tag)
{
    const auto textItem = [](const QString &text, bool withToolTip = false) {
        auto *item = new QStandardItem(text);
        item->setEditable(false);
        if (withToolTip)
            item->setToolTip(text);
        return item;
    };
    const auto dataItem = [](int value) {
        auto *item = new QStandardItem;
        item->setData(value, Qt::DisplayRole);
        item->setEditable(false);
        return item;
    };
    // A repeated tag id keeps its first row in the hash; the later row is still appended but
    // applyUpdates never addresses it.
    if (!m_rowOfTag.contains(tag.tag_id))
        m_rowOfTag.insert(tag.tag_id, m_model->rowCount());
    // The items follow the Column enum order; time and counter start as the text "0", and the
    // value starts as the number 0 in the display role.
    m_model->appendRow({textItem(stationOf(tag.KanalName)), textItem(tag.KanalName, true),
        textItem(tag.keywords, true), dataItem(tag.tag_id), textItem(tag.tagname, true),
        textItem(tag.deviceaddress), textItem(tag.variableaddress), textItem(QStringLiteral("0")),
        textItem(QStringLiteral("0")), dataItem(0)});
}

void TagViewModel::clear()
{
    m_rowOfTag.clear();
    // Rows only: the columns stay, and with them the widths the operator gave
    // them in the tag monitor.
    m_model->removeRows(0, m_model->rowCount());
}

void TagViewModel::applyUpdates(const QVector<TagMonitorUpdate> &updates)
{
    static const QBrush formulaBrush(QColor(QStringLiteral("#FFBD72")));
    const QString formulaToolTip = tr("Data processed by formula");
    const QString rawToolTip = tr("Raw data");
    int first = -1;
    int last = -1;
    {
        // One dataChanged for the whole tick instead of one per cell: a
        // sorting, filtering view above looks at each row once.
        const QSignalBlocker blocker(m_model);
        for (const TagMonitorUpdate &u : updates) {
            const int row = m_rowOfTag.value(u.tagId, -1);
            if (row < 0)
                continue;
            m_model->item(row, TimeColumn)->setText(u.time);
            m_model->item(row, CounterColumn)->setText(u.counter);
            QStandardItem *value = m_model->item(row, ValueColumn);
            value->setText(u.value);
            if (u.byFormula) {
                value->setBackground(formulaBrush);
                value->setToolTip(formulaToolTip);
            } else {
                // The background role is cleared rather than painted, so a tag whose formula no
                // longer applies loses the formula colour.
                value->setData(QVariant(), Qt::BackgroundRole);
                value->setToolTip(rawToolTip);
            }
            // Updates on rows 5, 2 and 9 give first 2 and last 9, so the single signal also covers
            // rows 3 to 8 even if they did not change.
            first = first < 0 ? row : qMin(first, row);
            last = qMax(last, row);
        }
    }
    // last stays -1 when no update found a row, and then nothing is announced.
    if (last >= 0)
        emit m_model->dataChanged(
            m_model->index(first, TimeColumn), m_model->index(last, ValueColumn));
}
