// zd-project pages and pack: the screen pages of a project and the project
// archive that clients download.

#include "tools/zd-project/projecttool.h"

#include "db/projectdatabase.h"
#include "projectfiles/projectarchive.h"
#include "projectfiles/projectdatatree.h"
#include "projectfiles/scadacomponentdata.h"
#include "projectfiles/scafileprocessor.h"
#include "projectfiles/tgchfileprocessor.h"
#include "tools/zd-project/arguments.h"
#include "tools/zd-project/definitionexport.h"
#include "tools/zd-project/project.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <algorithm>
#include <memory>

namespace {

// Folder names under the project directory. They also become the first element of archive entry
// names and the prefix of error messages.
const QString PagesFolder = QStringLiteral("pages");
const QString ComponentsFolder = QStringLiteral("components");

// Sorted by name and including hidden files, so listings and archive order do not vary between
// runs. A folder that does not exist gives an empty list.
QStringList filesOf(const QString &folder, const QString &pattern)
{
    return QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden, QDir::Name);
}

// The component files of the project by uid; files that do not parse
// are listed in broken.
QHash<QString, QString> componentFiles(const QString &folder, QStringList *broken)
{
    QHash<QString, QString> byUid;
    for (const QString &name : filesOf(folder, QStringLiteral("*.comx"))) {
        QFile f(QDir(folder).filePath(name));
        std::unique_ptr<ScadaComponentData> c(
            f.open(QIODevice::ReadOnly) ? ScadaComponentData::fromXml(f.readAll(), false) : nullptr);
        if (!c) {
            broken->append(name);
            continue;
        }
        // When two files share a uid, the first in name order keeps it, and the other is neither
        // mapped nor listed as broken.
        if (!byUid.contains(c->uid()))
            byUid.insert(c->uid(), name);
    }
    return byUid;
}

// Turns a set into an ascending list so that reports do not depend on hash order.
template<typename T> QList<T> sorted(const QSet<T> &set)
{
    QList<T> list = set.values();
    std::sort(list.begin(), list.end());
    return list;
}

QJsonArray jsonInts(const QList<int> &values)
{
    QJsonArray a;
    for (int v : values)
        a.append(v);
    return a;
}

// joined({3, 7, 12}) gives "3 7 12", and an empty list gives an empty string.
QString joined(const QList<int> &values)
{
    QStringList parts;
    for (int v : values)
        parts.append(QString::number(v));
    return parts.join(QLatin1Char(' '));
}

// The name of the definition file inside the archive: the project's tag
// file name when it names a plain file, else PROJECT.tcf.
QString definitionFileName(const Project &project)
{
    // The check is case-sensitive: a name failing isSafeFileName, or ending otherwise, such as
    // "plant.xml" or "plant.TCF", gives the project name plus ".tcf".
    const QString name = project.config.tagFileName;
    if (ScaFileProcessor::isSafeFileName(name) && name.endsWith(QLatin1String(".tcf")))
        return name;
    return project.config.projectName + QStringLiteral(".tcf");
}

} // namespace

// Reports each page with its size, item counts, tags and components, as text or, with --json, as
// one JSON document. It compares the tags and components the pages use against the project's tags
// and component files. Problems go to m_err after the report, and any problem makes the result
// Failed.
int ProjectTool::pages(const QStringList &words)
{
    Arguments a;
    QString error;
    if (!a.parse(words, {}, {"json"}, &error))
        return fail(error, Usage);
    if (a.positional().size() != 1)
        return fail(QStringLiteral("pages needs exactly one directory"), Usage);
    const bool json = a.flag(QStringLiteral("json"));

    Project project;
    if (!Project::open(a.positional().first(), &project, &error))
        return fail(error);
    const QString pagesDir = project.dir + QLatin1Char('/') + PagesFolder;
    ProjectDataTree tree;
    QStringList pageErrors;
    // A project without a pages folder is reported with zero pages rather than as an error.
    if (QFileInfo(pagesDir).isDir())
        tree.loadFolder(pagesDir, &pageErrors);

    std::unique_ptr<ProjectDatabase> db(project.connect(&error));
    if (!db)
        return fail(error);
    QSet<int> projectTags;
    {
        // The list is freed at once and only the id set is kept. The row count below keeps a
        // failed load from passing as an empty project.
        const QList<pEtiketDef_t *> tags = db->tagList(-1);
        for (const pEtiketDef_t *t : tags)
            projectTags.insert(t->tag_id);
        qDeleteAll(tags);
        const QVariant stored = db->queryCustomCommand(QStringLiteral("SELECT count(*) FROM tags"));
        if (!stored.isValid() || stored.toInt() != projectTags.size())
            return fail(QStringLiteral("cannot read the project's tags: %1").arg(databaseError(*db)));
    }
    QStringList brokenComponents;
    const QHash<QString, QString> components
        = componentFiles(project.dir + QLatin1Char('/') + ComponentsFolder, &brokenComponents);

    QJsonArray pageArray;
    QSet<int> allMissingTags;
    QSet<QString> allMissingComponents;
    // The order of fileNames decides the order of pages in both outputs.
    for (const QString &name : tree.fileNames()) {
        const ScaFileData *page = tree.getFiledataWithName(name);
        const PageItemCounts counts = page->itemCounts();
        const QList<int> tags = sorted(page->tagIdsInUse());
        QList<int> missingTags;
        for (int id : tags) {
            if (!projectTags.contains(id))
                missingTags.append(id);
        }
        const QList<QString> uses = sorted(page->componentsInUse());
        QStringList missingComponents;
        for (const QString &uid : uses) {
            if (!components.contains(uid))
                missingComponents.append(uid);
        }
        // Per-page misses are merged into sets, so a tag missing from three pages appears once in
        // the summary.
        allMissingTags.unite(QSet<int>(missingTags.begin(), missingTags.end()));
        allMissingComponents.unite(QSet<QString>(missingComponents.begin(), missingComponents.end()));
        const qint64 bytes = QFileInfo(pagesDir + QLatin1Char('/') + name).size();

        if (json) {
            QJsonObject items {{"blocks", counts.blocks}, {"texts", counts.texts},
                {"schedules", counts.schedules}, {"charts", counts.charts},
                {"dbqTexts", counts.dbqTexts}, {"tables", counts.tables}, {"gauges", counts.gauges},
                {"images", counts.images}, {"webFrames", counts.webFrames},
                {"unknown", counts.unknown}, {"total", counts.total()}};
            pageArray.append(QJsonObject {{"file", name}, {"name", page->pageName},
                {"id", page->pageId}, {"width", page->pageWidth}, {"height", page->pageHeight},
                {"bytes", bytes}, {"items", items},
                {"components", QJsonArray::fromStringList(uses)}, {"tags", jsonInts(tags)},
                {"missingTags", jsonInts(missingTags)},
                {"missingComponents", QJsonArray::fromStringList(missingComponents)}});
            // In JSON mode the text lines are skipped, and the whole document is written after the
            // loop.
            continue;
        }
        m_out << name << ": page " << page->pageId << " \"" << page->pageName << "\", "
              << page->pageWidth << 'x' << page->pageHeight << ", " << bytes << " bytes\n";
        m_out << "  items: " << counts.total() << " (blocks " << counts.blocks << ", texts "
              << counts.texts << ", schedules " << counts.schedules << ", charts " << counts.charts
              << ", dbq texts " << counts.dbqTexts << ", tables " << counts.tables << ", gauges "
              << counts.gauges << ", images " << counts.images << ", web frames "
              << counts.webFrames;
        // The count of unknown types is printed only when it is nonzero.
        if (counts.unknown)
            m_out << ", of unknown types " << counts.unknown;
        m_out << ")\n";
        m_out << "  components: " << (uses.isEmpty() ? QStringLiteral("none") : uses.join(' '))
              << '\n';
        m_out << "  tags: " << (tags.isEmpty() ? QStringLiteral("none") : joined(tags)) << '\n';
        if (!missingTags.isEmpty())
            m_out << "  missing tags: " << joined(missingTags) << '\n';
        if (!missingComponents.isEmpty())
            m_out << "  missing components: " << missingComponents.join(' ') << '\n';
    }

    if (json) {
        QJsonArray errors;
        for (const QString &e : pageErrors)
            errors.append(e);
        for (const QString &c : brokenComponents)
            errors.append(QString(ComponentsFolder + QLatin1Char('/') + c + QStringLiteral(": does not parse")));
        const QJsonObject doc {{"project", project.config.projectName}, {"pages", pageArray},
            {"missingTags", jsonInts(sorted(allMissingTags))},
            {"missingComponents", QJsonArray::fromStringList(sorted(allMissingComponents))},
            {"errors", errors}};
        m_out << QJsonDocument(doc).toJson(QJsonDocument::Indented);
    } else {
        m_out << tree.count() << (tree.count() == 1 ? " page" : " pages") << " in "
              << QDir::toNativeSeparators(pagesDir) << '\n';
    }
    // m_out is flushed before anything goes to m_err, so on a shared terminal the report comes
    // first and the problems follow.
    m_out.flush();
    for (const QString &e : pageErrors)
        m_err << "zd-project: " << PagesFolder << '/' << e << '\n';
    for (const QString &c : brokenComponents)
        m_err << "zd-project: " << ComponentsFolder << '/' << c << ": does not parse\n";
    if (!allMissingTags.isEmpty())
        m_err << "zd-project: the pages use tags the project does not have: "
              << joined(sorted(allMissingTags)) << '\n';
    if (!allMissingComponents.isEmpty())
        m_err << "zd-project: the pages use components the project does not have: "
              << sorted(allMissingComponents).join(' ') << '\n';
    m_err.flush();
    // Load errors, broken components and missing references each make the command return Failed,
    // even though the report was printed.
    const bool clean = pageErrors.isEmpty() && brokenComponents.isEmpty()
        && allMissingTags.isEmpty() && allMissingComponents.isEmpty();
    return clean ? Ok : Failed;
}

// Builds the archive for one project directory and prints the summary that writeArchive produces.
int ProjectTool::pack(const QStringList &words)
{
    Arguments a;
    QString error;
    if (!a.parse(words, {}, {}, &error))
        return fail(error, Usage);
    if (a.positional().size() != 1)
        return fail(QStringLiteral("pack needs exactly one directory"), Usage);
    Project project;
    if (!Project::open(a.positional().first(), &project, &error))
        return fail(error);
    QString summary;
    if (!writeArchive(project, &summary, &error))
        return fail(error);
    m_out << summary;
    return Ok;
}

// Rebuilds the archive after a change. A failure is reported on m_err together with the pack
// command to run, and it does not change the caller's result.
void ProjectTool::refreshArchive(const QString &dir)
{
    Project project;
    QString error, summary;
    if (Project::open(dir, &project, &error) && writeArchive(project, &summary, &error)) {
        m_out << summary;
        return;
    }
    m_err << "zd-project: " << ProjectArchive::fileName << " not written: " << error
          << "; run \"zd-project pack " << QDir::toNativeSeparators(dir)
          << "\" once that is mended\n";
}

// Collects the exported definitions, every *.comx component and every *.sca page as archive
// entries, and checks that each one parses. Only then does it build and write the archive, so any
// earlier failure leaves the existing archive untouched. The definitions entry is added first,
// which the summary's entries.first() relies on.
bool ProjectTool::writeArchive(const Project &project, QString *summary, QString *error)
{
    // Everything is read and checked before the archive is replaced.
    QVector<ProjectArchive::Entry> entries;
    // Reads one file whole into an entry named after the folder's last path element, a slash and
    // the file name, such as "pages/main.sca", stamped with the file's modification time in
    // seconds.
    auto addFile = [&entries](const QString &folder, const QString &name, QString *why) {
        QFile f(folder + QLatin1Char('/') + name);
        if (!f.open(QIODevice::ReadOnly)) {
            *why = QStringLiteral("cannot read %1: %2").arg(f.fileName(), f.errorString());
            return false;
        }
        ProjectArchive::Entry e;
        e.name = QFileInfo(folder).fileName() + QLatin1Char('/') + name;
        e.data = f.readAll();
        e.modified = QFileInfo(f).lastModified().toSecsSinceEpoch();
        entries.append(e);
        return true;
    };

    // The database is needed only for the definitions, which are exported fresh on every build.
    std::unique_ptr<ProjectDatabase> db(project.connect(error));
    if (!db)
        return false;
    {
        // The scope frees the tree once its XML bytes are in the entry.
        FileDataTree tree;
        ProjectArchive::Entry definitions;
        if (!exportDefinitions(*db, &tree, error))
            return false;
        if (!TgchFileProcessor::toXml(&tree, &definitions.data)) {
            *error = QStringLiteral("a text of the project's definitions holds characters XML "
                                    "cannot carry");
            return false;
        }
        definitions.name = definitionFileName(project);
        // The definitions have no file on disk, so the entry is stamped with the current time.
        definitions.modified = QDateTime::currentSecsSinceEpoch();
        entries.append(definitions);
    }

    const QString componentsDir = project.dir + QLatin1Char('/') + ComponentsFolder;
    const QStringList componentNames = filesOf(componentsDir, QStringLiteral("*.comx"));
    for (const QString &name : componentNames) {
        if (!addFile(componentsDir, name, error))
            return false;
        // The bytes just added are parsed only as a check, and the parsed component is discarded
        // at once.
        if (!std::unique_ptr<ScadaComponentData>(
                ScadaComponentData::fromXml(entries.last().data, false))) {
            *error = QStringLiteral("%1/%2 does not parse; nothing written")
                         .arg(ComponentsFolder, name);
            return false;
        }
    }

    const QString pagesDir = project.dir + QLatin1Char('/') + PagesFolder;
    const QStringList pageNames = filesOf(pagesDir, QStringLiteral("*.sca"));
    for (const QString &name : pageNames) {
        if (!addFile(pagesDir, name, error))
            return false;
        QString why;
        // Pages are checked the same way, and the loader's reason is kept for the message.
        const std::unique_ptr<ScaFileData> page(
            ScaFileProcessor::loadFileData(entries.last().data, name, &why));
        if (!page) {
            *error = QStringLiteral("%1/%2 does not parse: %3; nothing written")
                         .arg(PagesFolder, name, why);
            return false;
        }
    }

    QByteArray zip;
    QString why;
    // build works in memory, so the write below is the only step that touches the project
    // directory.
    if (!ProjectArchive::build(entries, &zip, &why)) {
        *error = QStringLiteral("cannot build the archive: %1").arg(why);
        return false;
    }
    const QString path = project.dir + QLatin1Char('/') + ProjectArchive::fileName;
    if (!ProjectArchive::write(path, zip, &why)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, why);
        return false;
    }
    // Counts come from the folder listings, which match the entries because every listed file was
    // either added or caused a return.
    QTextStream(summary) << "wrote " << QDir::toNativeSeparators(path) << " (" << zip.size()
                         << " bytes): " << pageNames.size()
                         << (pageNames.size() == 1 ? " page, " : " pages, ")
                         << componentNames.size()
                         << (componentNames.size() == 1 ? " component, " : " components, ")
                         << "definitions " << entries.first().name << '\n';
    return true;
}
