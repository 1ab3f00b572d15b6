/*
 * Reads and writes the project's definition file, an XML document whose ChannelList, TagList and
 * AlarmList hold Channel, Tag and Alarm records with one child element per field. Loading parses
 * with QDomDocument into a FileDataTree of heap records, headed by a "None" placeholder channel;
 * FieldReader turns missing fields into null text and malformed numbers into 0. Writing takes one
 * of two paths: a FileDataTree through QXmlStreamWriter and RecordWriter, or the channel and tag
 * item models through a DOM built from column tables. Both refuse the whole output when a text
 * holds characters XML cannot carry, and both save through commitFile. A CSV import builds tags
 * only, from semicolon-separated lines.
 */
#include "projectfiles/tgchfileprocessor.h"

#include "projectfiles/modelcolumns.h"
#include "projectfiles/xmlnode.h"

#include <QAbstractItemModel>
#include <QDomDocument>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QXmlStreamWriter>

#include <cmath>
#include <memory>

// Every warning in this file goes to this category, so Qt's logging rules can enable or silence
// them by this name.
Q_LOGGING_CATEGORY(lcDefinitionFile, "zd.projectfiles.definitions")

namespace {

// Name of the placeholder channel that loadFileData puts first in every tree; a channel of the
// same name in the file is dropped, so the tree never holds two.
const QString NoneChannel = QStringLiteral("None");

// Reads the fields of one record element: the first child element of each
// name, missing ones as empty text.
class FieldReader {
public:
    explicit FieldReader(const QDomElement &element)
        : m_element(element)
    {
    }

    // Only the first child element of a name counts, here and in text(); a later duplicate is
    // never read.
    bool has(const char *name) const
    {
        return !m_element.firstChildElement(QLatin1String(name)).isNull();
    }
    // Null when the element is missing, empty (not null) when it is empty,
    // so that an absent value stays absent through an import and an export.
    QString text(const char *name) const
    {
        // An element like <Description/> gives a null text(); it is turned into an empty but
        // non-null string so that it still writes back as an element.
        const QDomElement e = m_element.firstChildElement(QLatin1String(name));
        if (e.isNull())
            return QString();
        const QString t = e.text();
        return t.isNull() ? QString(QLatin1String("")) : t;
    }
    // Malformed numbers read as 0.
    int toInt(const char *name) const { return text(name).trimmed().toInt(); }
    // A negative or malformed text fails toUInt and reads 0 ("-5" gives 0); a value above INT_MAX
    // wraps when cast, so 4294967295 becomes -1.
    int toUInt(const char *name) const { return int(text(name).trimmed().toUInt()); }
    // Rights masks and options are read in 64 bits, so their high bits are not cut off.
    qint64 toInt64(const char *name) const { return text(name).trimmed().toLongLong(); }
    double toDouble(const char *name) const { return text(name).trimmed().toDouble(); }
    // Any nonzero integer is true; a word such as "true" is malformed, reads 0 and so gives false.
    bool toFlag(const char *name) const { return toInt(name) != 0; }
    // Tells an absent element from one that reads 0: a channel without <Id> gets -1, while
    // <Id>abc</Id> still gets 0.
    int toInt(const char *name, int missing) const { return has(name) ? toInt(name) : missing; }

private:
    QDomElement m_element;
};

// A false result for any field makes either writer refuse the whole document.
bool isXmlSafe(const QString &text)
{
    return XmlText::isXmlSafe(text);
}

// DOM readers drop text that is only blanks; a CDATA section keeps it.
bool needsCData(const QString &text)
{
    // "  " or "\t" needs CDATA; "", "a" and " a " do not, since they are empty or not blank-only.
    return !text.isEmpty() && text.trimmed().isEmpty();
}

class RecordWriter {
public:
    // Writes child elements into whatever record element the caller has opened. The unsafe flag
    // persists across records, so one writer serves a whole document and is checked once at the
    // end.
    explicit RecordWriter(QXmlStreamWriter &writer)
        : w(writer)
    {
    }

    // A null text is a value the record does not have: no element at all.
    void text(const char *name, const QString &value)
    {
        if (value.isNull())
            return;
        // The carriage-return test keeps text() and cdata() from calling each other in a loop: a
        // blank text with '\r' stays here, and cdata() sends '\r' texts only to this function.
        if (needsCData(value) && !value.contains(QLatin1Char('\r'))) {
            cdata(name, value);
            return;
        }
        // The element is still written so the stream stays well-formed; the flag is what makes
        // toXml discard the result.
        if (!isXmlSafe(value))
            m_unsafe = true;
        w.writeStartElement(QLatin1String(name));
        XmlText::writeCharacters(w, value);
        w.writeEndElement();
    }
    // A parser turns a carriage return in CDATA into a line feed, so such
    // a text is written as escaped characters instead; readers see the same.
    void cdata(const char *name, const QString &value)
    {
        if (value.isNull())
            return;
        // "]]>" would end the section early, so such a text is written through text(), which
        // escapes it.
        if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1String("]]>"))) {
            text(name, value);
            return;
        }
        if (!isXmlSafe(value))
            m_unsafe = true;
        w.writeStartElement(QLatin1String(name));
        w.writeCDATA(value);
        w.writeEndElement();
    }
    void number(const char *name, qint64 value) { text(name, QString::number(value)); }
    // A double goes through numberText: 1500000.0 is written as "1500000", not in exponent form.
    void real(const char *name, double value) { text(name, TgchFileProcessor::numberText(value)); }
    // Written as 1 or 0, which toFlag reads back as the same bool.
    void flag(const char *name, bool value) { number(name, value ? 1 : 0); }

    bool unsafe() const { return m_unsafe; }

private:
    QXmlStreamWriter &w;
    bool m_unsafe = false;
};

// Element names are the file format and must match channelDataFromXML; Name and ServerIP go as
// CDATA unless cdata() passes them to text().
void writeChannel(RecordWriter &r, const pKanalDef_t &c)
{
    r.cdata("Name", c.kanal_name);
    r.number("Id", c.kanal_id);
    r.number("MediaType", c.mediatype_id);
    r.number("SocketType", c.sockettype_id);
    r.number("ProtokolType", c.protocoltype_id);
    r.cdata("ServerIP", c.serverip);
    r.number("ServerPORT", c.serverport);
    r.number("ListenPORT", c.listenport);
    r.text("FilterIP", c.filterip);
    r.number("Comport", c.comport);
    r.number("Baudrate", c.baudrate);
    r.number("Databit", c.databit);
    r.number("Stopbit", c.stopbit);
    r.number("Paritybit", c.paritytype_id);
    r.number("ResponseTimeout", c.responseto);
    r.number("ConnectionTimeout", c.connectionto);
    r.number("FrameTimeout", c.frameto);
    r.number("GroupID", c.groupid);
    r.text("Station", c.station);
    r.flag("Enabled", c.enabled);
    r.text("LogicProPath", c.logicpropath);
    r.text("Description", c.description);
}

// The stored options text is reparsed and written indented; on reading, the text is handed back to
// Records::applyLogFilterOptions.
QString logFilterJson(const pEtiketDef_t &t)
{
    const QJsonDocument doc = QJsonDocument::fromJson(Records::logFilterOptionsText(t).toUtf8());
    return QString::fromUtf8(doc.toJson(QJsonDocument::Indented));
}

// Field order differs from tagFields in the model export (Kanal_Id comes right after KanalName
// here); readers look fields up by name, so order does not affect loading.
void writeTag(RecordWriter &r, const pEtiketDef_t &t)
{
    r.cdata("Name", t.tagname);
    r.number("PollFrequency", t.polfreq);
    r.text("KanalName", t.KanalName);
    r.number("Kanal_Id", t.kanal_id);
    r.text("DeviceAddress", t.deviceaddress);
    r.text("VariableAddress", t.variableaddress);
    r.number("VariableSize", t.variablesize);
    r.number("VariableType", t.variabletype);
    r.number("Id", t.tag_id);
    r.cdata("Macro", t.macro);
    r.flag("IsLogging", t.islogging);
    r.number("PriLevel", t.privilegelevel);
    r.number("TagType", t.tagtype);
    r.number("SchedulerIndex", t.schedulerindex);
    r.real("LoggingFreq", t.loggingfreq);
    r.number("LoggingMethod", t.loggingmethod);
    r.number("ReadRight1", t.readright1);
    r.number("ReadRight2", t.readright2);
    r.number("WriteRight1", t.writeright1);
    r.number("WriteRight2", t.writeright2);
    r.text("Keywords", t.keywords);
    r.flag("Enabled", t.enabled);
    r.text("Description", t.description);
    r.text("UnitName", t.unitname);
    r.number("Protocolobjecttype", t.protocolobjecttype);
    r.number("Option", t.toption);
    r.text("LogFilterOptions", logFilterJson(t));
    r.text("Equipment", t.equipment);
    r.text("Measuredentity", t.measuredentity);
    r.text("Formula", t.formula);
    r.text("Location", t.location);
}

// Alarm elements use lower-case names, as alarmDataFromXml reads them. Subscribers are flattened
// by Records::subscribersText and read back by Records::parseSubscribers; the model-based
// writeToFile writes no AlarmList.
void writeAlarm(RecordWriter &r, const pAlarmItem_t &a)
{
    r.number("Id", a.alarm_id);
    r.cdata("alarm_name", a.alarm_name);
    r.text("alarm_desc", a.alarm_desc);
    r.text("alarm_class", a.alarm_class);
    r.flag("enabled", a.enabled);
    r.flag("ackrequired", a.ackrequired);
    r.flag("islogging", a.islogging);
    r.number("tagID", a.tag_id);
    r.number("alarm_type", a.alarm_type);
    r.number("alarm_level", a.alarm_level);
    r.number("comp_type", a.comp_type);
    r.real("limitVal", a.limitVal);
    r.real("checkVal1", a.checkVal1);
    r.real("checkVal2", a.checkVal2);
    r.number("limit_tag_id", a.limit_tag_id);
    r.number("limit_tag2_id", a.limit_tag2_id);
    r.number("readRight1", a.readright1);
    r.number("readRight2", a.readright2);
    r.text("subscribers", Records::subscribersText(a.subscribers));
    r.number("currentState", a.state);
}

// Writes the document to a temporary file and replaces the target only on
// success, so a failed export never leaves half a file behind.
bool commitFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcDefinitionFile) << "cannot open" << path << file.errorString();
        return false;
    }
    // A short write counts as a failure too; commit is then never reached and QSaveFile drops its
    // temporary file when destroyed, so the target keeps its old content.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        qCWarning(lcDefinitionFile) << "cannot write" << path << file.errorString();
        return false;
    }
    return true;
}

} // namespace

// The tree owns every record in its three lists, including the placeholder channel that
// loadFileData adds.
FileDataTree::~FileDataTree()
{
    qDeleteAll(channels);
    qDeleteAll(tags);
    qDeleteAll(alarms);
}

// 3.0 gives "3", while 0.1, 1e20, NaN and infinities go to XmlText::number. The bound is 2^53,
// below which every whole double fits a qint64 exactly.
QString TgchFileProcessor::numberText(double value)
{
    // Whole numbers in full (not 1.5e+06); fractions with as many digits
    // as it takes to read back the same double, so that an export and an
    // import give back the stored value.
    if (std::isfinite(value) && value == std::trunc(value)
        && std::fabs(value) < 9.007199254740992e15)
        return QString::number(qint64(value));
    return XmlText::number(value);
}

// Checks well-formedness only, not the record structure: empty for XML that parses, else "line L,
// column C: message".
QString TgchFileProcessor::parseError(const QByteArray &xml)
{
    QDomDocument doc;
    QString message;
    int line = 0;
    int column = 0;
    if (doc.setContent(xml, &message, &line, &column))
        return QString();
    return QStringLiteral("line %1, column %2: %3").arg(line).arg(column).arg(message);
}

FileDataTree *TgchFileProcessor::loadFileData(const QByteArray &xml)
{
    // The unique_ptr frees the tree if a step below throws; release() hands ownership to the
    // caller on both return paths.
    auto tree = std::make_unique<FileDataTree>();
    // Every tree starts with a "None" channel at index 0 that keeps default values for every field
    // but its name, even the tree of a file that does not parse.
    auto *placeholder = new pKanalDef_t;
    placeholder->kanal_name = NoneChannel;
    tree->channels.append(placeholder);

    QDomDocument doc;
    QString message;
    int line = 0;
    if (!doc.setContent(xml, &message, &line)) {
        qCWarning(lcDefinitionFile) << "definition file does not parse, line" << line << message;
        // A malformed document still yields a tree holding just the placeholder, never null; only
        // the path overload returns null, for a file it cannot open.
        return tree.release();
    }
    const QDomElement root = doc.documentElement();
    // Collects direct children of the first list element only; when the list element is missing,
    // parent is null and the loop finds nothing.
    auto records = [&root](const char *list, const char *item) {
        QList<QDomElement> found;
        const QDomElement parent = root.firstChildElement(QLatin1String(list));
        for (QDomElement e = parent.firstChildElement(QLatin1String(item)); !e.isNull();
             e = e.nextSiblingElement(QLatin1String(item)))
            found.append(e);
        return found;
    };
    for (QDomElement e : records("ChannelList", "Channel")) {
        pKanalDef_t *channel = channelDataFromXML(&e);
        // Dropping a file channel named "None" keeps the placeholder unique; tags that refer to it
        // keep the Kanal_Id and KanalName the file gives them.
        if (channel->kanal_name == NoneChannel)
            delete channel;
        else
            tree->channels.append(channel);
    }
    // Tags and alarms are kept in file order as they are; duplicate ids or names are not filtered
    // here.
    for (QDomElement e : records("TagList", "Tag"))
        tree->tags.append(tagDataFromXml(&e));
    for (QDomElement e : records("AlarmList", "Alarm"))
        tree->alarms.append(alarmDataFromXml(&e));
    return tree.release();
}

FileDataTree *TgchFileProcessor::loadFileData(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcDefinitionFile) << "cannot open" << path << file.errorString();
        return nullptr;
    }
    // The whole file is read before parsing, so an unreadable file gives null while a malformed
    // one gives the placeholder-only tree.
    return loadFileData(file.readAll());
}

// The caller owns the returned record. Id and GroupID become -1 when their element is absent, the
// other numbers 0, and absent texts stay null.
pKanalDef_t *TgchFileProcessor::channelDataFromXML(QDomElement *element)
{
    const FieldReader f(*element);
    auto *c = new pKanalDef_t;
    c->kanal_name = f.text("Name");
    c->kanal_id = f.toInt("Id", -1);
    c->mediatype_id = f.toInt("MediaType");
    c->sockettype_id = f.toInt("SocketType");
    c->protocoltype_id = f.toInt("ProtokolType");
    c->serverip = f.text("ServerIP");
    // Ports, serial settings and timeouts are read unsigned, so a negative text reads 0.
    c->serverport = f.toUInt("ServerPORT");
    c->listenport = f.toUInt("ListenPORT");
    c->filterip = f.text("FilterIP");
    c->comport = f.toUInt("Comport");
    c->baudrate = f.toUInt("Baudrate");
    c->databit = f.toUInt("Databit");
    c->stopbit = f.toUInt("Stopbit");
    c->paritytype_id = f.toInt("Paritybit");
    c->responseto = f.toUInt("ResponseTimeout");
    c->connectionto = f.toUInt("ConnectionTimeout");
    c->frameto = f.toUInt("FrameTimeout");
    c->groupid = f.toInt("GroupID", -1);
    c->station = f.text("Station");
    c->enabled = f.toFlag("Enabled");
    c->logicpropath = f.text("LogicProPath");
    c->description = f.text("Description");
    return c;
}

// The caller owns the returned record. An absent Id gives 0, while an absent Kanal_Id gives -1.
pEtiketDef_t *TgchFileProcessor::tagDataFromXml(QDomElement *element)
{
    const FieldReader f(*element);
    auto *t = new pEtiketDef_t;
    t->tagname = f.text("Name");
    t->polfreq = f.toUInt("PollFrequency");
    t->KanalName = f.text("KanalName");
    t->kanal_id = f.toInt("Kanal_Id", -1);
    t->deviceaddress = f.text("DeviceAddress");
    t->variableaddress = f.text("VariableAddress");
    t->variablesize = f.toUInt("VariableSize");
    t->variabletype = f.toInt("VariableType");
    t->tag_id = f.toInt("Id", 0);
    t->macro = f.text("Macro");
    t->islogging = f.toFlag("IsLogging");
    // The narrowing casts keep the low eight bits: PriLevel 300 becomes 44, and TagType 200
    // becomes -56.
    t->privilegelevel = uint8_t(f.toInt("PriLevel"));
    t->tagtype = int8_t(f.toInt("TagType"));
    t->schedulerindex = int8_t(f.toInt("SchedulerIndex"));
    t->loggingfreq = f.toDouble("LoggingFreq");
    t->loggingmethod = f.toInt("LoggingMethod");
    t->readright1 = f.toInt64("ReadRight1");
    t->readright2 = f.toInt64("ReadRight2");
    t->writeright1 = f.toInt64("WriteRight1");
    t->writeright2 = f.toInt64("WriteRight2");
    t->keywords = f.text("Keywords");
    t->enabled = f.toFlag("Enabled");
    t->description = f.text("Description");
    t->unitname = f.text("UnitName");
    t->protocolobjecttype = int8_t(f.toInt("Protocolobjecttype"));
    t->toption = f.toInt64("Option");
    Records::applyLogFilterOptions(*t, f.text("LogFilterOptions"));
    t->equipment = f.text("Equipment");
    t->measuredentity = f.text("Measuredentity");
    t->location = f.text("Location");
    t->formula = f.text("Formula");
    return t;
}

pAlarmItem_t *TgchFileProcessor::alarmDataFromXml(QDomElement *element)
{
    const FieldReader f(*element);
    auto *a = new pAlarmItem_t;
    // No default is given for alarms, so an absent Id reads 0, as does currentState below.
    a->alarm_id = f.toInt("Id");
    a->alarm_name = f.text("alarm_name");
    a->alarm_desc = f.text("alarm_desc");
    a->alarm_class = f.text("alarm_class");
    a->enabled = f.toFlag("enabled");
    a->ackrequired = f.toFlag("ackrequired");
    a->islogging = f.toFlag("islogging");
    a->tag_id = f.toInt("tagID");
    a->alarm_type = uint8_t(f.toInt("alarm_type"));
    a->alarm_level = uint8_t(f.toInt("alarm_level"));
    a->comp_type = uint8_t(f.toInt("comp_type"));
    // Read in double precision: a limit read as float (0.1 -> 0.100000001)
    // would never compare equal to the value it names.
    a->limitVal = f.toDouble("limitVal");
    a->checkVal1 = f.toDouble("checkVal1");
    a->checkVal2 = f.toDouble("checkVal2");
    a->limit_tag_id = f.toInt("limit_tag_id");
    a->limit_tag2_id = f.toInt("limit_tag2_id");
    a->readright1 = f.toInt64("readRight1");
    a->readright2 = f.toInt64("readRight2");
    a->subscribers = Records::parseSubscribers(f.text("subscribers"));
    a->state = f.toInt("currentState");
    return a;
}

// Builds the document in a local buffer and copies it into *xml only on success, so on failure the
// caller's array is left as it was; a null tree or output gives false.
bool TgchFileProcessor::toXml(const FileDataTree *tree, QByteArray *xml)
{
    if (!tree || !xml)
        return false;
    QByteArray bytes;
    QXmlStreamWriter w(&bytes);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("CTDefinitions"));
    RecordWriter r(w);

    w.writeStartElement(QStringLiteral("ChannelList"));
    // Channels go out in list order with the placeholder included; loading drops the file's "None"
    // channel and adds a fresh one, so an export and re-import keeps exactly one.
    for (const pKanalDef_t *c : tree->channels) {
        w.writeStartElement(QStringLiteral("Channel"));
        writeChannel(r, *c);
        w.writeEndElement();
    }
    w.writeEndElement();

    w.writeStartElement(QStringLiteral("TagList"));
    for (const pEtiketDef_t *t : tree->tags) {
        w.writeStartElement(QStringLiteral("Tag"));
        writeTag(r, *t);
        w.writeEndElement();
    }
    w.writeEndElement();

    w.writeStartElement(QStringLiteral("AlarmList"));
    for (const pAlarmItem_t *a : tree->alarms) {
        w.writeStartElement(QStringLiteral("Alarm"));
        writeAlarm(r, *a);
        w.writeEndElement();
    }
    w.writeEndElement();

    w.writeEndElement();
    w.writeEndDocument();
    // One unsafe text anywhere, or a writer error, discards the whole document.
    if (r.unsafe() || w.hasError()) {
        qCWarning(lcDefinitionFile) << "a text holds characters that XML cannot carry";
        return false;
    }
    *xml = bytes;
    return true;
}

// On a toXml failure nothing is written, so an existing file at that path is left unchanged.
bool TgchFileProcessor::writeToFile(const FileDataTree *tree, const QString &path)
{
    QByteArray bytes;
    if (!toXml(tree, &bytes)) {
        qCWarning(lcDefinitionFile) << path << "not written";
        return false;
    }
    return commitFile(path, bytes);
}

// Writes the display text of the listed columns for each top-level row of both models; every field
// gets an element, even when empty, and no alarms are written.
bool TgchFileProcessor::writeToFile(
    QAbstractItemModel *channels, QAbstractItemModel *tags, const QString &path)
{
    if (!channels || !tags)
        return false;
    // The document type name appears as a DOCTYPE line; the root element matches the one toXml
    // writes.
    QDomDocument doc(QStringLiteral("ChannelAndTagDefinitions"));
    QDomElement root = doc.createElement(QStringLiteral("CTDefinitions"));
    doc.appendChild(root);
    bool unsafe = false;

    auto addField
        = [&doc, &unsafe](QDomElement &parent, const char *name, const QString &text, bool cdata) {
              // The flag only accumulates; elements are still built, and the check is made once
              // before saving.
              unsafe = unsafe || !isXmlSafe(text);
              QDomElement e = doc.createElement(QLatin1String(name));
              if (cdata || needsCData(text)) {
                  // A CDATA section cannot hold "]]>": split it across two sections.
                  const QStringList parts = text.split(QLatin1String("]]>"));
                  // "a]]>b" splits into "a" and "b", which become the sections "a]]" and ">b"; a
                  // reader joins them back into "a]]>b".
                  for (int i = 0; i < parts.size(); ++i) {
                      QString piece = parts.at(i);
                      if (i > 0)
                          piece.prepend(QLatin1Char('>'));
                      if (i + 1 < parts.size())
                          piece.append(QLatin1String("]]"));
                      e.appendChild(doc.createCDATASection(piece));
                  }
              } else
                  e.appendChild(doc.createTextNode(text));
              parent.appendChild(e);
          };

    struct Field {
        const char *name;
        int column;
        bool cdata;
    };
    // Each entry pairs an element name with its model column and whether its text goes as CDATA;
    // the names match those channelDataFromXML reads.
    static const Field channelFields[] = {
        {"Name", ChColName, true},
        {"Id", ChColId, false},
        {"MediaType", ChColMediaType, false},
        {"SocketType", ChColSocketType, false},
        {"ProtokolType", ChColProtocolType, false},
        {"ServerIP", ChColServerIp, true},
        {"ServerPORT", ChColServerPort, false},
        {"ListenPORT", ChColListenPort, false},
        {"FilterIP", ChColFilterIp, true},
        {"Comport", ChColComPort, false},
        {"Baudrate", ChColBaudRate, false},
        {"Databit", ChColDataBits, false},
        {"Stopbit", ChColStopBits, false},
        {"Paritybit", ChColParity, false},
        {"ResponseTimeout", ChColResponseTimeout, false},
        {"ConnectionTimeout", ChColConnectionTimeout, false},
        {"FrameTimeout", ChColFrameTimeout, false},
        {"GroupID", ChColGroupId, false},
        {"Station", ChColStation, false},
        {"Enabled", ChColEnabled, false},
        {"LogicProPath", ChColLogicProjectPath, false},
        {"Description", ChColDescription, false},
    };
    // Same layout as channelFields; the element names match those tagDataFromXml reads.
    static const Field tagFields[] = {
        {"Name", TagColName, true},
        {"PollFrequency", TagColPollFrequency, false},
        {"KanalName", TagColChannelName, true},
        {"DeviceAddress", TagColDeviceAddress, false},
        {"VariableAddress", TagColVariableAddress, false},
        {"VariableSize", TagColVariableSize, false},
        {"VariableType", TagColVariableType, false},
        {"Id", TagColId, false},
        {"Macro", TagColMacro, true},
        {"Kanal_Id", TagColChannelId, false},
        {"IsLogging", TagColIsLogging, false},
        {"PriLevel", TagColPrivilegeLevel, false},
        {"TagType", TagColType, false},
        {"SchedulerIndex", TagColSchedulerIndex, false},
        {"LoggingFreq", TagColLoggingFrequency, false},
        {"LoggingMethod", TagColLoggingMethod, false},
        {"ReadRight1", TagColReadRight1, false},
        {"ReadRight2", TagColReadRight2, false},
        {"WriteRight1", TagColWriteRight1, false},
        {"WriteRight2", TagColWriteRight2, false},
        {"Keywords", TagColKeywords, false},
        {"Enabled", TagColEnabled, false},
        {"Description", TagColDescription, false},
        {"UnitName", TagColUnitName, false},
        {"Protocolobjecttype", TagColProtocolObjectType, false},
        {"Option", TagColOption, false},
        {"LogFilterOptions", TagColLogFilterOptions, false},
        {"Equipment", TagColEquipment, false},
        {"Measuredentity", TagColMeasuredEntity, false},
        {"Location", TagColLocation, false},
        {"Formula", TagColFormula, false},
    };

    QDomElement channelList = doc.createElement(QStringLiteral("ChannelList"));
    root.appendChild(channelList);
    // rowCount() with no parent counts top-level channel rows only; tags under a channel are not
    // walked here, as they come from the tags model.
    for (int row = 0; row < channels->rowCount(); ++row) {
        QDomElement e = doc.createElement(QStringLiteral("Channel"));
        for (const Field &f : channelFields)
            addField(e, f.name, channels->index(row, f.column).data().toString(), f.cdata);
        channelList.appendChild(e);
    }
    QDomElement tagList = doc.createElement(QStringLiteral("TagList"));
    root.appendChild(tagList);
    for (int row = 0; row < tags->rowCount(); ++row) {
        QDomElement e = doc.createElement(QStringLiteral("Tag"));
        for (const Field &f : tagFields)
            addField(e, f.name, tags->index(row, f.column).data().toString(), f.cdata);
        tagList.appendChild(e);
    }
    // Nothing is written, so the target file keeps its old content.
    if (unsafe) {
        qCWarning(lcDefinitionFile)
            << "a text holds characters that XML cannot carry;" << path << "not written";
        return false;
    }
    // toString(1) indents nested elements by one space; the text is saved as UTF-8.
    return commitFile(path, doc.toString(1).toUtf8());
}

bool TgchFileProcessor::writeToFile(const OpenedFile *file)
{
    // A null file gives false without touching any path.
    return file && writeToFile(file->channelModel, file->tagModel, file->path);
}

// Returns a tree with tags only and no placeholder channel, unlike loadFileData. Field 1 becomes
// the variable address and field 2 the name; field 0 is not read.
FileDataTree *TgchFileProcessor::loadTagsFromCSV(const QString &path, bool alternative)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcDefinitionFile) << "cannot open" << path << file.errorString();
        return nullptr;
    }
    auto *tree = new FileDataTree;
    // Splitting on '\n' leaves a '\r' at the end of CRLF lines; it lands in the type field, where
    // the contains() tests below still match.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QStringList fields = line.split(QLatin1Char(';'));
        // Only lines with exactly four fields become tags, so blank lines and lines with a
        // different field count are skipped.
        if (fields.size() != 4)
            continue;
        auto *t = new pEtiketDef_t;
        t->tagname = fields.at(2);
        t->variableaddress = fields.at(1);
        // Every imported tag gets poll frequency 3; its other fields keep their defaults.
        t->polfreq = 3;
        QString type = fields.at(3);
        type.remove(QLatin1Char(' '));
        // DWORD must be tested before WORD, since "DWORD" contains "WORD": "DWORD" gives UInt32
        // with size 4. A type that matches none of the tests leaves the default type and size, and
        // the tag is still added; alternative picks the swapped or little-endian variants.
        if (type.contains(QLatin1String("LOGIC"))) {
            t->variabletype = Bool;
            t->variablesize = 1;
        } else if (type.contains(QLatin1String("DWORD"))) {
            // A double word is 32 bits wide, like LONG; read as a WORD it
            // would lose its upper half.
            t->variabletype = alternative ? UInt32WordSwap : UInt32;
            t->variablesize = 4;
        } else if (type.contains(QLatin1String("WORD"))) {
            t->variabletype = alternative ? UInt16LE : UInt16;
            t->variablesize = 2;
        } else if (type.contains(QLatin1String("FLOAT"))) {
            t->variabletype = alternative ? Float32WordSwap : Float32;
            t->variablesize = 4;
        } else if (type.contains(QLatin1String("LONG"))) {
            t->variabletype = alternative ? UInt32WordSwap : UInt32;
            t->variablesize = 4;
        }
        tree->tags.append(t);
    }
    return tree;
}
