/*
 * Sets up a throw-away tree with "app" and "rec" subdirectories and points ZD_FAKE_DRIVER_DIR at
 * "rec", so any fake driver started afterwards writes its record there. install copies the program
 * named by ZD_FAKE_DRIVER under the requested names. records and record parse the .rec files back
 * into FakeDriverRecord values. The environment variable is set in the constructor, so a
 * FakeDriverDir must exist before drivers are started. The destructor walks the records and hands
 * each pid and program file name to Platform::killProcess.
 */
#include "fakedrivers.h"

#include "platform/process/processkill.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

QString FakeDriverRecord::program() const
{
    return args.value(0);
}

QVariant FakeDriverRecord::iniValue(const QString &key) const
{
    // The stored bytes are written to a temporary file so that QSettings parses them exactly as it
    // parses a file on disk. An invalid directory, a failed open or a short write gives an invalid
    // QVariant.
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("copy.ini")));
    if (!dir.isValid() || !f.open(QIODevice::WriteOnly) || f.write(ini) != ini.size())
        return QVariant();
    f.close();
    return QSettings(f.fileName(), QSettings::IniFormat).value(key);
}

FakeDriverDir::FakeDriverDir()
{
    // m_ok is false if any step fails, but the variable below is still set. It is process-wide, so
    // the most recently constructed FakeDriverDir decides where children record.
    m_ok = m_dir.isValid() && QDir(m_dir.path()).mkpath(QStringLiteral("app"))
        && QDir(m_dir.path()).mkpath(QStringLiteral("rec"));
    qputenv("ZD_FAKE_DRIVER_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("rec"))));
}

FakeDriverDir::~FakeDriverDir()
{
    for (const FakeDriverRecord &r : records())
        Platform::killProcess(r.pid, QFileInfo(r.program()).fileName(), 5000);
}

QString FakeDriverDir::appDir() const
{
    return m_dir.filePath(QStringLiteral("app"));
}
QString FakeDriverDir::iniDir() const
{
    // Ends in a slash and is not created here; the code under test creates it.
    return m_dir.filePath(QStringLiteral("project/tmp/"));
}

bool FakeDriverDir::install(const QStringList &names, const QString &dir) const
{
    const QString target = dir.isEmpty() ? appDir() : dir;
    if (!QDir().mkpath(target))
        return false;
    for (const QString &name : names) {
        const QString path = QDir(target).filePath(name);
        // QFile::copy refuses to overwrite an existing file, so a name installed twice must be
        // removed first.
        QFile::remove(path);
        if (!QFile::copy(QStringLiteral(ZD_FAKE_DRIVER), path))
            return false;
        // Owner-only read, write and execute, which is enough for the test process to start it.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return true;
}

QList<FakeDriverRecord> FakeDriverDir::records() const
{
    QList<FakeDriverRecord> list;
    const QDir rec(m_dir.filePath(QStringLiteral("rec")));
    const QStringList files = rec.entryList({QStringLiteral("*.rec")}, QDir::Files);
    for (const QString &file : files) {
        QFile f(rec.filePath(file));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        FakeDriverRecord r;
        // The pid is the file-name stem, for example "4321.rec" gives 4321. A non-numeric stem
        // gives 0, which isValid treats as no record.
        r.pid = QFileInfo(file).completeBaseName().toLongLong();
        const QByteArray data = f.readAll();
        // Only *.rec files are listed, so a record still being written as .tmp is never read. The
        // 10 skipped below is the length of "ini-begin\n". Arg lines are taken only from before
        // the marker, so ini text that starts with "arg=" is not read as an argument.
        const int iniAt = data.indexOf("ini-begin\n");
        const QByteArray head = iniAt < 0 ? data : data.left(iniAt);
        if (iniAt >= 0)
            r.ini = data.mid(iniAt + 10);
        for (const QByteArray &line : head.split('\n')) {
            if (line.startsWith("arg="))
                r.args.append(QString::fromUtf8(line.mid(4)));
        }
        list.append(r);
    }
    return list;
}

FakeDriverRecord FakeDriverDir::record(qint64 pid) const
{
    // The existence check spares a full scan of every record when this pid left none. A miss
    // returns a default record with pid 0.
    QFile f(m_dir.filePath(QStringLiteral("rec/%1.rec").arg(pid)));
    if (!f.exists())
        return FakeDriverRecord();
    for (const FakeDriverRecord &r : records()) {
        if (r.pid == pid)
            return r;
    }
    return FakeDriverRecord();
}
