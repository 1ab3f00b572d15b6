// Loading a large project from SQLite into the lists and the item models.
//   bench_dbload [tags] [alarms]     (default 64000 tags, 10000 alarms)
// Builds the project database in a temporary directory, then loads it in a
// fresh child process so that the peak memory is the load's own.

#include "db/projectdatabase.h"
#include "projectfiles/tagchannelitemmodel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>

// Reads VmHWM, the peak resident size in kB, from /proc/self/status. For a line "VmHWM:   123456
// kB", the text after the label is trimmed, and the first space-separated token gives 123456.
// Returns -1 when the file cannot be read or has no such line, so the printed MB figure is then
// negative.
static qint64 peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Writes everything in one transaction that is committed only at the end. On the first failed
// insert it returns false and leaves the transaction uncommitted. Tags are spread round-robin over
// 64 channels.
static bool buildProject(const QString &file, int tags, int alarms)
{
    LoginData login;
    login.dbName = file;
    ProjectDatabase db(DB_SQLITE, QStringLiteral("bench"));
    db.setLoginInfo(login);
    if (!db.connectDataBase(false, true))
        return false;
    QSqlDatabase conn = db.database();
    conn.transaction();
    const int channels = 64;
    QVector<int> channelIds;
    for (int c = 1; c <= channels; ++c) {
        pKanalDef_t ch;
        ch.kanal_name = QStringLiteral("Channel %1").arg(c);
        // protocoltype_id cycles through 0 to 19.
        ch.protocoltype_id = c % 20;
        channelIds.append(db.insertChannel(&ch));
    }
    QSqlQuery q(conn);
    // One prepared statement is reused for every tag. Its placeholders are named after the
    // columns, and values are bound to them as ':' followed by the column name.
    q.prepare(QStringLiteral("INSERT INTO tags( %1 ) values( %2 )")
                      .arg(ProjectDatabase::selectTagColumnNames(false, false),
                           ProjectDatabase::selectTagColumnNames(false, true)));
    const QVector<DbColumnDef> cols = ProjectDatabase::tagColumns();
    for (int t = 0; t < tags; ++t) {
        // Binds columns 1 through 29 of tagColumns(); column 0 is not bound here.
        for (int i = 1; i <= 29; ++i) {
            const QString &name = cols.at(i).name;
            QVariant v;
            // The value is picked by column name first and by column type only after that.
            // kanal_id is checked before the integer branch, so it gets a real channel id. For
            // example, tag 2345 gets "Area2.Unit46.Tag2345", channelIds[41] (2345 % 64), and 0
            // (2345 % 7) in the integer columns.
            if (name == QLatin1String("tagname"))
                v = QStringLiteral("Area%1.Unit%2.Tag%3").arg(t / 1000).arg(t / 50).arg(t);
            else if (name == QLatin1String("kanal_id"))
                v = channelIds.at(t % channels);
            else if (cols.at(i).type == QLatin1String("integer") || cols.at(i).type == QLatin1String("bigint"))
                v = t % 7;
            else if (name == QLatin1String("loggingfreq"))
                v = 60.0;
            else if (name == QLatin1String("logfilteroptions"))
                v = QStringLiteral("{\n    \"filtertype\": 1,\n    \"refval1\": 2.5,\n    \"refval2\": 7\n}\n");
            else
                v = QStringLiteral("text %1").arg(t % 100);
            q.bindValue(QLatin1Char(':') + name, v);
        }
        if (!q.exec())
            return false;
    }
    for (int a = 0; a < alarms; ++a) {
        pAlarmItem_t alarm;
        alarm.alarm_name = QStringLiteral("Alarm%1").arg(a);
        alarm.alarm_desc = QStringLiteral("High level on tag %1").arg(a);
        alarm.alarm_class = QStringLiteral("Class%1").arg(a % 20);
        // Alarm a refers to tag_id a + 1, and every alarm has users 1 and 2 as subscribers.
        alarm.tag_id = 1 + a;
        alarm.subscribers = { 1, 2 };
        if (db.insertAlarm(&alarm) < 0)
            return false;
    }
    // The build succeeds only if the single commit succeeds.
    return conn.commit();
}

// "lists": the runtime lists only; "model": the item models only.
static int load(const QString &mode, const QString &file)
{
    LoginData login;
    login.dbName = file;
    ProjectDatabase db(DB_SQLITE, QStringLiteral("bench"));
    db.setLoginInfo(login);
    if (!db.connectDataBase(false, false))
        return 1;
    // The baseline is read after connecting but before loading. Because VmHWM only ever rises, the
    // later figure is the higher of the two states.
    const double baseMb = peakRssKb() / 1024.0;
    QElapsedTimer timer;
    timer.start();
    if (mode == QLatin1String("lists")) {
        const QList<pKanalDef_t *> channels = db.kanalList();
        const QList<pEtiketDef_t *> tags = db.tagList(-1);
        const QList<pAlarmItem_t *> alarms = db.alarmList();
        std::printf("lists: %d channels, %d tags, %d alarms in %lld ms, peak memory %.1f MB "
                    "(%.1f MB before loading)\n",
                    int(channels.size()), int(tags.size()), int(alarms.size()), timer.elapsed(),
                    peakRssKb() / 1024.0, baseMb);
        // The lists return heap pointers that this code frees itself.
        qDeleteAll(channels);
        qDeleteAll(tags);
        qDeleteAll(alarms);
    } else {
        // Any mode other than "lists" builds the item models.
        db.initTagChannelItemModel();
        std::printf("item models: %d tags, %d alarms in %lld ms, peak memory %.1f MB "
                    "(%.1f MB before loading)\n",
                    db.tagChannelItemModel()->getTotalTagCount(),
                    db.tagChannelItemModel()->getTotalAlarmCount(), timer.elapsed(),
                    peakRssKb() / 1024.0, baseMb);
    }
    return 0;
}

// With exactly three arguments starting with --load, the process acts as the child and loads one
// mode. Otherwise it builds the database and then runs itself once for each mode.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--load"))
        return load(args.at(2), args.at(3));

    const int tags = args.value(1, QStringLiteral("64000")).toInt();
    const int alarms = args.value(2, QStringLiteral("10000")).toInt();
    // The temporary directory, and the database in it, is removed when main returns, which is
    // after both children have finished.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bench.db"));
    QElapsedTimer timer;
    timer.start();
    if (!buildProject(file, tags, alarms)) {
        std::fprintf(stderr, "building the project database failed\n");
        return 1;
    }
    std::printf("built %d tags, %d alarms in %lld ms\n", tags, alarms, timer.elapsed());
    for (const QString &mode : { QStringLiteral("lists"), QStringLiteral("model") }) {
        QProcess child;
        // Forwarding lets the child's printf lines appear directly in the parent's output.
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(app.applicationFilePath(), { QStringLiteral("--load"), mode, file });
        // Each child gets up to ten minutes. A timeout or a nonzero exit code ends the run with 1
        // and skips the remaining mode.
        if (!child.waitForFinished(600000) || child.exitCode() != 0)
            return 1;
    }
    return 0;
}
