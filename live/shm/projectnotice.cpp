#include "live/shm/projectnotice.h"

#include <QDir>
#include <QSaveFile>

namespace ProjectNotice {

QString filePath()
{
    return QDir(QDir::tempPath()).filePath(QStringLiteral("opcshm"));
}

bool write(const QString &projectDir, QString *error)
{
    const QString dir = QDir::tempPath();
    if (!QDir().mkpath(dir)) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(dir);
        return false;
    }
    // Written whole or not at all, so a reader never sees half a path.
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    file.write(QDir(projectDir).absolutePath().toUtf8());
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace ProjectNotice
