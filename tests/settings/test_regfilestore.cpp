/*
 * Runs a registry-like store, kept in a REGEDIT4 text file, through its free functions such as
 * SetValue and DeleteKey, and checks what ends up on disk. The helpers mostly read the file past
 * the store, so an answer held only in memory can't pass for a stored one. An inode that changes
 * shows a replaced file, and one that stays shows an untouched file. The fixture is built anew for
 * each test, and the tests of locks and batches add a second writer: a thread or another store
 * object.
 */
#include "StoreFixture.h"

#include "settings/RegFile.h"
#include "settings/RegFileStore.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <QThread>

#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace basRegistry;
using namespace Qt::Literals::StringLiterals;

namespace {

const QByteArray kCourses = productSubkey(kCoursesSubkey);

// A file that can't be opened gives an empty array, the same as an empty file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY and QCOMPARE return only from this helper: a failed write marks the test as failed, but
// the caller goes on. An existing file is truncated in place and so keeps its inode, unlike after
// a write by the store.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Gives 0 when stat fails, so a test that compares inodes first checks that it got a real one.
ino_t inodeOf(const QString &path)
{
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Whether a process waits for a flock on the file with this inode: the kernel lists
// every waiting request in /proc/locks as "N: -> FLOCK ... major:minor:inode ...".
bool someoneWaitsForLock(ino_t inode)
{
    // If the list can't be opened the answer is false, and the caller keeps polling until its own
    // deadline.
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    // The colon and the blank delimit the number: inode 12 becomes ":12 ", which matches neither
    // ":112 " nor ":123 ".
    const QByteArray inodeField = ':' + QByteArray::number(quint64(inode)) + ' ';
    const QList<QByteArray> lines = locks.readAll().split('\n');
    // The line of a lock already held has no arrow, so the test's own lock doesn't count as a
    // waiter.
    return std::any_of(lines.cbegin(), lines.cend(),
                       [&](const QByteArray &line) { return line.contains("-> FLOCK") && line.contains(inodeField); });
}

mode_t modeOf(const QString &path)
{
    // The mask drops the file type and keeps the permission bits with set-uid, set-gid and sticky:
    // a regular file's 0100600 gives 0600.
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

QStringList folderEntries(const QString &folder)
{
    // Hidden entries are included so that no stray dot file goes unseen, and sorting by name lets
    // callers compare whole lists. FIFOs are not listed, as Qt shows them only with QDir::System.
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Parses the file anew on each call. An unparsable file, a missing key and a missing value all end
// in the same marker value, so a comparison fails with a readable result instead of following a
// null pointer.
RegValue storedValue(const QString &path, const QByteArray &keyPath, const QByteArray &name)
{
    const std::optional<RegFile> file = RegFile::parse(readAll(path));
    const RegKey *key = file ? file->findKey(Root::LocalMachine, keyPath) : nullptr;
    const RegValue *value = key ? key->findValue(name) : nullptr;
    return value ? *value : RegValue{"(missing)"_ba, 0xdead, {}};
}

} // namespace

class RegFileStoreTest : public QObject {
    Q_OBJECT

    std::optional<StoreFixture> fixture_;
    // Valid only between init() and cleanup(), because fixture_ is dereferenced without a check.
    Store &store() { return fixture_->store(); }
    QString path() const { return fixture_->filePath(); }

private slots:
    // Qt Test calls this before each test function and also before each data row, so no row sees
    // the file of the row before it.
    void init() { fixture_.emplace(StoreFixture::File); }
    void cleanup() { fixture_.reset(); }

    void defaultPath_data()
    {
        QTest::addColumn<QByteArray>("xdgConfigHome");
        QTest::addColumn<QString>("expected");

        QTest::newRow("set") << "/srv/cfg"_ba << u"/srv/cfg/corvane-ride/registry.reg"_s;
        // A null array marks the variable as unset; defaultPath() tests for it with isNull().
        QTest::newRow("unset") << QByteArray() << QDir::homePath() + u"/.config/corvane-ride/registry.reg"_s;
        // The XDG rules accept absolute paths only, so a relative one must give the same result as
        // an unset variable.
        QTest::newRow("relative is ignored") << "cfg"_ba << QDir::homePath() + u"/.config/corvane-ride/registry.reg"_s;
    }

    void defaultPath()
    {
        QFETCH(QByteArray, xdgConfigHome);
        QFETCH(QString, expected);

        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        // Asked separately because qgetenv() gives an empty array both for an unset variable and
        // for an empty one, and the two are restored differently.
        const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        if (xdgConfigHome.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", xdgConfigHome);
        // The environment is put back before any check, since a failing QCOMPARE returns at once
        // and would leave the changed variable to later tests.
        const QString path = RegFileStore::defaultPath();
        if (wasSet)
            qputenv("XDG_CONFIG_HOME", saved);
        else
            qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(path, expected);
        // Runs with the restored environment, so both sides see the same variable.
        QCOMPARE(RegFileStore().path(), RegFileStore::defaultPath());
    }

    void writesRegeditFile()
    {
        SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, 42);
        SetValue(store(), Root::LocalMachine, kCourses, "Course1"_ba, "  12,Old \"Course\"\\1  "_ba);
        // Value names match without regard to case: this write replaces the data of "Language" but
        // keeps the spelling first used. The file therefore holds one value, 43, written as
        // 0000002b.
        SetValue(store(), Root::LocalMachine, kProductKey, "LANGUAGE"_ba, 43);

        // The missing parent keys get sections of their own, parents first. The course text has
        // lost its outer blanks, while its quotes and backslash are escaped with a backslash.
        QCOMPARE(readAll(path()),
                 "REGEDIT4\r\n"
                 "\r\n"
                 "[HKEY_LOCAL_MACHINE\\Software]\r\n"
                 "\r\n"
                 "[HKEY_LOCAL_MACHINE\\Software\\Mirovex Ltd]\r\n"
                 "\r\n"
                 "[HKEY_LOCAL_MACHINE\\Software\\Mirovex Ltd\\Corvane Ride]\r\n"
                 "\"Language\"=dword:0000002b\r\n"
                 "\r\n"
                 "[HKEY_LOCAL_MACHINE\\Software\\Mirovex Ltd\\Corvane Ride\\Courses]\r\n"
                 "\"Course1\"=\"12,Old \\\"Course\\\"\\\\1\"\r\n"
                 "\r\n"_ba);
    }

    void storedKinds_data()
    {
        QTest::addColumn<bool>("asNumber");
        QTest::addColumn<qint32>("number");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<quint32>("type");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("line"); // as the file holds it

        // The outer blanks are trimmed and a zero byte ends the stored data: "Hello" takes 5 + 1 =
        // 6 bytes.
        QTest::newRow("five letters with blanks: 6 bytes")
            << false << 0 << "  Hello  "_ba << RegType::String << "Hello\0"_ba
            << "\"Value\"=\"Hello\""_ba;
        QTest::newRow("digits and comma: string") << false << 0 << "12,34"_ba << RegType::String << "12,34\0"_ba
                                                  << "\"Value\"=\"12,34\""_ba;
        // The data is little-endian, while the line shows the number with its high digits first: 3
        // is 03 00 00 00 in memory and 00000003 in the file.
        QTest::newRow("number 3: dword") << true << 3 << QByteArray() << RegType::Dword << "\x03\0\0\0"_ba
                                         << "\"Value\"=dword:00000003"_ba;
        QTest::newRow("negative number") << true << -1 << QByteArray() << RegType::Dword << "\xff\xff\xff\xff"_ba
                                         << "\"Value\"=dword:ffffffff"_ba;
        // A quoted line can't carry a zero byte or a line break, so such text is written as hex(1)
        // with its terminator. The _ba literal knows its own length and keeps the inner zero.
        QTest::newRow("zero byte inside") << false << 0 << "a\0b"_ba << RegType::String << "a\0b\0"_ba
                                          << "\"Value\"=hex(1):61,00,62,00"_ba;
        QTest::newRow("line break inside") << false << 0 << "a\r\nb"_ba << RegType::String << "a\r\nb\0"_ba
                                           << "\"Value\"=hex(1):61,0d,0a,62,00"_ba;
    }

    void storedKinds()
    {
        QFETCH(bool, asNumber);
        QFETCH(qint32, number);
        QFETCH(QByteArray, text);
        QFETCH(quint32, type);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, line);

        if (asNumber)
            SetValue(store(), Root::LocalMachine, kProductKey, "Value"_ba, number);
        else
            SetValue(store(), Root::LocalMachine, kProductKey, "Value"_ba, text);
        const RegValue stored = storedValue(path(), kProductKey, "Value"_ba);
        QCOMPARE(stored.type, type);
        QCOMPARE(stored.data, data);
        const QByteArray file = readAll(path());
        // With the line breaks on both sides the whole line must match, so extra text before or
        // after it fails the test.
        QVERIFY2(file.contains("\r\n"_ba + line + "\r\n"_ba), file.constData());
    }

    // An outside edit of another type is never lost when the store rewrites the file.
    void otherTypesSurviveWrites()
    {
        // Holds what SetValue doesn't produce: other types, data continued on a second line, a
        // dword of two bytes instead of four ("Half"), text with bytes after its first zero
        // ("Zeroed"), and a default value under another root.
        const QByteArray original = "REGEDIT4\r\n"
                                    "\r\n"
                                    "; edited by hand\r\n"
                                    "[HKEY_LOCAL_MACHINE\\Software\\Mirovex Ltd\\Corvane Ride]\r\n"
                                    "\"FirstRun\"=hex(2):25,00,54,00,\\\r\n"
                                    "  45,00,00,00\r\n"
                                    "\"Blob\"=hex:00,ff,10\r\n"
                                    "\"Multi\"=hex(7):61,00,00,62,00,00,00\r\n"
                                    "\"Half\"=hex(4):01,02\r\n"
                                    "\"Zeroed\"=hex(1):41,00,42,00\r\n"
                                    "[HKEY_CURRENT_CONFIG\\Elsewhere]\r\n"
                                    "@=\"kept\"\r\n"_ba;
        writeAll(path(), original);
        const RegFile before = RegFile::parse(original).value();

        // These read as empty although their data is in the file, so only the comparison of parsed
        // files further down can show that they survive.
        for (const QByteArray &name : {"FirstRun"_ba, "Blob"_ba, "Multi"_ba, "Half"_ba})
            QVERIFY(QueryValue(store(), Root::LocalMachine, kProductKey, name).isEmpty());
        // Reading stops at the first zero byte: 41,00,42,00 gives "A". The loop below checks that
        // the stored data still has all four bytes.
        QCOMPARE(QueryValue(store(), Root::LocalMachine, kProductKey, "Zeroed"_ba), Value::fromText("A"_ba));

        SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, 3);
        // There is no course key yet, so this deletion finds nothing; the writes around it are
        // what rewrite the file.
        DeleteKey(store(), Root::LocalMachine, kProductKey, kCoursesSubkey);
        SetValue(store(), Root::LocalMachine, kCourses, "Course1"_ba, "1,A"_ba);

        const RegFile after = RegFile::parse(readAll(path())).value();
        // Compares parsed keys and values, not bytes, so layout and the hand-written comment line
        // are not part of the check.
        for (const RegKey &key : before.keys()) {
            const RegKey *now = after.findKey(key.root, key.path);
            QVERIFY2(now, key.path.constData());
            for (const RegValue &value : key.values) {
                const RegValue *kept = now->findValue(value.name);
                QVERIFY2(kept, value.name.constData());
                QCOMPARE(*kept, value);
            }
        }
        QCOMPARE(QueryValue(store(), Root::LocalMachine, kProductKey, "Language"_ba), Value::fromNumber(3));
    }

    void replacesFileAtomically()
    {
        SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, 1);
        const ino_t first = inodeOf(path());
        QVERIFY(first != 0);
        SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, 2);
        // A new inode means a second file was written beside the old one and renamed over it. A
        // reader that still has the old file open keeps a whole copy.
        QVERIFY(inodeOf(path()) != first);

        // The temporary file is gone after the rename, while the lock file stays for the next
        // writer.
        QCOMPARE(folderEntries(fixture_->folder()), (QStringList{u"registry.reg"_s, u"registry.reg.lock"_s}));
        QCOMPARE(modeOf(fixture_->folder()), mode_t(0700));
        QCOMPARE(modeOf(path()), mode_t(0600));
    }

    void unchangedFileIsNotRewritten()
    {
        SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, 1);
        const QByteArray bytes = readAll(path());
        // Comparing bytes alone would not notice a rewrite with the same content; the inode does.
        const ino_t inode = inodeOf(path());

        // Four calls that change nothing: deleting a missing key, deleting below a missing parent,
        // setting the value already there and creating a key that exists.
        QVERIFY(!DeleteKey(store(), Root::LocalMachine, kProductKey, kCoursesSubkey));
        QVERIFY(!DeleteKey(store(), Root::LocalMachine, productSubkey("Nothing"), kCoursesSubkey));
        SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, 1);
        CreateKey(store(), Root::LocalMachine, kProductKey);

        QCOMPARE(readAll(path()), bytes);
        QCOMPARE(inodeOf(path()), inode);
    }

    // A list replaced in a batch: every read in between sees the values written so
    // far, the file keeps the old list until the end, then holds the new one whole.
    void batchReplacesListInOneWrite()
    {
        SetValue(store(), Root::LocalMachine, kCourses, "Course1"_ba, "1,Old"_ba);
        SetValue(store(), Root::LocalMachine, kCourses, "Course2"_ba, "2,Older"_ba);
        const QByteArray before = readAll(path());
        const ino_t inode = inodeOf(path());
        {
            // Its destructor ends the batch, so the inner braces decide when the file is written.
            const Batch batch(store());
            QVERIFY(DeleteKey(store(), Root::LocalMachine, kProductKey, kCoursesSubkey));
            QVERIFY(!KeyExists(store(), Root::LocalMachine, kCourses));
            for (int n = 1; n <= 3; ++n) {
                {
                    // Ends on each pass while the outer batch is still open. Its end must not
                    // write, which the unchanged bytes and inode below confirm.
                    const Batch nested(store());
                    SetValue(store(), Root::LocalMachine, kCourses, "Course" + QByteArray::number(n),
                             QByteArray::number(n) + ",New");
                }
                QCOMPARE(QueryValue(store(), Root::LocalMachine, kCourses, "Course" + QByteArray::number(n)),
                         Value::fromText(QByteArray::number(n) + ",New"));
                // Shows that a read doesn't fall through to the old list: for n = 1 the file still
                // holds "2,Older" as Course2, but the batch has deleted the key, so the result is
                // empty.
                QCOMPARE(QueryValue(store(), Root::LocalMachine, kCourses, "Course" + QByteArray::number(n + 1)),
                         Value());
                QCOMPARE(readAll(path()), before);
                QCOMPARE(inodeOf(path()), inode);
            }
        }
        QVERIFY(inodeOf(path()) != inode);
        for (int n = 1; n <= 3; ++n) {
            QCOMPARE(storedValue(path(), kCourses, "Course" + QByteArray::number(n)).data,
                     QByteArray::number(n) + ",New\0"_ba);
        }
        QCOMPARE(storedValue(path(), kCourses, "Course4"_ba).name, "(missing)"_ba);
        QCOMPARE(folderEntries(fixture_->folder()), (QStringList{u"registry.reg"_s, u"registry.reg.lock"_s}));
    }

    // The batch's changes are replayed onto the file as it is at the end, so a change
    // written meanwhile by another writer stays; a batch that only reads writes nothing.
    void batchEndsOnTheFileAsItIsThen()
    {
        SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, 1);
        const ino_t inode = inodeOf(path());
        {
            // Changes nothing, so its end must leave the inode alone.
            const Batch reading(store());
            QCOMPARE(QueryValue(store(), Root::LocalMachine, kProductKey, "Language"_ba), Value::fromNumber(1));
        }
        QCOMPARE(inodeOf(path()), inode);
        {
            const Batch batch(store());
            SetValue(store(), Root::LocalMachine, kCourses, "Course1"_ba, "7,Seven"_ba);
            // The batch belongs to the fixture's store, so this second store on the same path
            // writes at once. If the batch wrote back a whole copy taken at its start, Language
            // would return from 5 to 1.
            RegFileStore other(path());
            SetValue(other, Root::LocalMachine, kProductKey, "Language"_ba, 5);
        }
        QCOMPARE(QueryValue(store(), Root::LocalMachine, kProductKey, "Language"_ba), Value::fromNumber(5));
        QCOMPARE(QueryValue(store(), Root::LocalMachine, kCourses, "Course1"_ba), Value::fromText("7,Seven"_ba));
    }

    // A writer killed between writing and renaming leaves its temporary file behind.
    void leftoverTemporaryFileIsHarmless()
    {
        SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, 1);
        // A key line cut off before its closing bracket: parsing it would fail, so the read below
        // shows that the store ignores this file. The next write must replace it and rename it
        // away.
        writeAll(path() + u".new"_s, "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Half"_ba);
        QCOMPARE(QueryValue(store(), Root::LocalMachine, kProductKey, "Language"_ba), Value::fromNumber(1));
        SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, 2);
        QCOMPARE(QueryValue(store(), Root::LocalMachine, kProductKey, "Language"_ba), Value::fromNumber(2));
        QCOMPARE(folderEntries(fixture_->folder()), (QStringList{u"registry.reg"_s, u"registry.reg.lock"_s}));
    }

    // A write waits for the lock that another writer holds, then builds on its change.
    void writeWaitsForTheLock()
    {
        // This first write also creates the lock file, which the open() below expects to exist
        // because it passes no O_CREAT.
        SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, 1);
        const QByteArray before = readAll(path());
        const int lock = ::open(QFile::encodeName(path() + u".lock"_s).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(lock >= 0);
        // A flock belongs to the open file description, so it also holds off a thread of this
        // process that opens the lock file itself.
        QCOMPARE(::flock(lock, LOCK_EX), 0);

        // Until join() the test uses only raw file access, which keeps the store to one thread.
        // Nothing here may return early either: destroying a joinable std::thread terminates the
        // program, so results are kept in variables and checked after the join.
        std::thread writer([this] { SetValue(store(), Root::LocalMachine, kProductKey, "Other"_ba, 2); });
        // Only a hang stops the writer from asking for the lock within this bound.
        QDeadlineTimer patience(60000);
        // Polling the kernel's list proves that the writer has reached the lock, which a fixed
        // sleep could not.
        while (!someoneWaitsForLock(inodeOf(path() + u".lock"_s)) && !patience.hasExpired())
            QThread::msleep(1);
        const bool writerWaited = !patience.hasExpired();
        const QByteArray whileLocked = readAll(path());
        // The holder's own change, made under the lock, must not be lost.
        RegFile held = RegFile::parse(before).value();
        held.findKey(Root::LocalMachine, kProductKey)->values.append({"Held"_ba, RegType::Dword, "\x09\0\0\0"_ba});
        // Written before close(), which drops the flock with its only descriptor and lets the
        // writer go on.
        writeAll(path(), held.serialize());
        ::close(lock);
        writer.join();

        QVERIFY(writerWaited);
        QCOMPARE(whileLocked, before);
        // Held is there only if the writer read the file after it got the lock; a copy read
        // earlier would have overwritten it.
        QCOMPARE(QueryValue(store(), Root::LocalMachine, kProductKey, "Held"_ba), Value::fromNumber(9));
        QCOMPARE(QueryValue(store(), Root::LocalMachine, kProductKey, "Other"_ba), Value::fromNumber(2));
        QCOMPARE(QueryValue(store(), Root::LocalMachine, kProductKey, "Language"_ba), Value::fromNumber(1));
    }

    void missingFoldersAreCreated()
    {
        QTemporaryDir dir;
        const QString deep = dir.path() + u"/a/b/registry.reg"_s;
        RegFileStore deepStore(deep);
        // Reading a store whose folder is missing must not create anything; only the change below
        // does.
        QVERIFY(!KeyExists(deepStore, Root::LocalMachine, kProductKey));
        QVERIFY(!QFileInfo::exists(dir.path() + u"/a"_s));
        CreateKey(deepStore, Root::LocalMachine, kProductKey);
        QVERIFY(KeyExists(deepStore, Root::LocalMachine, kProductKey));
        QCOMPARE(modeOf(dir.path() + u"/a"_s), mode_t(0700));
        QCOMPARE(modeOf(dir.path() + u"/a/b"_s), mode_t(0700));
    }

    void emptyFileIsAnEmptyStore()
    {
        // A file of zero bytes lacks the REGEDIT4 line but counts as an empty store, so the
        // listing at the end shows no copy set aside.
        writeAll(path(), QByteArray());
        QVERIFY(QueryValue(store(), Root::LocalMachine, kProductKey, "Language"_ba).isEmpty());
        SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, 5);
        QCOMPARE(QueryValue(store(), Root::LocalMachine, kProductKey, "Language"_ba), Value::fromNumber(5));
        QCOMPARE(folderEntries(fixture_->folder()), (QStringList{u"registry.reg"_s, u"registry.reg.lock"_s}));
    }

    void unreadableFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");

        QByteArray binary;
        // Gives the same bytes on every run. 7919 & 0xff is 239, an odd step, so each run of 256
        // bytes holds every byte value once.
        for (int i = 0; i < 4096; ++i)
            binary += char((i * 7919) & 0xff);
        QTest::newRow("binary") << binary;
        QTest::newRow("garbage text") << "this is not a store\r\n{\"json\": true}\r\n"_ba;
        // The last line announces a continuation that never comes. The whole file is then refused,
        // including the Language line that is well formed.
        QTest::newRow("truncated continuation")
            << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Mirovex Ltd\\Corvane Ride]\r\n"
               "\"Language\"=dword:00000002\r\n\"Blob\"=hex:00,01,\\\r\n"_ba;
        // The value name lacks its quotes.
        QTest::newRow("hand edit gone wrong")
            << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Mirovex Ltd\\Corvane Ride]\r\n"
               "Language=2\r\n"_ba;
    }

    void unreadableFileIsKeptAside()
    {
        QFETCH(QByteArray, content);
        writeAll(path(), content);

        // Reads, and a deletion that finds no key, leave the bad file in its place under its own
        // name; it is moved aside only once there is something to write.
        QVERIFY(QueryValue(store(), Root::LocalMachine, kProductKey, "Language"_ba).isEmpty());
        QVERIFY(!KeyExists(store(), Root::LocalMachine, kProductKey));
        QVERIFY(!DeleteKey(store(), Root::LocalMachine, kProductKey, "Corvane Ride"_ba));
        QCOMPARE(readAll(path()), content);
        QCOMPARE(folderEntries(fixture_->folder()).filter(u".unreadable-"_s), QStringList());

        SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, 6);
        const QStringList kept = folderEntries(fixture_->folder()).filter(u"registry.reg.unreadable-"_s);
        QCOMPARE(kept.size(), 1);
        QVERIFY2(QRegularExpression(u"^registry\\.reg\\.unreadable-\\d{8}-\\d{6}$"_s).match(kept[0]).hasMatch(),
                 qPrintable(kept[0]));
        QCOMPARE(readAll(fixture_->folder() + u'/' + kept[0]), content);

        const std::optional<RegFile> fresh = RegFile::parse(readAll(path()));
        QVERIFY(fresh);
        QCOMPARE(QueryValue(store(), Root::LocalMachine, kProductKey, "Language"_ba), Value::fromNumber(6));
        // The new file holds just the key and its parents, with nothing taken over from the bad
        // one.
        QCOMPARE(fresh->keys().size(), 3); // Software, Mirovex Ltd, Corvane Ride

        // A second bad file in the same second gets a name of its own.
        writeAll(path(), content + "more"_ba);
        SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, 7);
        const QStringList both = folderEntries(fixture_->folder()).filter(u"registry.reg.unreadable-"_s);
        QCOMPARE(both.size(), 2);
        QByteArrayList contents;
        for (const QString &name : both)
            contents.append(readAll(fixture_->folder() + u'/' + name));
        QVERIFY(contents.contains(content));
        QVERIFY(contents.contains(content + "more"_ba));
    }

    void readOnlyFolderTakesNoChange()
    {
        SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, 4);
        const QByteArray bytes = readAll(path());
        // With the lock file gone, a writer would have to create it, which the folder no longer
        // allows.
        QFile::remove(path() + u".lock"_s);
        // 0500 lets the owner list and enter the folder but not create, rename or remove entries.
        QVERIFY(::chmod(QFile::encodeName(fixture_->folder()).constData(), 0500) == 0);

        SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, 5);
        CreateKey(store(), Root::LocalMachine, kCourses);
        // False here means that nothing was deleted, although the key exists.
        QVERIFY(!DeleteKey(store(), Root::LocalMachine, "Software\\Mirovex Ltd"_ba, "Corvane Ride"_ba));

        QCOMPARE(readAll(path()), bytes);
        QCOMPARE(folderEntries(fixture_->folder()), QStringList{u"registry.reg"_s});
        // Reading works without a lock file, and the refused 5 has not stayed behind in memory.
        QCOMPARE(QueryValue(store(), Root::LocalMachine, kProductKey, "Language"_ba), Value::fromNumber(4));
    }

    // A FIFO at the store's path is no store: it reads as empty without waiting for a
    // writer, takes no change, and stays a FIFO; the failure is a path/file access error.
    void fifoAtStorePathNeverBlocks()
    {
        QVERIFY(QDir().mkpath(fixture_->folder()));
        // A plain blocking open of a FIFO for reading waits until someone opens it for writing, so
        // a store that did so would hang this test.
        QVERIFY(::mkfifo(QFile::encodeName(path()).constData(), 0600) == 0);

        QVERIFY(!KeyExists(store(), Root::LocalMachine, kProductKey));
        QVERIFY(QueryValue(store(), Root::LocalMachine, kProductKey, "Language"_ba).isEmpty());
        SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, 3);
        {
            // The change made in a batch reaches the file only at the closing brace, so this
            // covers a failure at that point too.
            const Batch batch(store());
            SetValue(store(), Root::LocalMachine, kCourses, "Course1"_ba, "7,Seven"_ba);
        }
        QVERIFY(store().lastChangeFailure());
        QCOMPARE(store().lastChangeFailure()->number(), 75);
        QCOMPARE(store().lastChangeFailure()->description(), u"Path/File access error"_s);
        struct stat info { };
        // lstat() looks at the path itself, so a symbolic link put there would not pass for the
        // FIFO.
        QVERIFY(::lstat(QFile::encodeName(path()).constData(), &info) == 0);
        QVERIFY(S_ISFIFO(info.st_mode));
        QVERIFY(QueryStoredValue(store(), Root::LocalMachine, kProductKey, "Language"_ba).isEmpty());
    }

    // FIFOs left under the names of the store's own helper files do not hold a write.
    void fifoAtHelperFilesNeverBlocks_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("temporary file") << u".new"_s;
        QTest::newRow("lock file") << u".lock"_s;
    }

    void fifoAtHelperFilesNeverBlocks()
    {
        QFETCH(QString, suffix);
        QVERIFY(QDir().mkpath(fixture_->folder()));
        // Opening a FIFO for writing blocks as well while it has no reader, which is the case for
        // the temporary file.
        QVERIFY(::mkfifo(QFile::encodeName(path() + suffix).constData(), 0600) == 0);
        SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, 3);
        QCOMPARE(storedValue(path(), kProductKey, "Language"_ba).type, RegType::Dword);
        // Not hanging isn't enough: the write must succeed in full with the FIFO in the way.
        QVERIFY(!store().lastChangeFailure());
    }

    // A write confirmed at once goes past an open batch to the file; the batch still
    // sees it, and its own changes reach the file when it ends.
    void writeAtOnceGoesPastABatch()
    {
        {
            const Batch batch(store());
            SetValue(store(), Root::LocalMachine, kCourses, "Course1"_ba, "7,Seven"_ba);
            SetValueAtOnce(store(), Root::LocalMachine, kProductKey, "Language"_ba, 4);
            // The length is given because a bare char pointer is measured up to the first zero
            // byte, which would leave 1 byte of the 4.
            QCOMPARE(storedValue(path(), kProductKey, "Language"_ba).data, QByteArray("\x04\0\0\0", 4));
            QCOMPARE(storedValue(path(), kCourses, "Course1"_ba).name, "(missing)"_ba);
            QCOMPARE(QueryValue(store(), Root::LocalMachine, kProductKey, "Language"_ba), Value::fromNumber(4));
            // QueryStoredValue answers from the file alone and QueryValue includes the open batch,
            // so they agree on Language but differ on Course1.
            QCOMPARE(QueryStoredValue(store(), Root::LocalMachine, kProductKey, "Language"_ba), Value::fromNumber(4));
            QVERIFY(QueryStoredValue(store(), Root::LocalMachine, kCourses, "Course1"_ba).isEmpty());
        }
        QCOMPARE(QueryValue(store(), Root::LocalMachine, kCourses, "Course1"_ba), Value::fromText("7,Seven"_ba));
        // The end of the batch must not undo the direct write.
        QCOMPARE(QueryValue(store(), Root::LocalMachine, kProductKey, "Language"_ba), Value::fromNumber(4));
    }

    void failureOfAReadOnlyFileIsTold()
    {
        SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, 4);
        QVERIFY(!store().lastChangeFailure());
        fixture_->makeReadOnly();
        SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, 5);
        QVERIFY(store().lastChangeFailure());
        // A read-only file is reported under a different number than the FIFO at the store's path,
        // which gives 75.
        QCOMPARE(store().lastChangeFailure()->number(), 70);
        QCOMPARE(store().location(), path());
    }

    void namesThatCannotBeWritten_data()
    {
        // Kept as int so that a row can hold 99, which is converted to Root only at the call.
        QTest::addColumn<int>("root");
        QTest::addColumn<QByteArray>("keyPath");
        QTest::addColumn<QByteArray>("name");

        const int machine = int(Root::LocalMachine);
        QTest::newRow("line break in value name") << machine << kProductKey << "Lang\r\nuage"_ba;
        QTest::newRow("zero byte in value name") << machine << kProductKey << "Lang\0uage"_ba;
        // Written out as it stands, this path would start a second section line in the file.
        QTest::newRow("line break in key path") << machine << kProductKey + "\n[HKEY_USERS\\X]"_ba
                                                << "Language"_ba;
        QTest::newRow("root out of range") << 99 << kProductKey << "Language"_ba;
    }

    void namesThatCannotBeWritten()
    {
        QFETCH(int, root);
        QFETCH(QByteArray, keyPath);
        QFETCH(QByteArray, name);

        SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, 1);
        const QByteArray bytes = readAll(path());
        SetValue(store(), Root(root), keyPath, name, 2);
        // In the rows with a bad value name the key path is good and exists already, so this call
        // has nothing to do; in the others it must be refused.
        CreateKey(store(), Root(root), keyPath);
        QCOMPARE(readAll(path()), bytes);
    }
};

// Needs no display. The moc include below it is required because a class with Q_OBJECT is defined
// in this source file.
QTEST_GUILESS_MAIN(RegFileStoreTest)
#include "test_regfilestore.moc"
