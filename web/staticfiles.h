#pragma once

// The browser screens' files (HTML, CSS, JavaScript, icons) from a folder
// of the resources or of the disk, read once: a request names one of them
// or gets 404, so that nothing outside the folder and no listing of it can
// be asked for. Answers carry an ETag and are revalidated by the browser.

#include "web/webrequest.h"

#include <QHash>

class StaticFiles {
public:
    // Every file under root (":/webui" or a directory); "/" is index.html.
    explicit StaticFiles(const QString &folder);

    WebReply serve(const WebRequest &request) const;
    int fileCount() const { return m_files.size(); }

    static QByteArray contentType(const QString &fileName);

private:
    struct File {
        QByteArray body;
        QByteArray type;
        QByteArray etag;
    };
    QHash<QString, File> m_files; // by path below root, with its leading "/"
};
