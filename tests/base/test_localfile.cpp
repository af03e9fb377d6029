/*
 * Checks which kinds of directory entry base::LocalFile::openRegular accepts for reading and
 * writing, and which failure number it throws for the others. Each data row names what to place at
 * the path, the direction and the expected result. The test body builds that entry in a temporary
 * folder of its own, so no row sees the leftovers of another, then makes the call and compares
 * either the bytes or the caught number.
 */
#include "base/Failure.h"
#include "base/LocalFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

class LocalFileTest : public QObject {
    Q_OBJECT

private slots:
    // Only a regular file opens: whatever else carries the name fails at once with a
    // path/file access error, never waiting for a FIFO's other end.
    void openRegular_data()
    {
        QTest::addColumn<QString>("present");
        QTest::addColumn<bool>("writes");
        // Zero means that the open must succeed; otherwise this is the number the thrown
        // base::Failure must carry.
        QTest::addColumn<int>("failure");
        // Read rows expect these bytes from the file, write rows write them and read them back;
        // rows that fail leave them unused.
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("read a file") << u"file"_s << false << 0 << "old content"_ba;
        // The shorter text shows that the old file is emptied first: without truncation, "new"
        // over "old content" would read back as "new content".
        QTest::newRow("write over a file") << u"file"_s << true << 0 << "new"_ba;
        QTest::newRow("write a new file") << u"nothing"_s << true << 0 << "new"_ba;
        QTest::newRow("read a missing file")
            << u"nothing"_s << false << base::FailureCode::FileNotFound << QByteArray();
        QTest::newRow("read a FIFO") << u"fifo"_s << false << base::FailureCode::PathFileAccess << QByteArray();
        QTest::newRow("write a FIFO") << u"fifo"_s << true << base::FailureCode::PathFileAccess << QByteArray();
        QTest::newRow("read a folder") << u"folder"_s << false << base::FailureCode::PathFileAccess << QByteArray();
        QTest::newRow("read through a link") << u"link"_s << false << base::FailureCode::PathFileAccess << QByteArray();
        QTest::newRow("write through a link") << u"link"_s << true << base::FailureCode::PathFileAccess << QByteArray();
    }

    void openRegular()
    {
        QFETCH(QString, present);
        QFETCH(bool, writes);
        QFETCH(int, failure);
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"tempcorvmgz.mx"_s);
        const QString target = dir.filePath(u"target"_s);
        {
            // Naming a path creates nothing until open(), so the path stays free for mkfifo, mkdir
            // and symlink, which fail on an existing name. The end of the block closes the file
            // and flushes its 11 bytes before the tested call.
            QFile made(present == u"link"_s ? target : path);
            if (present == u"file"_s || present == u"link"_s)
                QVERIFY(made.open(QIODevice::WriteOnly) && made.write("old content") == 11);
        }
        if (present == u"fifo"_s)
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        if (present == u"folder"_s)
            QVERIFY(::mkdir(QFile::encodeName(path).constData(), 0700) == 0);
        if (present == u"link"_s)
            QVERIFY(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0);

        QFile file(path);
        try {
            base::LocalFile::openRegular(file, writes ? QIODevice::WriteOnly : QIODevice::ReadOnly);
            // Reached only when nothing was thrown, so a row that expects a failure stops here.
            QCOMPARE(failure, 0);
            if (writes) {
                QCOMPARE(file.write(content), content.size());
                // Closing flushes QFile's buffer; the second QFile could otherwise miss the bytes.
                file.close();
                QFile written(path);
                QVERIFY(written.open(QIODevice::ReadOnly));
                QCOMPARE(written.readAll(), content);
            } else {
                QCOMPARE(file.readAll(), content);
            }
        } catch (const base::Failure &caught) {
            QCOMPARE(caught.number(), failure);
        }
        // A refusal must also leave the link's target intact, which an open that truncated before
        // checking would not.
        if (present == u"link"_s) {
            QFile kept(target);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), "old content"_ba);
        }
    }
};

QTEST_GUILESS_MAIN(LocalFileTest)
#include "test_localfile.moc"
