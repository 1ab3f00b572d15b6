#pragma once

// The project archive "project.zip" that the server holds in memory and
// sends to every client that asks for the project: the screen pages, the
// components and the channel/tag definition file of the project directory.
// Written with libzip; replaced atomically, so a server that reads it at
// start or reload sees the old archive or the new one, never half of one.

#include <QByteArray>
#include <QString>
#include <QVector>

class ProjectArchive {
public:
    static const QString fileName; // "project.zip"

    struct Entry {
        QString name; // path inside the archive, "/" separated
        QByteArray data;
        qint64 modified = 0; // seconds since 1970 UTC
    };

    // The zip bytes of the entries (deflated), in the order given. False
    // with a reason when an entry name is empty or repeated, or libzip fails.
    static bool build(const QVector<Entry> &entries, QByteArray *zip, QString *error);
    // The entries of zip bytes, in archive order; false when the bytes are
    // not a consistent zip archive.
    static bool read(const QByteArray &zip, QVector<Entry> *entries, QString *error);
    // Writes the bytes to a temporary file beside path and renames it over
    // path.
    static bool write(const QString &path, const QByteArray &zip, QString *error);
};
