#pragma once

// The load of the fault tests: a channel of 1,000 Int32 tags with no driver
// program (protocol 1), whose values this test process writes
// into the segment once a second through the driver link, as a driver does.

#include "drivers/link/driverlink.h"

#include <QFile>
#include <QTimer>
#include <QtTest>

namespace PlantFixture {

constexpr int LoadTags = 1000;
constexpr int FirstLoadTag = 1000;

inline bool writeLoadDefinitions(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray xml = "<CTDefinitions><ChannelList><Channel><Name>Load</Name><Id>9</Id>"
                     "<ProtokolType>1</ProtokolType><Enabled>1</Enabled></Channel>"
                     "</ChannelList><TagList>";
    for (int id = FirstLoadTag; id < FirstLoadTag + LoadTags; ++id) {
        xml += "<Tag><Name>load" + QByteArray::number(id)
            + "</Name><KanalName>Load</KanalName><Kanal_Id>9</Kanal_Id><VariableAddress>"
            + QByteArray::number(id) + "</VariableAddress><VariableType>2</VariableType><Id>"
            + QByteArray::number(id)
            + "</Id><IsLogging>1</IsLogging><Enabled>1</Enabled><LoggingMethod>2</LoggingMethod>"
              "<LoggingFreq>0</LoggingFreq></Tag>";
    }
    xml += "</TagList></CTDefinitions>";
    return file.write(xml) == xml.size();
}

// Plays the driver of the load channel: every second a new value for each
// of its tags.
class LoadDriver {
public:
    bool start()
    {
        for (int i = 0; i < 100 && !m_link.isTagDataAttached(); ++i) {
            m_link.attach();
            if (!m_link.isTagDataAttached())
                QTest::qWait(100);
        }
        if (!m_link.isTagDataAttached())
            return false;
        QObject::connect(&m_timer, &QTimer::timeout, [this] { deliver(); });
        m_timer.start(1000);
        deliver();
        return true;
    }
    void stop() { m_timer.stop(); }
    int ticks() const { return m_tick; }

private:
    void deliver()
    {
        for (int id = FirstLoadTag; id < FirstLoadTag + LoadTags; ++id)
            m_link.deliverValue(id, QVariant(m_tick * 7 + id));
        ++m_tick;
    }
    DriverLink m_link;
    QTimer m_timer;
    int m_tick = 0;
};

} // namespace PlantFixture
