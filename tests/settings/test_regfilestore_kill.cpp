/*
 * Kills a separate writer process at random moments, again and again, and checks after each kill
 * that the store file is whole. The writer is given the path and its first round number, and the
 * round stored in every course entry exposes a mix of two writes or a list from an earlier writer.
 * The folder is not reset between kills, so each writer starts on what the last one left. Finally
 * a store in this process writes over the remains.
 */
#include "settings/RegFile.h"
#include "settings/RegFileStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace basRegistry;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kKills = 200;
// Gives each writer its own range: the one for kill 3 starts at round 3,000,000 and must stay
// below 4,000,000.
constexpr qint64 kRoundsPerWriter = 1'000'000;
const QByteArray kCourses = productSubkey(kCoursesSubkey);

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Checks that the course list is what one write of the writer left: no key (just
// deleted), or entries 1..m of one round r, m no more than that round's count.
// Gives the round, or -1 for no key; sets failure otherwise.
qint64 checkCourses(const RegFile &file, QString &failure)
{
    const RegKey *key = file.findKey(Root::LocalMachine, kCourses);
    if (!key)
        return -1;
    // The key and its first entry must arrive in one write, so a key without entries is a
    // half-done change.
    if (key->values.isEmpty()) {
        failure = u"an empty course key"_s;
        return -1;
    }
    qint64 round = -1;
    for (qsizetype i = 0; i < key->values.size(); ++i) {
        const RegValue &value = key->values[i];
        const QByteArray expectedName = "Course" + QByteArray::number(i + 1);
        // Removes the final zero byte; chopped() must not be asked for more bytes than there are,
        // hence the 0 for empty data.
        const QByteArrayList parts = value.data.chopped(value.data.isEmpty() ? 0 : 1).split(',');
        // The size is tested before parts[1] is read, so an entry without a comma is reported and
        // not read out of range.
        if (value.name != expectedName || value.type != RegType::String || !value.data.endsWith('\0')
            || parts.size() != 2 || parts[1] != QByteArray::number(i + 1)) {
            failure = u"unexpected entry "_s + QString::fromLatin1(value.name.toPercentEncoding());
            return -1;
        }
        bool ok = false;
        const qint64 entryRound = parts[0].toLongLong(&ok);
        if (!ok || (round >= 0 && entryRound != round)) {
            failure = u"entries of different rounds"_s;
            return -1;
        }
        round = entryRound;
    }
    // Round 9 allows 1 + 9 % 7 = 3 entries: "9,1", "9,2" and "9,3". A shorter list passes.
    if (key->values.size() > 1 + round % 7)
        failure = u"more entries than the round wrote"_s;
    return round;
}

} // namespace

class RegFileStoreKillTest : public QObject {
    Q_OBJECT

private slots:
    void killedWriterLeavesWholeFile()
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + u"/config"_s;
        const QString path = folder + u"/registry.reg"_s;

        // Data the writer never touches, among it a value of another type.
        RegFile outside;
        // Refers into outside and is compared after every kill, so outside must not change from
        // here on.
        RegKey &product = outside.createKey(Root::LocalMachine, kProductKey);
        product.values.append({"Language"_ba, RegType::Dword, "\x02\0\0\0"_ba});
        product.values.append({"FirstRun"_ba, RegType::ExpandString, "%\0X\0%\0\0\0"_ba});
        QVERIFY(QDir().mkpath(folder));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(outside.serialize());
        }

        const quint32 seed = QRandomGenerator::securelySeeded().generate();
        // Logged so that the same delays can be used again; where a kill lands still depends on
        // scheduling.
        qInfo("random seed %u", seed);
        QRandomGenerator random(seed);

        QElapsedTimer clock;
        clock.start();
        int killedWithTemporaryFile = 0;
        int roundsSeen = 0;
        for (int kill = 0; kill < kKills; ++kill) {
            const qint64 firstRound = qint64(kill) * kRoundsPerWriter;

            QProcess writer;
            writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            writer.start(QStringLiteral(STORE_WRITER), {path, QString::number(firstRound)});
            QVERIFY2(writer.waitForStarted(60'000), qPrintable(writer.errorString()));
            // The first output shows that the writer is at work; without this wait a kill could
            // hit process start-up and test nothing.
            QVERIFY2(writer.waitForReadyRead(60'000), "the writer did not start writing");
            QThread::usleep(random.bounded(12'000));
            // On Unix this is SIGKILL, which can't be caught, so the writer gets no chance to
            // clean up. CrashExit below confirms that it did not end by itself.
            writer.kill();
            QVERIFY(writer.waitForFinished(60'000));
            QCOMPARE(writer.exitStatus(), QProcess::CrashExit);

            const std::optional<RegFile> file = RegFile::parse(readAll(path));
            QVERIFY2(file, qPrintable(u"torn store file after kill %1"_s.arg(kill)));
            QString failure;
            const qint64 round = checkCourses(*file, failure);
            QVERIFY2(failure.isEmpty(), qPrintable(failure + u" after kill %1"_s.arg(kill)));
            if (round >= 0) {
                // For kill 2 the round must lie from 2,000,000 to 2,999,999; a list left by the
                // writer before fails.
                QVERIFY2(round >= firstRound && round < firstRound + kRoundsPerWriter,
                         qPrintable(u"round %1 is not of the last writer (kill %2)"_s.arg(round).arg(kill)));
                ++roundsSeen;
            }
            const RegKey *productNow = file->findKey(Root::LocalMachine, kProductKey);
            QVERIFY(productNow);
            QCOMPARE(productNow->values, product.values);

            // A temporary file is allowed at this point and only counted; nothing else may be left
            // over.
            QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
            if (entries.removeAll(u"registry.reg.new"_s) > 0)
                ++killedWithTemporaryFile;
            entries.sort();
            QCOMPARE(entries, (QStringList{u"registry.reg"_s, u"registry.reg.lock"_s}));
        }

        // The next write goes through whatever the last writer left behind.
        RegFileStore store(path);
        SetValue(store, Root::LocalMachine, kCourses, "Course1"_ba, "final,1"_ba);
        QCOMPARE(QueryValue(store, Root::LocalMachine, kCourses, "Course1"_ba), Value::fromText("final,1"_ba));
        QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        entries.sort();
        // Here the temporary file is not filtered out: a completed write must have used it up.
        QCOMPARE(entries, (QStringList{u"registry.reg"_s, u"registry.reg.lock"_s}));

        // The counts show how often a kill hit a write under way. They are not checked, as they
        // vary with timing.
        qInfo("%d kills in %lld ms; %d left a list of a known round, %d left a temporary file", kKills, clock.elapsed(),
              roundsSeen, killedWithTemporaryFile);
    }
};

QTEST_GUILESS_MAIN(RegFileStoreKillTest)
#include "test_regfilestore_kill.moc"
