#pragma once

// A throw-away installation of fake driver programs: copies of the test
// driver named like the real ones, and the records they leave when started.

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

struct FakeDriverRecord {
    qint64 pid = 0;
    QStringList args; // args[0] is the program as started
    QByteArray ini; // the ini file as the driver found it
    bool isValid() const { return pid > 0; }
    QString program() const;
    // A value of the ini file, read as a driver reads it.
    QVariant iniValue(const QString &key) const;
};

class FakeDriverDir {
public:
    FakeDriverDir();
    // Kills whatever recorded driver still runs.
    ~FakeDriverDir();

    bool isValid() const { return m_ok; }
    QString path() const { return m_dir.path(); }
    QString appDir() const; // the driver programs
    QString iniDir() const; // where the server writes the ini files

    // Copies the test driver under each name into `dir` (appDir() by default).
    bool install(const QStringList &names, const QString &dir = QString()) const;
    QList<FakeDriverRecord> records() const;
    FakeDriverRecord record(qint64 pid) const;

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};
