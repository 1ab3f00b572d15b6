#pragma once

// Which file a file request names, and whether it may be read: the one
// resolver of the server for the client service's requests and the server
// core's readRequestedFile. Names are relative to the project folder, the
// web folder or (by component id, or as a path) the project's component
// folder; both separators are accepted. The real path is resolved (symbolic
// links followed) and must lie inside its folder: "../", absolute paths
// outside it, links out of the folder and unknown component ids get no
// file. Main thread.

#include <QString>

#include <functional>

class RequestedFiles {
public:
    // Kinds of a resolved name, as FileTransferMessage responseType.
    enum Kind : int { ProjectFolderFile = 3, ComponentFile = 4, WebFile = 5 };

    struct Resolved {
        QString path; // canonical; empty when refused
        int kind = ProjectFolderFile;
        QString fileName; // the file part of the name, what the client is told
        QString refusal; // why, for the console, when path is empty
    };

    void setProjectDir(const QString &dir) { m_projectDir = dir; }
    QString projectDir() const { return m_projectDir; }
    // Empty: the folder "wwww" in the home folder.
    void setWebDir(const QString &dir) { m_webDir = dir; }
    QString webDir() const;
    // Components are served only from here (default: project folder + "/components").
    void setComponentDir(const QString &dir) { m_componentDir = dir; }
    QString componentDir() const;
    // The file of a component id; empty when the id is unknown.
    void setComponentLookup(const std::function<QString(const QString &uid)> &lookup)
    {
        m_componentLookup = lookup;
    }

    // name as the client sent it: "req_comx_file_" + a component id,
    // "req_www_file_" + a web file name, or a project folder file name.
    Resolved resolve(const QString &name) const;
    // A name of a kind: for ComponentFile a path (absolute, or relative to
    // the component folder), for WebFile a name in the web folder, for any
    // other kind a name in the project folder.
    Resolved resolvePath(const QString &name, int kind) const;

    // path inside dir once both are resolved; false when either is missing.
    static bool isInside(const QString &path, const QString &dir);

private:
    Resolved resolveBelow(const QString &relative, const QString &dir, int kind) const;
    Resolved resolveComponent(const QString &path, const QString &what) const;

    QString m_projectDir;
    QString m_webDir;
    QString m_componentDir;
    std::function<QString(const QString &)> m_componentLookup;
};
