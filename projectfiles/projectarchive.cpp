/*
 * Builds, reads and stores the zip bytes of the project archive with libzip, entirely in memory.
 * build writes the entries into a growable buffer source that it keeps alive past zip_close, then
 * sourceBytes copies the finished archive out of it. read opens a read-only archive directly over
 * the given bytes and copies out every entry. write stores the bytes through QSaveFile. build and
 * read accept a null error pointer by writing into a local dummy, and write checks for null
 * itself.
 */
#include "projectfiles/projectarchive.h"

#include <QSaveFile>
#include <QSet>

#include <zip.h>

#include <climits>
#include <memory>

const QString ProjectArchive::fileName = QStringLiteral("project.zip");

namespace {

QString zipErrorText(zip_error_t *error)
{
    return QString::fromLocal8Bit(zip_error_strerror(error));
}

struct SourceDeleter {
    void operator()(zip_source_t *s) const { zip_source_free(s); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceDeleter>;

// Reads the whole of a buffer source after the archive was written into it.
bool sourceBytes(zip_source_t *source, QByteArray *out, QString *error)
{
    // Finds the size by seeking to the end, then seeks back and reads everything. The size must
    // stay below INT_MAX for QByteArray: a 1200-byte archive is resized to 1200, and the read must
    // return exactly 1200. The source is closed on every path after a successful open.
    if (zip_source_open(source) < 0) {
        *error = zipErrorText(zip_source_error(source));
        return false;
    }
    bool ok = zip_source_seek(source, 0, SEEK_END) == 0;
    const zip_int64_t size = ok ? zip_source_tell(source) : -1;
    ok = ok && size >= 0 && size < INT_MAX && zip_source_seek(source, 0, SEEK_SET) == 0;
    if (ok) {
        out->resize(int(size));
        ok = zip_source_read(source, out->data(), zip_uint64_t(size)) == size;
    }
    if (!ok)
        *error = zipErrorText(zip_source_error(source));
    zip_source_close(source);
    return ok;
}

} // namespace

bool ProjectArchive::build(const QVector<Entry> &entries, QByteArray *zip, QString *error)
{
    QString dummy;
    QString &why = error ? *error : dummy;
    // All names are checked before any libzip work. The comparison is exact, so a second "a.sca"
    // fails while "A.sca" does not.
    if (entries.isEmpty()) {
        why = QStringLiteral("an archive needs at least one file");
        return false;
    }
    QSet<QString> names;
    for (const Entry &e : entries) {
        if (e.name.isEmpty() || names.contains(e.name)) {
            why = QStringLiteral("archive entry name \"%1\" is empty or repeated").arg(e.name);
            return false;
        }
        names.insert(e.name);
    }

    zip_error_t ze;
    zip_error_init(&ze);
    // The buffer source starts empty and grows as the archive is written. libzip sources are
    // reference counted: until zip_open_from_source succeeds, SourcePtr alone frees the source on
    // an early return.
    SourcePtr buffer(zip_source_buffer_create(nullptr, 0, 0, &ze));
    if (!buffer) {
        why = zipErrorText(&ze);
        zip_error_fini(&ze);
        return false;
    }
    zip_t *archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &ze);
    if (!archive) {
        why = zipErrorText(&ze);
        zip_error_fini(&ze);
        return false;
    }
    zip_error_fini(&ze);
    // The archive releases the source on close; the bytes are read after that.
    zip_source_keep(buffer.get());

    bool ok = true;
    for (const Entry &e : entries) {
        // The entry's bytes stay alive in "entries" until zip_close.
        zip_source_t *data = zip_source_buffer(archive, e.data.constData(), zip_uint64_t(e.data.size()), 0);
        const QByteArray name = e.name.toUtf8();
        const zip_int64_t index
            = data ? zip_file_add(archive, name.constData(), data, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            if (data)
                zip_source_free(data);
            ok = false;
        } else {
            // Each entry is deflated at level 9 and gets its modification time. The first entry
            // that fails stops the loop.
            ok = zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 9) == 0
                && zip_file_set_mtime(archive, zip_uint64_t(index), time_t(e.modified), 0) == 0;
        }
        if (!ok) {
            why = QStringLiteral("cannot add %1: %2").arg(e.name, zipErrorText(zip_get_error(archive)));
            break;
        }
    }
    if (!ok) {
        // Discarding drops everything written so far. The buffer is still owned by SourcePtr and
        // is freed on return.
        zip_discard(archive);
        return false;
    }
    // zip_close writes the central directory into the buffer. If it fails, the archive is still
    // open and must be discarded.
    if (zip_close(archive) < 0) {
        why = zipErrorText(zip_get_error(archive));
        zip_discard(archive);
        return false;
    }
    return sourceBytes(buffer.get(), zip, &why);
}

bool ProjectArchive::read(const QByteArray &zip, QVector<Entry> *entries, QString *error)
{
    QString dummy;
    QString &why = error ? *error : dummy;
    entries->clear();
    zip_error_t ze;
    zip_error_init(&ze);
    // The buffer refers to zip's bytes without copying them (freep 0), which is valid because zip
    // outlives the archive within this call. If opening fails, the source was not taken and is
    // freed here.
    zip_source_t *source = zip_source_buffer_create(zip.constData(), zip_uint64_t(zip.size()), 0, &ze);
    zip_t *archive = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &ze) : nullptr;
    if (!archive) {
        why = zipErrorText(&ze);
        zip_error_fini(&ze);
        if (source)
            zip_source_free(source);
        return false;
    }
    zip_error_fini(&ze);
    bool ok = true;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; ok && i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // st.size is the uncompressed size; entries of INT_MAX bytes or more are refused because
        // QByteArray sizes are int. The loop stops at the first failing entry, and entries read
        // before it stay in *entries.
        ok = zip_stat_index(archive, zip_uint64_t(i), 0, &st) == 0 && st.size < zip_uint64_t(INT_MAX);
        zip_file_t *file = ok ? zip_fopen_index(archive, zip_uint64_t(i), 0) : nullptr;
        ok = ok && file;
        Entry e;
        if (ok) {
            e.name = QString::fromUtf8(st.name);
            // Without a stored mtime, modified is 0.
            e.modified = (st.valid & ZIP_STAT_MTIME) ? qint64(st.mtime) : 0;
            e.data.resize(int(st.size));
            ok = zip_fread(file, e.data.data(), st.size) == zip_int64_t(st.size);
        }
        if (file)
            zip_fclose(file);
        if (ok)
            entries->append(e);
        else
            why = zipErrorText(zip_get_error(archive));
    }
    zip_discard(archive); // read-only: nothing to write, frees the source too
    return ok;
}

bool ProjectArchive::write(const QString &path, const QByteArray &zip, QString *error)
{
    QSaveFile file(path);
    // Until commit, QSaveFile writes to a temporary file, so a failed open, a short write or a
    // failed commit leaves the file at path as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(zip) != zip.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
