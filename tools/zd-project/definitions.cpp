// zd-project import and export: definition files and CSV tag lists.

#include "tools/zd-project/projecttool.h"

#include "db/projectdatabase.h"
#include "projectfiles/tgchfileprocessor.h"
#include "tools/zd-project/arguments.h"
#include "tools/zd-project/definitionexport.h"
#include "tools/zd-project/project.h"

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTextStream>

#include <memory>
#include <utility>

namespace {

// Live tag ids index the tag data segment.
constexpr int MaxTagId = 63999;

// Ids of the placeholder channel and tag every project database holds.
constexpr int PlaceholderId = -1;

// Owns the raw pointers a loader returns and deletes the non-null ones on destruction. Copying is
// deleted so that no list frees a record twice. Setting a slot to nullptr hands that record to
// another owner.
template<typename T> class OwnedList {
public:
    explicit OwnedList(QList<T *> list)
        : items(std::move(list))
    {
    }
    ~OwnedList() { qDeleteAll(items); }
    OwnedList(const OwnedList &) = delete;
    OwnedList &operator=(const OwnedList &) = delete;
    QList<T *> items;
};

// The project's definitions as stored. The loaders return an empty list
// when a query fails, so the row counts are checked against them.
struct StoredDefinitions {
    OwnedList<pKanalDef_t> channels;
    OwnedList<pEtiketDef_t> tags;
    OwnedList<pAlarmItem_t> alarms;

    // Loads the channels, the tags that tagList(-1) returns and the alarms at construction. Each
    // list owns its records from then on.
    explicit StoredDefinitions(ProjectDatabase &db)
        : channels(db.kanalList())
        , tags(db.tagList(-1))
        , alarms(db.alarmList())
    {
    }

    // Compares each table's row count with the size of the loaded list. A failed count gives -1,
    // which never equals a size. So 5 tag rows with an empty tag list (a failed load) give false,
    // and a failed count does as well.
    bool complete(ProjectDatabase &db) const
    {
        auto rows = [&db](const char *table) {
            const QVariant v
                = db.queryCustomCommand(QStringLiteral("SELECT count(*) FROM %1").arg(table));
            return v.isValid() ? v.toInt() : -1;
        };
        return rows("channels") == channels.items.size() && rows("tags") == tags.items.size()
            && rows("alarms") == alarms.items.size();
    }
};

// plural(1, "tag", "tags") gives "1 tag", while 0 and 3 take the many form: "0 tags", "3 tags".
QString plural(int n, const char *one, const char *many)
{
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

// Only the suffix decides the format, case-insensitively: "list.CSV" and "tags.txt" are read as
// CSV lists, and every other name as a definition file.
bool isCsv(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("csv") || suffix == QLatin1String("txt");
}

} // namespace

// Adds the channels, tags and alarms of a definition file, or the tags of a CSV list, to the
// project in a directory. Everything is read and checked against the stored definitions and
// against the file itself before one transaction inserts it. On success the project version is
// raised and the archive is rebuilt. Bad arguments return Usage.
int ProjectTool::importFile(const QStringList &words)
{
    Arguments a;
    QString error;
    if (!a.parse(words, {"channel"}, {"alternative"}, &error))
        return fail(error, Usage);
    if (a.positional().size() != 2)
        return fail(QStringLiteral("import needs a directory and a file"), Usage);
    const QString file = a.positional().at(1);
    const bool csv = isCsv(file);
    if (!csv && (a.has(QStringLiteral("channel")) || a.flag(QStringLiteral("alternative"))))
        return fail(QStringLiteral("--channel and --alternative apply to CSV lists only"), Usage);
    // Definition files keep PlaceholderId here, since only CSV lists use csvChannel.
    int csvChannel = PlaceholderId;
    if (csv) {
        bool ok = false;
        csvChannel = a.value(QStringLiteral("channel")).toInt(&ok);
        // Both a missing option and a non-integer value such as "--channel abc" end here.
        if (!a.has(QStringLiteral("channel")) || !ok)
            return fail(
                QStringLiteral("a CSV list needs --channel ID, the channel of its tags"), Usage);
    }

    Project project;
    if (!Project::open(a.positional().first(), &project, &error))
        return fail(error);

    // Read and check the file before the database is touched.
    std::unique_ptr<FileDataTree> tree;
    if (csv) {
        tree.reset(TgchFileProcessor::loadTagsFromCSV(file, a.flag(QStringLiteral("alternative"))));
        if (!tree)
            return fail(QStringLiteral("cannot read %1").arg(file));
        // A list with no usable line is refused rather than reported as "0 tags" added.
        if (tree->tags.isEmpty())
            return fail(
                QStringLiteral("%1 holds no line of the form x;address;name;type").arg(file));
    } else {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read %1: %2").arg(file, f.errorString()));
        const QByteArray bytes = f.readAll();
        // An empty parseError means the bytes are well-formed, so the root check below only ever
        // sees a parsed document.
        const QString parseError = TgchFileProcessor::parseError(bytes);
        if (!parseError.isEmpty())
            return fail(QStringLiteral("%1 does not parse: %2").arg(file, parseError));
        QDomDocument doc;
        doc.setContent(bytes);
        if (doc.documentElement().tagName() != QLatin1String("CTDefinitions"))
            return fail(QStringLiteral("%1 is not a definition file (root element <%2>, expected "
                                       "<CTDefinitions>)")
                            .arg(file, doc.documentElement().tagName()));
        tree.reset(TgchFileProcessor::loadFileData(bytes));
        // The reader's placeholder "None" channel exists in every project already.
        delete tree->channels.takeFirst();
    }

    // The database is opened only after the file has been fully read and checked.
    std::unique_ptr<ProjectDatabase> db(project.connect(&error));
    if (!db)
        return fail(error);
    // Loading every stored record first yields the sets of used ids that the file is checked
    // against.
    const StoredDefinitions stored(*db);
    if (!stored.complete(*db))
        return fail(
            QStringLiteral("cannot read the project's definitions: %1").arg(databaseError(*db)));

    QHash<int, QString> channelNames; // project and file channels by id
    QHash<QString, int> channelIds; // by name
    for (const pKanalDef_t *c : stored.channels.items) {
        channelNames.insert(c->kanal_id, c->kanal_name);
        channelIds.insert(c->kanal_name, c->kanal_id);
    }
    QSet<int> tagIds;
    // Starts at -1, so a project whose only tag is the placeholder, or that has no tags, numbers
    // CSV tags from 0.
    int maxTagId = PlaceholderId;
    for (const pEtiketDef_t *t : stored.tags.items) {
        tagIds.insert(t->tag_id);
        maxTagId = qMax(maxTagId, t->tag_id);
    }
    QSet<int> alarmIds;
    for (const pAlarmItem_t *al : stored.alarms.items)
        alarmIds.insert(al->alarm_id);

    // File channels join channelNames as they pass, so a repeated id inside the file is caught
    // just like a clash with the project.
    for (const pKanalDef_t *c : tree->channels) {
        if (c->kanal_id < 0)
            return fail(QStringLiteral("channel \"%1\" has no id").arg(c->kanal_name));
        if (channelNames.contains(c->kanal_id))
            return fail(QStringLiteral("channel id %1 (\"%2\") is already used in the project or "
                                       "the file")
                            .arg(c->kanal_id)
                            .arg(c->kanal_name));
        channelNames.insert(c->kanal_id, c->kanal_name);
        channelIds.insert(c->kanal_name, c->kanal_id);
    }

    if (csv) {
        // The placeholder channel is in channelNames but takes no tags, so "--channel -1" is
        // refused as well.
        if (!channelNames.contains(csvChannel) || csvChannel == PlaceholderId)
            return fail(QStringLiteral("the project has no channel %1").arg(csvChannel), Usage);
        // CSV tags get consecutive ids after the highest stored one. With stored ids up to 120 and
        // 3 rows they become 121, 122 and 123, and next ends at 124.
        int next = maxTagId + 1;
        for (pEtiketDef_t *t : tree->tags) {
            t->tag_id = next++;
            t->kanal_id = csvChannel;
        }
        // Checked from the last id given. With a highest stored id of 63998 and two rows, the
        // second row gets 64000 and the import stops before anything is stored.
        if (next - 1 > MaxTagId)
            return fail(QStringLiteral("the %1 tags do not fit below tag id %2")
                            .arg(tree->tags.size())
                            .arg(MaxTagId));
    }
    // Each accepted tag enters tagIds, so alarms below may watch tags from the file, and a tag id
    // repeated within the file is refused.
    for (pEtiketDef_t *t : tree->tags) {
        // A hand-written file may name the channel only.
        if (t->kanal_id == PlaceholderId && !t->KanalName.isEmpty()
            && channelIds.contains(t->KanalName))
            t->kanal_id = channelIds.value(t->KanalName);
        if (t->tag_id < 0 || t->tag_id > MaxTagId)
            return fail(QStringLiteral("tag \"%1\" has id %2, outside 0 to %3")
                            .arg(t->tagname)
                            .arg(t->tag_id)
                            .arg(MaxTagId));
        if (tagIds.contains(t->tag_id))
            return fail(QStringLiteral("tag id %1 (\"%2\") is already used in the project or the "
                                       "file")
                            .arg(t->tag_id)
                            .arg(t->tagname));
        if (!channelNames.contains(t->kanal_id))
            return fail(QStringLiteral("tag %1 (\"%2\") names channel %3, which is neither in the "
                                       "project nor in the file")
                            .arg(t->tag_id)
                            .arg(t->tagname)
                            .arg(t->kanal_id));
        // The name is rewritten from the id, so a tag giving both a channel id and another
        // channel's name ends up with the name that belongs to the id.
        t->KanalName = channelNames.value(t->kanal_id);
        tagIds.insert(t->tag_id);
    }
    // Alarms come last because they refer to tag ids that the loop above has completed.
    for (const pAlarmItem_t *al : tree->alarms) {
        if (al->alarm_id < 0)
            return fail(QStringLiteral("alarm \"%1\" has no id").arg(al->alarm_name));
        if (alarmIds.contains(al->alarm_id))
            return fail(QStringLiteral("alarm id %1 (\"%2\") is already used in the project or "
                                       "the file")
                            .arg(al->alarm_id)
                            .arg(al->alarm_name));
        if (!tagIds.contains(al->tag_id))
            return fail(QStringLiteral("alarm %1 (\"%2\") watches tag %3, which is neither in the "
                                       "project nor in the file")
                            .arg(al->alarm_id)
                            .arg(al->alarm_name)
                            .arg(al->tag_id));
        alarmIds.insert(al->alarm_id);
    }

    // All or nothing.
    QSqlDatabase sql = db->database();
    // The inserts, the sequence fix and the version increase share this transaction, so a failure
    // at any of them is rolled back with the rest.
    if (!sql.transaction())
        return fail(QStringLiteral("cannot start a transaction: %1").arg(databaseError(*db)));
    bool ok = true;
    QString failed;
    for (pKanalDef_t *c : tree->channels) {
        // After the first failure ok stays false, so the remaining inserts in all three loops are
        // skipped, and failed names the first record that could not be stored.
        if (ok && db->insertChannelWithId(c) < 0) {
            ok = false;
            failed = QStringLiteral("channel %1").arg(c->kanal_id);
        }
    }
    for (pEtiketDef_t *t : tree->tags) {
        if (ok && db->insertTagWithId(t) < 0) {
            ok = false;
            failed = QStringLiteral("tag %1").arg(t->tag_id);
        }
    }
    for (pAlarmItem_t *al : tree->alarms) {
        if (ok && db->insertAlarmWithId(al) < 0) {
            ok = false;
            failed = QStringLiteral("alarm %1").arg(al->alarm_id);
        }
    }
    if (ok) {
        // Sequences move past the ids given, so that later inserts get new ones.
        db->fixTagIdSequence();
        // The version is raised only when every insert succeeded, and a failure here also undoes
        // the inserts.
        ok = db->incrementProjectVersion();
        if (!ok)
            failed = QStringLiteral("the project version");
    }
    if (!ok || !sql.commit()) {
        // The error text is taken before the rollback so that the message describes the step that
        // failed.
        const QString why = databaseError(*db);
        sql.rollback();
        return fail(QStringLiteral("nothing imported: storing %1 failed: %2")
                        .arg(failed.isEmpty() ? QStringLiteral("the changes") : failed, why));
    }
    m_out << "added " << plural(tree->channels.size(), "channel", "channels") << ", "
          << plural(tree->tags.size(), "tag", "tags") << ", "
          << plural(tree->alarms.size(), "alarm", "alarms") << " to project "
          << project.config.projectName << '\n';
    // The archive is rebuilt only after the commit. If that fails, only a warning is printed and
    // the import still returns Ok.
    refreshArchive(project.dir);
    return Ok;
}

namespace {

// Text columns whose NULL the loaders replace by the record's default (a
// tag name "Tag", device address "1" ...). The export writes them as the
// absent values they are, so that an import gives back NULL again.
void markAbsentTexts(ProjectDatabase &db, StoredDefinitions &stored)
{
    QSqlDatabase sql = db.database();
    // Returns the ids of the rows whose column is NULL. A failed query is logged and gives an
    // empty set, so that column's texts keep their loaded defaults.
    auto nullIds = [&sql](const char *table, const char *idColumn, const char *column) {
        QSet<int> ids;
        QSqlQuery q(sql);
        q.setForwardOnly(true);
        if (q.exec(QStringLiteral("SELECT %1 FROM %2 WHERE %3 IS NULL")
                       .arg(QLatin1String(idColumn), QLatin1String(table), QLatin1String(column)))) {
            while (q.next())
                ids.insert(q.value(0).toInt());
        } else {
            ProjectDatabase::logQueryError(q);
        }
        return ids;
    };
    // Each entry pairs a column with the member it fills through a pointer to member, so one loop
    // handles every column with one query per column.
    const struct {
        const char *column;
        QString pEtiketDef_t::*field;
    } tagTexts[] = {{"tagname", &pEtiketDef_t::tagname},
        {"deviceaddress", &pEtiketDef_t::deviceaddress},
        {"variableaddress", &pEtiketDef_t::variableaddress}};
    for (const auto &c : tagTexts) {
        const QSet<int> ids = nullIds("tags", "tag_id", c.column);
        for (pEtiketDef_t *t : stored.tags.items) {
            if (t && ids.contains(t->tag_id))
                (t->*c.field) = QString();
        }
    }
    const struct {
        const char *column;
        QString pKanalDef_t::*field;
    } channelTexts[] = {{"kanal_name", &pKanalDef_t::kanal_name},
        {"serverip", &pKanalDef_t::serverip}, {"filterip", &pKanalDef_t::filterip},
        {"station", &pKanalDef_t::station}};
    // Channels are handled the same way, for four text columns keyed by kanal_id.
    for (const auto &c : channelTexts) {
        const QSet<int> ids = nullIds("channels", "kanal_id", c.column);
        for (pKanalDef_t *ch : stored.channels.items) {
            if (ch && ids.contains(ch->kanal_id))
                (ch->*c.field) = QString();
        }
    }
}

} // namespace

// Checks and marks the stored records, then moves them into tree. Each moved slot is left as
// nullptr, so the stored lists delete only what they keep, such as the placeholders. On an early
// return the tree keeps the channels moved so far.
bool exportDefinitions(ProjectDatabase &db, FileDataTree *tree, QString *error)
{
    StoredDefinitions stored(db);
    if (!stored.complete(db)) {
        *error = QStringLiteral("cannot read the project's definitions: %1").arg(databaseError(db));
        return false;
    }
    markAbsentTexts(db, stored);

    // The tree takes the records; the placeholders every project has stay out.
    QHash<int, QString> channelNames;
    for (pKanalDef_t *&c : stored.channels.items) {
        // The name is recorded before the placeholder is skipped, so tags of the placeholder
        // channel still get its name.
        channelNames.insert(c->kanal_id, c->kanal_name);
        if (c->kanal_id == PlaceholderId)
            continue;
        // Readers drop a channel of that name as their own placeholder.
        if (c->kanal_name == QLatin1String("None")) {
            *error = QStringLiteral("channel %1 is named \"None\", which definition files "
                                    "reserve; rename it before the export")
                         .arg(c->kanal_id);
            return false;
        }
        // std::exchange leaves nullptr behind, so OwnedList's destructor does not delete a record
        // the tree now holds.
        tree->channels.append(std::exchange(c, nullptr));
    }
    for (pEtiketDef_t *&t : stored.tags.items) {
        if (t->tag_id == PlaceholderId)
            continue;
        // A tag whose channel id is not among the loaded channels gets an empty channel name from
        // value().
        t->KanalName = channelNames.value(t->kanal_id);
        tree->tags.append(std::exchange(t, nullptr));
    }
    // Every alarm moves; none is filtered out.
    for (pAlarmItem_t *&al : stored.alarms.items)
        tree->alarms.append(std::exchange(al, nullptr));
    return true;
}

// Accepts no options, so any "--" word other than a lone "--" is an error. Writes all
// non-placeholder definitions to the named file in the format TgchFileProcessor::writeToFile
// produces.
int ProjectTool::exportFile(const QStringList &words)
{
    Arguments a;
    QString error;
    if (!a.parse(words, {}, {}, &error))
        return fail(error, Usage);
    if (a.positional().size() != 2)
        return fail(QStringLiteral("export needs a directory and a file"), Usage);
    const QString file = a.positional().at(1);

    Project project;
    if (!Project::open(a.positional().first(), &project, &error))
        return fail(error);
    std::unique_ptr<ProjectDatabase> db(project.connect(&error));
    if (!db)
        return fail(error);
    FileDataTree tree;
    if (!exportDefinitions(*db, &tree, &error))
        return fail(error);

    if (!TgchFileProcessor::writeToFile(&tree, file))
        return fail(QStringLiteral("cannot write %1 (a directory that does not exist, no "
                                   "permission, or a text XML cannot carry)")
                        .arg(file));
    m_out << "wrote " << plural(tree.channels.size(), "channel", "channels") << ", "
          << plural(tree.tags.size(), "tag", "tags") << ", "
          << plural(tree.alarms.size(), "alarm", "alarms") << " to " << file << '\n';
    return Ok;
}
