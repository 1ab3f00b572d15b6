/*
 * Holds the parsed pages of a project folder keyed by file name, and owns them. insert deletes a
 * page it replaces, and selfDestruct, which the destructor also runs, deletes all of them. Lookups
 * walk fileNames() in sorted order, so when two pages share a block uid or a page id, the file
 * whose name sorts first wins. loadFolder parses the files on a thread pool and inserts the
 * results on the calling thread.
 */
#include "projectfiles/projectdatatree.h"

#include "projectfiles/scafileprocessor.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>
#include <QThreadPool>

#include <climits>
#include <vector>

ProjectDataTree::~ProjectDataTree()
{
    selfDestruct();
}

// Takes the readable *.sca files, hidden ones included, in name order. A file that fails to load
// is reported and skipped without stopping the others. Pages already in the tree stay, and pages
// with the same file name are replaced.
bool ProjectDataTree::loadFolder(const QString &folder, QStringList *errors)
{
    const QDir dir(folder);
    if (!dir.exists()) {
        if (errors)
            errors->append(QStringLiteral("%1: no such folder").arg(folder));
        return false;
    }
    const QStringList names = dir.entryList(
        {QStringLiteral("*.sca")}, QDir::Files | QDir::Readable | QDir::Hidden, QDir::Name);

    struct Slot {
        ScaFileData *page = nullptr;
        QString error;
    };
    // The vector is sized before any task starts and never reallocates, so each task's slot
    // pointer stays valid.
    std::vector<Slot> results(size_t(names.size()));
    {
        // Files are parsed side by side; each task writes only its own slot.
        QThreadPool pool;
        // The pool lives in its own scope, so waitForDone and its destruction finish every task
        // before the slots are read.
        pool.setMaxThreadCount(qMax(1, QThread::idealThreadCount()));
        for (int i = 0; i < names.size(); ++i) {
            Slot *slot = &results[size_t(i)];
            const QString path = dir.filePath(names.at(i));
            pool.start([slot, path]() { slot->page = ScaFileProcessor::loadFile(path, &slot->error); });
        }
        pool.waitForDone();
    }
    bool ok = true;
    for (int i = 0; i < names.size(); ++i) {
        Slot &slot = results[size_t(i)];
        if (slot.page) {
            insert(names.at(i), slot.page);
        } else {
            ok = false;
            if (errors)
                errors->append(names.at(i) + QStringLiteral(": ") + slot.error);
        }
    }
    return ok;
}

// Inserting the same pointer again keeps it. A different page under the same name deletes the old
// one, so pointers to it held elsewhere become dangling.
void ProjectDataTree::insert(const QString &fileName, ScaFileData *page)
{
    ScaFileData *old = m_pages.value(fileName);
    if (old != page)
        delete old;
    m_pages.insert(fileName, page);
}

QStringList ProjectDataTree::fileNames() const
{
    QStringList names = m_pages.keys();
    names.sort();
    return names;
}

bool ProjectDataTree::containsFileName(const QString &fileName) const
{
    return m_pages.contains(fileName);
}

// Blocks come out file by file in name order, each page's blocks in page order, and each carries
// its page and file name.
QList<BlockLoadData_t> ProjectDataTree::getAllBlocks() const
{
    QList<BlockLoadData_t> all;
    for (const QString &name : fileNames()) {
        const ScaFileData *page = m_pages.value(name);
        for (const ScadaObjectLoadData_t &b : page->blocks) {
            BlockLoadData_t d;
            d.id = b.uid;
            d.name = b.envelope.name;
            d.type = b.type;
            d.componentUid = b.componentUid;
            d.pageFunction = b.pageFunction;
            d.pageName = page->pageName;
            d.fileName = name;
            all.append(d);
        }
    }
    return all;
}

// The pointer refers into a page owned by the tree and is invalidated when that page is replaced
// or selfDestruct runs.
ScadaObjectLoadData_t *ProjectDataTree::getBlock(int uid) const
{
    for (const QString &name : fileNames()) {
        if (ScadaObjectLoadData_t *b = m_pages.value(name)->getBlock(uid))
            return b;
    }
    return nullptr;
}

QString ProjectDataTree::getFileNameContainingBlock(int uid) const
{
    for (const QString &name : fileNames()) {
        if (m_pages.value(name)->getBlock(uid))
            return name;
    }
    return QString();
}

QString ProjectDataTree::getFileNameWithPageId(int pageId) const
{
    for (const QString &name : fileNames()) {
        if (m_pages.value(name)->pageId == pageId)
            return name;
    }
    return QString();
}

ScaFileData *ProjectDataTree::getFiledataWithName(const QString &fileName) const
{
    return m_pages.value(fileName);
}

// When no page has the id, the lookup uses the empty name and normally yields null.
ScaFileData *ProjectDataTree::getFiledataWithPageId(int pageId) const
{
    return m_pages.value(getFileNameWithPageId(pageId));
}

QSet<QString> ProjectDataTree::getProjectComponents() const
{
    QSet<QString> uids;
    for (const ScaFileData *page : m_pages)
        uids.unite(page->componentsInUse());
    return uids;
}

int ProjectDataTree::requestUniqueId() const
{
    QSet<int> used;
    for (const ScaFileData *page : m_pages) {
        for (const ScadaObjectLoadData_t &b : page->blocks)
            used.insert(b.uid);
    }
    // A random uid keeps blocks made on two machines apart. A page would
    // need billions of blocks for these draws to miss; then the smallest
    // free uid is taken.
    QRandomGenerator *random = QRandomGenerator::global();
    for (int attempt = 0; attempt < 64; ++attempt) {
        // bounded excludes its upper bound, so uids lie in 1 to INT_MAX - 1. The uid is not
        // reserved: once the draws fail, the scan below returns the same smallest free uid on each
        // call until a block takes it.
        const int uid = int(random->bounded(1u, uint(INT_MAX)));
        if (!used.contains(uid))
            return uid;
    }
    for (int uid = 1; uid < INT_MAX; ++uid) {
        if (!used.contains(uid))
            return uid;
    }
    return -1;
}

void ProjectDataTree::selfDestruct()
{
    // Clearing after deletion leaves no dangling pointers in the map, so calling this twice is
    // harmless.
    qDeleteAll(m_pages);
    m_pages.clear();
}
