#pragma once

// All screen pages of a project by page file name, and the questions asked
// across pages: blocks by uid, pages by id, components in use, new uids.
//
// Not thread-safe: owned and used by one thread (loadFolder parses the
// files on a pool of its own and returns when all are in).

#include "projectfiles/scafiledata.h"

#include <QHash>
#include <QSet>
#include <QStringList>

class ProjectDataTree {
public:
    ProjectDataTree() = default;
    ~ProjectDataTree();
    ProjectDataTree(const ProjectDataTree &) = delete;
    ProjectDataTree &operator=(const ProjectDataTree &) = delete;

    // Reads every "*.sca" file of the folder (several at a time) and adds
    // the pages that parse, replacing pages of the same file name. Each file
    // that cannot be read or parsed adds "name: reason" to errors. False
    // when any file failed or the folder cannot be listed.
    bool loadFolder(const QString &folder, QStringList *errors = nullptr);
    // Takes the page, replacing (and freeing) one of the same file name.
    void insert(const QString &fileName, ScaFileData *page);

    int count() const { return m_pages.size(); }
    // Sorted.
    QStringList fileNames() const;
    bool containsFileName(const QString &fileName) const;
    // Every block of every page, pages in file name order.
    QList<BlockLoadData_t> getAllBlocks() const;
    // The first block with that uid (pages in file name order), or null.
    ScadaObjectLoadData_t *getBlock(int uid) const;
    QString getFileNameContainingBlock(int uid) const;
    QString getFileNameWithPageId(int pageId) const;
    ScaFileData *getFiledataWithName(const QString &fileName) const;
    ScaFileData *getFiledataWithPageId(int pageId) const;
    // The component uids of every block of every page.
    QSet<QString> getProjectComponents() const;
    // A positive block uid no page uses; -1 only when none is left.
    int requestUniqueId() const;
    // Frees every page.
    void selfDestruct();

private:
    QHash<QString, ScaFileData *> m_pages;
};
