#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

// The installed program as a script or a person meets it: its exit status, its
// output, where it finds its files and whether standard error is a terminal. None of
// these commands needs the course server.
namespace {

const QString kProgram = QStringLiteral(CORVANE_UPDATE_BINARY);
const QByteArray kDatabase = "C,1001,Ashwick Links\r\nH,1,4,1,350\r\n"_ba;

QByteArray md5Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

QByteArray infoFile(const QByteArray &version, const QByteArray &digest)
{
    return "version     "_ba + version + "\r\nmd5sum      "_ba + digest + "\r\n"_ba;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Outcome {
    int code = -1;
    QByteArray out;
    QByteArray err;
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
};

// A user's home with its XDG folders and one handheld as a folder.
struct Home {
    QTemporaryDir temp;

    QString path(const QString &relative) const { return temp.path() + u'/' + relative; }
    QString device() const { return path(u"card"_s); }

    void makeDevice(const QByteArray &database, const QByteArray &info) const
    {
        QVERIFY(writeFile(device() + u"/DUVIRA/serial.inf"_s, "CR-1"_ba));
        QVERIFY(writeFile(device() + u"/DUVIRA/DB/golf.db"_s, database));
        QVERIFY(writeFile(device() + u"/DUVIRA/DB/golf.inf"_s, info));
    }

    QProcessEnvironment environment(const QString &deviceRoot) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_CONFIG_HOME"_s, path(u"config"_s));
        environment.insert(u"XDG_CACHE_HOME"_s, path(u"cache"_s));
        environment.insert(u"XDG_DATA_HOME"_s, path(u"data"_s));
        environment.insert(u"CORVANE_DEVICE_ROOT"_s, deviceRoot);
        return environment;
    }

    Outcome run(const QStringList &arguments, const QString &deviceRoot) const
    {
        QProcess process;
        process.setProcessEnvironment(environment(deviceRoot));
        process.start(kProgram, arguments);
        Outcome outcome;
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
            return outcome;
        outcome.code = process.exitCode();
        outcome.out = process.readAllStandardOutput();
        outcome.err = process.readAllStandardError();
        return outcome;
    }
};

} // namespace

class TestCliProgram : public QObject {
    Q_OBJECT

private slots:
    void exitStatusAndJson_data();
    void exitStatusAndJson();
    void statusOnlyOnATerminal();
    void restoreFromTheDefaultBackups();
    void backupsListedAndRestoredById();
    void foldersOfKilledRunsRemoved();
    void passwordFiles_data();
    void passwordFiles();
    void handheldsOnRemovableVolumes();
};

void TestCliProgram::exitStatusAndJson_data()
{
    QTest::addColumn<QStringList>("arguments");
    // "whole", "broken": the handheld's pair; "none": CORVANE_DEVICE_ROOT names a
    // folder that is not there.
    QTest::addColumn<QString>("handheld");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");

    QTest::newRow("version") << QStringList{u"--version"_s} << u"whole"_s << 0 << u"corvane-update 1.0.0.2\n"_s;
    QTest::newRow("devices") << QStringList{u"devices"_s} << u"whole"_s << 0
                             << u"<card>  CR-1  golf.inf 1.08.12.5  whole  courses unknown (golf.inf matches no "
                                u"update written from this PC)\n"_s;
    QTest::newRow("verify a whole pair") << QStringList{u"verify"_s} << u"whole"_s << 0 << u"<card>  CR-1  whole\n"_s;
    QTest::newRow("verify a broken pair")
        << QStringList{u"verify"_s} << u"broken"_s << 1 << u"<card>  CR-1  broken\n"_s;
    QTest::newRow("verify a broken pair, JSON")
        << QStringList{u"verify"_s, u"--json"_s} << u"broken"_s << 1 << QString();
    QTest::newRow("unknown command") << QStringList{u"fly"_s} << u"whole"_s << 2 << QString();
    QTest::newRow("update without courses, JSON")
        << QStringList{u"update"_s, u"--json"_s} << u"whole"_s << 2 << QString();
    QTest::newRow("no handheld") << QStringList{u"devices"_s} << u"none"_s << 3 << QString();
    QTest::newRow("no handheld, JSON") << QStringList{u"verify"_s, u"--json"_s} << u"none"_s << 3 << QString();
}

void TestCliProgram::exitStatusAndJson()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, handheld);
    QFETCH(int, code);
    QFETCH(QString, out);
    Home home;
    const QByteArray database = handheld == u"broken"_s ? kDatabase + "H,2,3,2,150\r\n" : kDatabase;
    home.makeDevice(database, infoFile("1.08.12.5"_ba, md5Hex(kDatabase + "CR-1")));
    const QString root = handheld == u"none"_s ? home.path(u"no-card"_s) : home.device();

    const Outcome outcome = home.run(arguments, root);
    QVERIFY2(outcome.code == code,
             qPrintable(u"exit %1, stderr: %2"_s.arg(outcome.code).arg(QString::fromLocal8Bit(outcome.err))));
    const bool json = arguments.contains(u"--json"_s);
    if (json) {
        const QJsonObject report = outcome.json();
        QCOMPARE(report.value(u"exitCode"_s).toInt(-1), code);
        QCOMPARE(report.value(u"ok"_s).toBool(code != 0), code == 0);
        // What went wrong: the state of the pair that verify found, else the problems.
        if (handheld == u"broken"_s) {
            const QJsonObject device = report.value(u"devices"_s).toArray().first().toObject();
            QCOMPARE(device.value(u"pair"_s).toString(), u"broken"_s);
            QCOMPARE(device.value(u"whole"_s).toBool(true), false);
        } else {
            QCOMPARE(report.value(u"problems"_s).toArray().isEmpty(), code == 0);
        }
    } else if (!out.isNull()) {
        QCOMPARE(QString::fromUtf8(outcome.out), QString(out).replace(u"<card>"_s, root));
    }
    // Standard error is not a terminal here: it carries failures and nothing else; wrong
    // usage and a missing handheld are told there unless the JSON document tells them.
    if (code == 0)
        QCOMPARE(outcome.err, QByteArray());
    else if (code >= 2 && !json)
        QVERIFY(!outcome.err.isEmpty());
}

// While standard error is a terminal the status texts are shown there as the work
// goes on; a pipe gets none of them.
void TestCliProgram::statusOnlyOnATerminal()
{
    const QString script = QStandardPaths::findExecutable(u"script"_s);
    if (script.isEmpty())
        QSKIP("script (util-linux) is not installed: no terminal to run the program on");
    Home home;
    home.makeDevice(kDatabase, infoFile("1.08.12.5"_ba, md5Hex(kDatabase + "CR-1")));
    const QString serialLine = home.device() + u": serial number CR-1"_s;

    const Outcome piped = home.run({u"devices"_s}, home.device());
    QCOMPARE(piped.code, 0);
    QCOMPARE(piped.err, QByteArray());
    QVERIFY(!piped.out.contains(serialLine.toUtf8()));

    // script gives the program a terminal for both its outputs; the transcript goes to
    // script's standard output.
    QProcess onTerminal;
    onTerminal.setProcessEnvironment(home.environment(home.device()));
    onTerminal.start(script, {u"-q"_s, u"-e"_s, u"-c"_s, kProgram + u" devices"_s, u"/dev/null"_s});
    QVERIFY(onTerminal.waitForFinished(120000));
    QCOMPARE(onTerminal.exitCode(), 0);
    const QString transcript = QString::fromUtf8(onTerminal.readAllStandardOutput());
    QVERIFY2(transcript.contains(serialLine), qPrintable(transcript));
    QVERIFY2(transcript.contains(home.device() + u"  CR-1  golf.inf 1.08.12.5  whole"_s), qPrintable(transcript));
}

// The copies an update keeps live in $XDG_DATA_HOME/corvane-ride/backups/SERIAL/, the
// private work folder below $XDG_CACHE_HOME/corvane-ride/Temp/ goes at the end.
void TestCliProgram::restoreFromTheDefaultBackups()
{
    Home home;
    home.makeDevice("C,1005,Newer\r\n"_ba, infoFile("1.26.5.3"_ba, md5Hex("C,1005,Newer\r\nCR-1"_ba)));
    const QString copy = home.path(u"data/corvane-ride/backups/CR-1/20260101T080000000Z"_s);
    QVERIFY(writeFile(copy + u"/golf.db"_s, kDatabase));
    QVERIFY(writeFile(copy + u"/golf.inf"_s, infoFile("1.26.1.1"_ba, md5Hex(kDatabase + "CR-1"))));

    const Outcome outcome = home.run({u"restore"_s}, home.device());
    QVERIFY2(outcome.code == 0, outcome.err.constData());
    // The pair it replaced is kept first, beside the copy it took.
    const QStringList kept
        = QDir(home.path(u"data/corvane-ride/backups/CR-1"_s)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(kept.size(), 2);
    const QString replaced = home.path(u"data/corvane-ride/backups/CR-1/"_s) + kept.last();
    QCOMPARE(QString::fromUtf8(outcome.out),
             home.device() + u"  CR-1  restored from "_s + copy + u"  (the course database it replaced is kept in "_s
                 + replaced + u")\n"_s);
    QCOMPARE(readFile(replaced + u"/golf.db"_s), "C,1005,Newer\r\n"_ba);
    QCOMPARE(readFile(home.device() + u"/DUVIRA/DB/golf.db"_s), kDatabase);
    QCOMPARE(readFile(home.device() + u"/DUVIRA/DB/golf.inf"_s), infoFile("1.26.1.1"_ba, md5Hex(kDatabase + "CR-1")));

    const QString temp = home.path(u"cache/corvane-ride/Temp"_s);
    QVERIFY(QFileInfo(temp).isDir());
    QCOMPARE(QFileInfo(temp).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
             QFile::Permissions());
    QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// What is kept of each handheld, whether it is connected or not, and any copy put
// back by its id; the courses of a pair are told where this PC wrote them.
void TestCliProgram::backupsListedAndRestoredById()
{
    Home home;
    const QByteArray newer = "C,1005,Newer\r\n"_ba;
    home.makeDevice(newer, infoFile("1.26.5.3"_ba, md5Hex(newer + "CR-1")));
    const QString backups = home.path(u"data/corvane-ride/backups"_s);
    const auto record = [&](const QString &serialFolder, const QByteArray &digest, const QByteArray &written,
                            const QByteArray &courses) {
        QVERIFY(writeFile(backups + u'/' + serialFolder + u"/courses-"_s + QString::fromLatin1(digest) + u".txt"_s,
                          "written     "_ba + written + "\r\nversion     1.26.1.1\r\nmd5sum      "_ba + digest
                              + "\r\n"_ba + courses));
    };
    record(u"CR-1"_s, md5Hex(newer + "CR-1"), "20260503T075900000Z", "course      1005,Newer Links\r\n");
    const QString whole = backups + u"/CR-1/20260101T080000000Z"_s;
    QVERIFY(writeFile(whole + u"/golf.db"_s, kDatabase));
    QVERIFY(writeFile(whole + u"/golf.inf"_s, infoFile("1.26.1.1"_ba, md5Hex(kDatabase + "CR-1"))));
    record(u"CR-1"_s, md5Hex(kDatabase + "CR-1"), "20251231T100000000Z",
           "course      1001,Ashwick Links\r\ncourse      1013,\r\n");
    const QString damaged = backups + u"/CR-1/20250101T080000000Z"_s;
    QVERIFY(writeFile(damaged + u"/golf.db"_s, kDatabase + "H,1"));
    QVERIFY(writeFile(damaged + u"/golf.inf"_s, infoFile("1.25.1.1"_ba, md5Hex(kDatabase + "CR-1"))));
    // A handheld that is not connected, kept by an earlier version (no serial file).
    const QString other = backups + u"/CR-2%0D%0A/20240101T080000000Z"_s;
    QVERIFY(writeFile(other + u"/golf.db"_s, kDatabase));
    QVERIFY(writeFile(other + u"/golf.inf"_s, infoFile("1.24.1.1"_ba, md5Hex(kDatabase + "CR-2\r\n"))));

    const QString unknown = u"courses unknown (golf.inf matches no update written from this PC)"_s;
    const Outcome listed = home.run({u"backups"_s}, home.device());
    QVERIFY2(listed.code == 0, listed.err.constData());
    QCOMPARE(QString::fromUtf8(listed.out).split(u'\n'),
             (QStringList{u"CR-1  20260101T080000000Z  taken 2026-01-01 08:00:00 UTC  golf.inf 1.26.1.1  whole  "
                          u"courses: 1001 Ashwick Links; 1013 (written from this PC 2025-12-31 10:00 UTC)"_s,
                          u"CR-1  20250101T080000000Z  taken 2025-01-01 08:00:00 UTC  golf.inf 1.25.1.1  broken  "
                          u"courses unknown (golf.db does not match golf.inf)"_s,
                          u"CR-2  20240101T080000000Z  taken 2024-01-01 08:00:00 UTC  golf.inf 1.24.1.1  whole  "_s
                              + unknown,
                          QString()}));

    const Outcome devices = home.run({u"devices"_s}, home.device());
    QCOMPARE(QString::fromUtf8(devices.out),
             home.device()
                 + u"  CR-1  golf.inf 1.26.5.3  whole  courses: 1005 Newer "
                   u"Links (written from this PC 2026-05-03 07:59 UTC)\n"_s);

    // A damaged copy and an id that names no copy are refused; the handheld stays as it was.
    const Outcome refused = home.run({u"restore"_s, u"--backup"_s, u"20250101T080000000Z"_s}, home.device());
    QCOMPARE(refused.code, 1);
    QVERIFY2(refused.out.contains("is damaged"), refused.out.constData());
    const Outcome noSuch
        = home.run({u"restore"_s, u"--backup"_s, u"../CR-2%0D%0A/20240101T080000000Z"_s, u"--json"_s}, home.device());
    QCOMPARE(noSuch.code, 1);
    const QString problems = noSuch.json()[u"device"_s][u"problems"_s].toArray().toVariantList().value(0).toString();
    QVERIFY2(problems.contains(u"'corvane-update backups' lists the ids"_s), qPrintable(problems));
    QCOMPARE(readFile(home.device() + u"/DUVIRA/DB/golf.db"_s), newer);

    const Outcome restored
        = home.run({u"restore"_s, u"--backup"_s, u"20260101T080000000Z"_s, u"--json"_s}, home.device());
    QVERIFY2(restored.code == 0, restored.out.constData());
    QCOMPARE(readFile(home.device() + u"/DUVIRA/DB/golf.db"_s), kDatabase);
    QCOMPARE(readFile(home.device() + u"/DUVIRA/DB/golf.inf"_s), infoFile("1.26.1.1"_ba, md5Hex(kDatabase + "CR-1")));
    const QString replaced = restored.json()[u"device"_s][u"replacedKeptIn"_s].toString();
    QCOMPARE(readFile(replaced + u"/golf.db"_s), newer);

    // The pair it replaced is a copy of its own now, with its courses, and the
    // handheld holds the courses of the copy put back.
    const Outcome after = home.run({u"backups"_s, u"--device"_s, home.device(), u"--json"_s}, home.device());
    QVERIFY2(after.code == 0, after.out.constData());
    const QJsonArray copies = after.json()[u"handhelds"_s][0][u"copies"_s].toArray();
    QCOMPARE(copies.size(), 3);
    QCOMPARE(copies[0][u"folder"_s].toString(), replaced);
    QCOMPARE(copies[0][u"whole"_s].toBool(), true);
    QCOMPARE(copies[0][u"courses"_s][u"list"_s].toArray(),
             (QJsonArray{QJsonObject{{u"id"_s, 1005}, {u"name"_s, u"Newer Links"_s}}}));
    QCOMPARE(copies[2][u"pair"_s].toString(), u"broken"_s);
    const Outcome devicesAfter = home.run({u"devices"_s, u"--json"_s}, home.device());
    const QJsonObject courses = devicesAfter.json()[u"devices"_s][0][u"courses"_s].toObject();
    QCOMPARE(courses[u"written"_s].toString(), u"2025-12-31T10:00:00.000Z"_s);
    QCOMPARE(courses[u"list"_s].toArray(),
             (QJsonArray{QJsonObject{{u"id"_s, 1001}, {u"name"_s, u"Ashwick Links"_s}},
                         QJsonObject{{u"id"_s, 1013}, {u"name"_s, QJsonValue::Null}}}));
}

// Without CORVANE_DEVICE_ROOT the program takes every mounted removable volume that
// holds a DUVIRA folder. The volumes are tmpfs mounts under /media in a mount
// namespace of this test, so the machine's own mounts stay as they are.
void TestCliProgram::handheldsOnRemovableVolumes()
{
    if (::geteuid() != 0)
        QSKIP("mounting volumes needs root");
    const QString unshare = QStandardPaths::findExecutable(u"unshare"_s);
    if (unshare.isEmpty())
        QSKIP("unshare (util-linux) is not installed");
    if (!QFileInfo(u"/media"_s).isDir())
        QSKIP("this machine has no /media folder to mount volumes in");
    const QString setUp = uR"(set -e
mount -t tmpfs corvane-test /media
for volume in cardA empty cardB; do
  mkdir /media/$volume
  mount -t tmpfs corvane-test /media/$volume
done
mkdir -p /media/cardA/DUVIRA /media/cardB/Storage/DUVIRA /media/empty/Other /media/folder/DUVIRA
printf CR-A > /media/cardA/DUVIRA/serial.inf
printf CR-B > /media/cardB/Storage/DUVIRA/serial.inf
printf CR-F > /media/folder/DUVIRA/serial.inf
exec "$0" devices --json
)"_s;
    Home home;
    QProcessEnvironment environment = home.environment(QString());
    environment.remove(u"CORVANE_DEVICE_ROOT"_s);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(unshare, {u"--mount"_s, u"--propagation"_s, u"private"_s, u"sh"_s, u"-c"_s, setUp, kProgram});
    QVERIFY(process.waitForFinished(120000));
    const QByteArray err = process.readAllStandardError();
    if (process.exitCode() != 0 && err.contains("unshare failed"))
        QSKIP(qPrintable(u"no mount namespace here: "_s + QString::fromLocal8Bit(err)));
    QVERIFY2(process.exitCode() == 0, err.constData());
    const QJsonArray devices
        = QJsonDocument::fromJson(process.readAllStandardOutput()).object()[u"devices"_s].toArray();
    QStringList found;
    for (const QJsonValue &device : devices)
        found << device[u"device"_s].toString() + u' ' + device[u"serial"_s].toString();
    // A folder that is no volume of its own and a volume without DUVIRA are not handhelds.
    QCOMPARE(found, (QStringList{u"/media/cardA CR-A"_s, u"/media/cardB CR-B"_s}));
}

// The run folders below $XDG_CACHE_HOME/corvane-ride/Temp/: one that a killed run
// left is removed by the next run; one whose run lives, by its PID or by the lock it
// holds, stays, and so do the folders of other names.
void TestCliProgram::foldersOfKilledRunsRemoved()
{
    const QString lockTool = QStandardPaths::findExecutable(u"flock"_s);
    if (lockTool.isEmpty())
        QSKIP("flock (util-linux) is not installed: no process to hold a run's lock");
    Home home;
    home.makeDevice(kDatabase, infoFile("1.08.12.5"_ba, md5Hex(kDatabase + "CR-1")));
    const QString temp = home.path(u"cache/corvane-ride/Temp"_s);
    const auto runFolders
        = [&] { return QDir(temp).entryList({u"corvane-update-*"_s}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name); };

    // A run killed while it waits on a link service that never answers.
    QLocalServer silent;
    QVERIFY(silent.listen(home.path(u"silent.sock"_s)));
    QProcess killed;
    QProcessEnvironment environment = home.environment(home.device());
    environment.insert(u"CORVANE_LINK_SOCKET"_s, home.path(u"silent.sock"_s));
    killed.setProcessEnvironment(environment);
    killed.start(kProgram, {u"devices"_s, u"--device"_s, u"usb:Green"_s});
    QVERIFY(silent.waitForNewConnection(60000));
    const QStringList left = runFolders();
    QCOMPARE(left.size(), 1);
    QVERIFY2(left.first().startsWith(u"corvane-update-%1-"_s.arg(killed.processId())), qPrintable(left.first()));
    ::kill(pid_t(killed.processId()), SIGKILL);
    QVERIFY(killed.waitForFinished(60000));
    QVERIFY(QFileInfo(temp + u'/' + left.first()).isDir());

    // A live run (its PID is this shell's, and it holds its lock), and a folder of a
    // PID that is gone whose lock the same run holds; beside them, folders of other
    // names and the window's own files.
    const QString byLock = u"corvane-update-999999999-Lock00"_s;
    QVERIFY(QDir().mkpath(temp + u'/' + byLock));
    QProcess live;
    live.start(u"sh"_s,
               {u"-c"_s,
                uR"(mkdir "$1/corvane-update-$$-Live00" && exec "$2" "$1/corvane-update-$$-Live00/.owner" )"
                uR"("$2" "$1/$3/.owner" sleep 300)"_s,
                u"sh"_s, temp, lockTool, byLock});
    QVERIFY(live.waitForStarted());
    const QString liveFolder = u"corvane-update-%1-Live00"_s.arg(live.processId());
    const auto locked = [&](const QString &folder) {
        const int fd = ::open(QFile::encodeName(temp + u'/' + folder + u"/.owner"_s).constData(), O_RDONLY | O_CLOEXEC);
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0)
            ::close(fd);
        return held;
    };
    for (int tries = 0; tries < 3000 && !(locked(liveFolder) && locked(byLock)); ++tries)
        QThread::msleep(20);
    QVERIFY(locked(liveFolder) && locked(byLock));
    QVERIFY(QDir().mkpath(temp + u"/corvane-update-Old000"_s));
    QVERIFY(QDir().mkpath(temp + u"/notes"_s));
    QVERIFY(writeFile(temp + u"/County.mx"_s, "1,England\r\n"_ba));

    const Outcome next = home.run({u"devices"_s}, home.device());
    QCOMPARE(next.code, 0);
    QVERIFY(!QFileInfo::exists(temp + u'/' + left.first()));
    QStringList kept{u"corvane-update-Old000"_s, byLock, liveFolder};
    kept.sort();
    QCOMPARE(runFolders(), kept);
    QVERIFY(QFileInfo(temp + u"/notes"_s).isDir());
    QVERIFY(QFileInfo::exists(temp + u"/County.mx"_s));
    live.kill();
    live.waitForFinished();
}

void TestCliProgram::passwordFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("json");
    QTest::addColumn<int>("code");
    // What standard error says; <file>: the password file.
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("warning");

    const QString open
        = u"the password file <file> may be read by others (mode 0644); make it yours alone: chmod 600 <file>"_s;
    QTest::newRow("a pipe nobody writes to")
        << u"fifo"_s << false << 1 << u"the password file <file> is not a regular file"_s << QString();
    QTest::newRow("a folder") << u"folder"_s << false << 1 << u"the password file <file> is not a regular file"_s
                              << QString();
    QTest::newRow("no such file") << u"missing"_s << false << 1
                                  << u"the password file <file> cannot be read: 53 File not found"_s << QString();
    QTest::newRow("too large") << u"large"_s << false << 1 << u"the password file <file> is too large"_s << QString();
    QTest::newRow("yours alone") << u"private"_s << false << 0 << QString() << QString();
    QTest::newRow("readable by others") << u"open"_s << false << 0 << u"corvane-update: warning: "_s + open
                                        << QString();
    QTest::newRow("readable by others, JSON") << u"open"_s << true << 0 << QString() << open;
}

// --password-file reads a regular file and never waits on one: a pipe without a
// writer is refused at once. A file that others may read is taken with a warning,
// as ssh warns of a key.
void TestCliProgram::passwordFiles()
{
    QFETCH(QString, file);
    QFETCH(bool, json);
    QFETCH(int, code);
    QFETCH(QString, err);
    QFETCH(QString, warning);
    Home home;
    home.makeDevice(kDatabase, infoFile("1.08.12.5"_ba, md5Hex(kDatabase + "CR-1")));
    const QString path = home.path(u"password-"_s + file);
    if (file == u"fifo"_s)
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (file == u"folder"_s)
        QVERIFY(QDir().mkpath(path));
    else if (file == u"large"_s)
        QVERIFY(writeFile(path, QByteArray(8192, 'p')));
    else if (file != u"missing"_s)
        QVERIFY(writeFile(path, "birdie 3\n"_ba));
    if (file == u"private"_s || file == u"open"_s) {
        QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner;
        if (file == u"open"_s)
            mode |= QFile::ReadGroup | QFile::ReadOther;
        QVERIFY(QFile::setPermissions(path, mode));
    }

    QStringList arguments{u"devices"_s, u"--password-file"_s, path};
    if (json)
        arguments.append(u"--json"_s);
    const Outcome outcome = home.run(arguments, home.device());
    QVERIFY2(outcome.code == code,
             qPrintable(u"exit %1, stderr: %2"_s.arg(outcome.code).arg(QString::fromLocal8Bit(outcome.err))));
    const QString shown = QString::fromUtf8(outcome.err);
    if (err.isEmpty())
        QCOMPARE(shown, QString());
    else
        QVERIFY2(shown.contains(QString(err).replace(u"<file>"_s, path)), qPrintable(shown));
    QVERIFY(!shown.contains(u"birdie"_s) && !outcome.out.contains("birdie"));
    if (json)
        QCOMPARE(outcome.json().value(u"warnings"_s).toArray(),
                 (QJsonArray{QString(warning).replace(u"<file>"_s, path)}));
}

QTEST_GUILESS_MAIN(TestCliProgram)
#include "test_cli_program.moc"
