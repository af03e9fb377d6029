/*
 * Tests the rules that decide whether a copy of the program may start: which process names count
 * as the program, how the process list and the lock combine, where the lock file lives and when a
 * lock is refused. QtTest runs a slot once for each row that its "_data" partner adds. The lock
 * tests build real folders, links and FIFOs under a temporary directory and try the lock in a
 * forked child, whose exit code carries the answer back. Rows that need a folder of another user
 * are skipped unless the test runs as root.
 */
#include "CheckProcessRunning.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {

// Sets or removes environment variables for its lifetime and puts every one back.
class EnvironmentChange {
public:
    ~EnvironmentChange()
    {
        // Undone in reverse, because one name may be saved more than once.
        // lockPathIgnoresEnvironment first unsets HOME and then sets it, which saves the original
        // value and then "unset"; going backwards, the original is put back last and stays.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                qputenv(it->first.constData(), *it->second);
            else
                qunsetenv(it->first.constData());
        }
    }
    void set(const QByteArray &name, const std::optional<QByteArray> &value)
    {
        // Saved before the change below. The separate check for being set is needed because
        // qgetenv gives an empty array both for an unset variable and for an empty one, and the
        // two must be restored differently.
        saved_.emplace_back(name,
                            qEnvironmentVariableIsSet(name.constData())
                                ? std::optional<QByteArray>(qgetenv(name.constData()))
                                : std::nullopt);
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }

private:
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved_;
};

// The path in the bytes that the system calls expect. The result is a temporary, so its
// constData() may be used within the same call but must not be kept.
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

} // namespace

class CheckProcessRunningTest : public QObject {
    Q_OBJECT

private slots:
    void matchingRule_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("matches");
        QTest::newRow("program file name") << "CorvanePlusMobileGolf.exe"_ba << true;
        QTest::newRow("lower case") << "corvaneplusmobilegolf.exe"_ba << true;
        QTest::newRow("mixed case") << "cORVANEplusMOBILEgolf.EXE"_ba << true;
        // The Linux kernel keeps at most 15 bytes of a process name, so a leading part of the
        // program's name has to match too. A part from elsewhere in the name, such as "Golf"
        // below, does not.
        QTest::newRow("kernel name cut to 15") << "CorvanePlusMobi"_ba << true;
        QTest::newRow("first seven letters") << "Corvane"_ba << true;
        QTest::newRow("without extension") << "CorvanePlusMobileGolf"_ba << true;
        QTest::newRow("full path ending in it") << "C:\\Program Files\\Corvane\\CorvanePlusMobileGolf.exe"_ba << true;
        QTest::newRow("longer name holding it") << "CorvanePlusMobileGolf.exe.old"_ba << true;
        // The length is given because the array would otherwise end at the NUL: 4 letters, the NUL
        // and 7 letters make 12. Just "Corv" counts, and it leads the program's name. In the last
        // row nothing stands before the NUL, so it is treated as an empty name and does not match.
        QTest::newRow("up to its NUL") << QByteArray("Corv\0ignored", 12) << true;
        QTest::newRow("other program") << "bash"_ba << false;
        QTest::newRow("renamed copy") << "GolfUpdater.exe"_ba << false;
        QTest::newRow("short name not leading") << "Golf"_ba << false;
        QTest::newRow("leading part elsewhere") << "xCorvane"_ba << false;
        QTest::newRow("one letter off") << "CorvanePlusMobileGolf.ex_"_ba << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("empty before NUL") << QByteArray("\0Corvane", 8) << false;
    }

    void matchingRule()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, matches);
        QCOMPARE(CheckProcessRunning::matchesProgramName(name), matches);
    }

    void decision_data()
    {
        QTest::addColumn<QList<QByteArray>>("processes");
        QTest::addColumn<bool>("holdsLock");
        QTest::addColumn<bool>("mayStart");
        // The program's own name cut to 15 bytes, as it appears in the process list. The list
        // holds the asking process as well, so one match still allows a start. With two matches
        // the lock decides: its holder starts and the other copy does not.
        const QByteArray self = "CorvanePlusMobi"_ba;
        QTest::newRow("only itself") << QList<QByteArray>{"systemd"_ba, self, "bash"_ba} << false << true;
        QTest::newRow("another copy holds the lock") << QList<QByteArray>{self, "corvaneplusmobi"_ba} << false << false;
        QTest::newRow("two starting, this one won the lock") << QList<QByteArray>{self, self} << true << true;
        QTest::newRow("renamed copy beside it") << QList<QByteArray>{self, "GolfUpdater"_ba} << false << true;
        QTest::newRow("empty list") << QList<QByteArray>{} << false << true;
    }

    void decision()
    {
        QFETCH(QList<QByteArray>, processes);
        QFETCH(bool, holdsLock);
        QFETCH(bool, mayStart);
        QCOMPARE(CheckProcessRunning::mayStart(processes, holdsLock), mayStart);
    }

    void listsThisProcess()
    {
        const QList<QByteArray> names = CheckProcessRunning::runningProcessNames();
        // An application name that was not set is the name of the executable, which the process
        // list shows cut to 15 characters; hence the same cut here.
        QVERIFY(names.contains(QCoreApplication::applicationName().left(15).toLatin1()));
    }

    // A copy from a desktop session and one from a terminal without its variables
    // (ssh, su, cron) must find the same lock.
    void lockPathIgnoresEnvironment_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<std::optional<QByteArray>>("value");
        QTest::newRow("XDG_RUNTIME_DIR unset") << "XDG_RUNTIME_DIR"_ba << std::optional<QByteArray>();
        // "<temp>" is a marker that the test replaces with its own temporary folder, which does
        // not exist yet while the rows are built.
        QTest::newRow("XDG_RUNTIME_DIR private folder") << "XDG_RUNTIME_DIR"_ba << std::optional("<temp>"_ba);
        QTest::newRow("XDG_RUNTIME_DIR relative") << "XDG_RUNTIME_DIR"_ba << std::optional("run/user"_ba);
        QTest::newRow("XDG_RUNTIME_DIR elsewhere") << "XDG_RUNTIME_DIR"_ba << std::optional("/tmp"_ba);
        QTest::newRow("XDG_CACHE_HOME elsewhere") << "XDG_CACHE_HOME"_ba << std::optional("<temp>"_ba);
        QTest::newRow("HOME elsewhere") << "HOME"_ba << std::optional("<temp>"_ba);
        QTest::newRow("HOME unset") << "HOME"_ba << std::optional<QByteArray>();
    }

    void lockPathIgnoresEnvironment()
    {
        QFETCH(QByteArray, name);
        QFETCH(std::optional<QByteArray>, value);
        QTemporaryDir temp;
        if (value == "<temp>"_ba)
            value = native(temp.path());
        // Declared after the temporary folder and so destroyed before it: the variables are back
        // in place when the folder that some of them name is deleted.
        EnvironmentChange change;
        // The path to compare with is taken with the three variables unset, then one of them is
        // changed. A path that followed that variable would differ between the two calls.
        for (const char *variable : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"})
            change.set(variable, std::nullopt);
        const QString plain = CheckProcessRunning::defaultInstanceLockPath();
        change.set(name, value);
        const QString changed = CheckProcessRunning::defaultInstanceLockPath();
        // Two empty paths would compare equal, so an empty one is ruled out first.
        QVERIFY(!plain.isEmpty());
        QCOMPARE(changed, plain);
        QVERIFY2(!changed.startsWith(temp.path()), qPrintable(changed));
    }

    // Which of its two places the lock takes on this machine; the rule between them is
    // the table of lockFolderChoice.
    void lockPathOfTheUser()
    {
        const struct passwd *user = ::getpwuid(::geteuid());
        QVERIFY(user);
        const QString uid = QString::number(::geteuid());
        const QString inLoginFolder = u"/run/user/"_s + uid + u"/corvane-ride/instance.lock"_s;
        // Copied out before defaultInstanceLockPath is called, since a later getpwuid in the same
        // process may overwrite the record that user points to. The home folder comes from the
        // account's entry, not from HOME.
        const QString inHome = QFile::decodeName(user->pw_dir) + u"/.cache/corvane-ride/instance.lock"_s;
        const QString path = CheckProcessRunning::defaultInstanceLockPath();
        struct stat info { };
        // lstat does not follow a link, so a link in place of the folder is not taken for a
        // directory. Without a login folder the lock must be under the home folder; with one that
        // is the user's own and has exactly mode 0700 it must be there. For anything else this
        // test accepts both places.
        if (::lstat(native(u"/run/user/"_s + uid).constData(), &info) != 0)
            QCOMPARE(path, inHome);
        else if (S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700)
            QCOMPARE(path, inLoginFolder);
        else
            QVERIFY2(path == inLoginFolder || path == inHome, qPrintable(path));
    }

    // The login manager's folder of the user counts only when it is the user's own and
    // private; otherwise the lock lives under the home folder.
    void lockFolderChoice_data()
    {
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<bool>("usesRuntime");
        QTest::newRow("private folder of the user") << u"private"_s << true;
        QTest::newRow("no folder") << u"missing"_s << false;
        QTest::newRow("others may enter") << u"open"_s << false;
        QTest::newRow("a link to a private folder") << u"link"_s << false;
        QTest::newRow("another user's folder") << u"foreign"_s << false;
    }

    void lockFolderChoice()
    {
        QFETCH(QString, runtime);
        QFETCH(bool, usesRuntime);
        if (runtime == u"foreign"_s && ::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        QTemporaryDir root;
        const uid_t uid = ::geteuid();
        // The temporary root plays the part of /run/user, so the folder is named after the user
        // id: for user 1000 it is <root>/1000. The "missing" row leaves it out.
        const QString folder = root.path() + u'/' + QString::number(uid);
        const QString privateFolder = root.path() + u"/elsewhere"_s;
        QVERIFY(::mkdir(native(privateFolder).constData(), 0700) == 0);
        if (runtime == u"private"_s || runtime == u"open"_s || runtime == u"foreign"_s)
            QVERIFY(::mkdir(native(folder).constData(), 0700) == 0);
        // Set by chmod, because the mode given to mkdir is reduced by the umask.
        if (runtime == u"open"_s)
            QVERIFY(::chmod(native(folder).constData(), 0755) == 0);
        // A group of -1 leaves the group as it is. This row runs as user 0, so the folder goes to
        // user 4242.
        if (runtime == u"foreign"_s)
            QVERIFY(::chown(native(folder).constData(), uid + 4242, gid_t(-1)) == 0);
        if (runtime == u"link"_s)
            QVERIFY(::symlink(native(privateFolder).constData(), native(folder).constData()) == 0);

        // The home folder is passed in as plain text and this test does not create it; just the
        // chosen path is compared.
        const QString chosen = CheckProcessRunning::instanceLockFolder(uid, root.path(), u"/home/golfer"_s);
        QCOMPARE(chosen, usesRuntime ? folder + u"/corvane-ride"_s : u"/home/golfer/.cache/corvane-ride"_s);
    }

    // A lock folder that another user could write in, or that is not the folder it
    // seems, is refused: another user could take the lock first.
    void lockFolderRefused_data()
    {
        QTest::addColumn<QString>("made");
        QTest::addColumn<bool>("taken");
        QTest::newRow("made by the lock, private") << u"none"_s << true;
        QTest::newRow("own folder others may read") << u"0755"_s << true;
        QTest::newRow("group may write") << u"0770"_s << false;
        QTest::newRow("everyone may write") << u"0777"_s << false;
        QTest::newRow("folder of another user") << u"foreign"_s << false;
        QTest::newRow("a link to a private folder") << u"link"_s << false;
        QTest::newRow("a FIFO as the lock file") << u"fifo"_s << false;
        QTest::newRow("a link as the lock file") << u"lockLink"_s << false;
    }

    void lockFolderRefused()
    {
        QFETCH(QString, made);
        QFETCH(bool, taken);
        if (made == u"foreign"_s && ::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        QTemporaryDir temp;
        const QString folder = temp.path() + u"/corvane-ride"_s;
        const QString lock = folder + u"/instance.lock"_s;
        const QString target = temp.path() + u"/target"_s;
        QVERIFY(::mkdir(native(target).constData(), 0700) == 0);
        if (made == u"link"_s)
            QVERIFY(::symlink(native(target).constData(), native(folder).constData()) == 0);
        else if (made != u"none"_s)
            QVERIFY(::mkdir(native(folder).constData(), 0700) == 0);
        // Rows that begin with "0" are octal modes: "0770" read in base 8 is 504, which is mode
        // 0770. Of these, just the ones that let others write are refused; 0755 is accepted.
        if (made.startsWith(u'0'))
            QVERIFY(::chmod(native(folder).constData(), made.toUInt(nullptr, 8)) == 0);
        if (made == u"foreign"_s)
            QVERIFY(::chown(native(folder).constData(), ::geteuid() + 4242, gid_t(-1)) == 0);
        if (made == u"fifo"_s)
            QVERIFY(::mkfifo(native(lock).constData(), 0600) == 0);
        // The link points to a file that does not exist. Opening the lock through it would create
        // that file, which the check at the end of the test looks for.
        if (made == u"lockLink"_s)
            QVERIFY(::symlink(native(target + u"/other.lock"_s).constData(), native(lock).constData()) == 0);

        // Taken in a child, so that the lock goes with it; a FIFO must not block it.
        const pid_t child = fork();
        // Exit code 1 means taken and 0 refused. _exit runs no destructors, so the child's copy of
        // the QTemporaryDir does not delete the folder that the parent still inspects.
        if (child == 0)
            _exit(CheckProcessRunning::takeInstanceLock(lock) ? 1 : 0);
        int status = -1;
        QCOMPARE(waitpid(child, &status, 0), child);
        // A child ended by a signal fails here and is not counted as a refusal.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status) == 1, taken);
        struct stat info { };
        // A folder made by takeInstanceLock must be closed to everyone but the user.
        if (made == u"none"_s) {
            QVERIFY(::lstat(native(folder).constData(), &info) == 0);
            QCOMPARE(info.st_mode & 0777, mode_t(0700));
        }
        QVERIFY(!QFile::exists(target + u"/other.lock"_s));
    }

    void onlyOneProcessHoldsTheLock()
    {
        QTemporaryDir dir;
        const QString lock = dir.path() + u"/sub/instance.lock"_s;
        // The folder "sub" does not exist yet, so taking the lock has to create it as well. The
        // parent must still hold the lock while the child tries, and the expected exit code 0 is
        // the child's refusal.
        QVERIFY(CheckProcessRunning::takeInstanceLock(lock));
        // flock locks belong to the open file: a child that opens the file anew is refused.
        const pid_t child = fork();
        if (child == 0)
            _exit(CheckProcessRunning::takeInstanceLock(lock) ? 1 : 0);
        int status = -1;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }
};

// Starts a QCoreApplication, so no display is needed. The moc output is included below because the
// Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(CheckProcessRunningTest)
#include "test_checkprocessrunning.moc"
