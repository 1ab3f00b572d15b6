#include "live/update/tagviewmodel.h"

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
    m_model->appendRow({textItem(stationOf(tag.KanalName)), textItem(tag.KanalName, true),
        textItem(tag.keywords, true), dataItem(tag.tag_id), textItem(tag.tagname, true),
        textItem(tag.deviceaddress), textItem(tag.variableaddress), textItem(QStringLiteral("0")),
        textItem(QStringLiteral("0")), dataItem(0)});
}

void TagViewModel::clear()
{
    m_model->clear();
    m_model->setColumnCount(ColumnCount);
    setHeaders();
}
