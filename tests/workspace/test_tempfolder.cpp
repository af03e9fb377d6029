/*
 * Runs workspace::InitTempFolder on scratch folders and checks three things: which files remain,
 * what the session holds, and which message a failed start leads to. Each of those tests builds
 * its own QTemporaryDir and base::Session, so they share no state and can run in any order. The
 * last test checks the default folder path instead and changes the process environment while it
 * runs.
 */
#include "base/Session.h"
#include "WindowSink.h"
#include "workspace/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

class TempFolderTest : public QObject {
    Q_OBJECT

private:
    // A QVERIFY that fails in here returns from touch() alone: the test is marked as failed, but
    // its body runs on. Empty permissions leave the file with those it was created with.
    static void touch(const QString &path, QFileDevice::Permissions permissions = {})
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("left over");
        file.close();
        if (permissions)
            QVERIFY(file.setPermissions(permissions));
    }

private slots:
    void firstStartCreatesPrivateFolder()
    {
        QTemporaryDir root;
        // None of the three levels below the root exists yet, so the start has to create the whole
        // chain.
        const QString folder = root.path() + u"/cache/corvane-ride/Temp/"_s;
        base::Session session;

        QVERIFY(workspace::InitTempFolder(session, folder).ok());

        QCOMPARE(session.strTempFolder, folder);
        QCOMPARE(session.strCountyFile, u"County.mx"_s);
        QVERIFY(QFileInfo(folder).isDir());
        // The mask drops the owner's bits, so the result is empty exactly when none of the three
        // named bits is set.
        QCOMPARE(QFile::permissions(folder) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
                 QFileDevice::Permissions());
    }

    void leftoversAreRemoved_data()
    {
        // Column names and types have to match the QFETCH lines of leftoversAreRemoved().
        QTest::addColumn<bool>("raw");
        QTest::addColumn<bool>("cleaned");
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("both read-only") << true << true << true;
        QTest::newRow("only the cleaned file") << false << true << false;
        QTest::newRow("only the raw file") << true << false << false;
        QTest::newRow("folder there, no files") << false << false << false;
    }

    // Runs once for each row. County.mx and mxCorvanePlus.dat are there in each row and have to
    // survive, so clearing the whole folder would fail the test.
    void leftoversAreRemoved()
    {
        QFETCH(bool, raw);
        QFETCH(bool, cleaned);
        QFETCH(bool, readOnly);
        QTemporaryDir root;
        const QString folder = root.path() + u"/"_s;
        // On a POSIX system deleting a file needs write permission on its folder, not on the file,
        // so a read-only leftover can still go.
        const QFileDevice::Permissions permissions = readOnly ? QFileDevice::ReadOwner : QFileDevice::Permissions();
        if (raw)
            touch(folder + u"tempcorvmg.mx"_s, permissions);
        if (cleaned)
            touch(folder + u"tempcorvmgz.mx"_s, permissions);
        touch(folder + u"County.mx"_s);
        touch(folder + u"mxCorvanePlus.dat"_s);
        base::Session session;

        QVERIFY(workspace::InitTempFolder(session, folder).ok());

        QVERIFY(!QFile::exists(folder + u"tempcorvmg.mx"_s));
        QVERIFY(!QFile::exists(folder + u"tempcorvmgz.mx"_s));
        QVERIFY(QFile::exists(folder + u"County.mx"_s));
        QVERIFY(QFile::exists(folder + u"mxCorvanePlus.dat"_s));
    }

    // FIFOs named like the download files do not hold the start: they go like files.
    void fifoLeftoversAreRemovedWithoutBlocking()
    {
        QTemporaryDir root;
        const QString folder = root.path() + u"/"_s;
        for (const QString &name : {u"tempcorvmg.mx"_s, u"tempcorvmgz.mx"_s})
            QVERIFY(::mkfifo(QFile::encodeName(folder + name).constData(), 0600) == 0);
        base::Session session;

        QVERIFY(workspace::InitTempFolder(session, folder).ok());
        // QDir::System makes the listing include FIFOs. Without it the list would be empty even if
        // both were still there.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), QStringList());
    }

    void folderThatCannotBeCreatedEndsTheStart()
    {
        QTemporaryDir root;
        // A plain file in the middle of the path makes creating the folder fail for root too,
        // which taking permissions away would not.
        touch(root.path() + u"/plainfile"_s);
        const QString folder = root.path() + u"/plainfile/Temp/"_s;
        base::Session session;

        const workspace::TempFolderStart started = workspace::InitTempFolder(session, folder);
        QVERIFY(!started.ok());

        // As the window tells it before the program ends.
        const app::WindowMessage shown = app::tempFolderMessage(started);
        QCOMPARE(shown.title, u"Corvane Ride Rizeza Golf"_s);
        QCOMPARE(shown.icon, base::MessageIcon::Critical);
        QCOMPARE(shown.text,
                 u"An error has occured while trying to delete temporary files \r\n"_s + folder
                     + u"tempcorvmg.mx and/or "_s + folder
                     + u"tempcorvmgz.mx. \r\nPlease delete these files by hand or contact Mirovex \r\n"
                       u"and quote error number 1000/76 : \r\nPath not found"_s);
    }

    void leftoverThatCannotBeDeletedEndsTheStart()
    {
        // A folder in place of the cleaned file cannot be deleted as a file, also by root.
        QTemporaryDir root;
        const QString folder = root.path() + u"/"_s;
        touch(folder + u"tempcorvmg.mx"_s);
        QVERIFY(QDir().mkdir(folder + u"tempcorvmgz.mx"_s));
        base::Session session;

        const workspace::TempFolderStart started = workspace::InitTempFolder(session, folder);
        QVERIFY(!started.ok());

        // The plain file is gone although the start failed on the other one.
        QVERIFY(!QFile::exists(folder + u"tempcorvmg.mx"_s));
        QCOMPARE(started.failure->number(), base::FailureCode::PathFileAccess);
        QVERIFY(app::tempFolderMessage(started).text.endsWith(u"1000/75 : \r\nPath/File access error"_s));
    }

    void defaultFolderFollowsXdgCacheHome()
    {
        // qgetenv gives an empty array both for an unset and for an empty variable, so whether it
        // was set is kept apart.
        const bool wasSet = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
        const QByteArray before = qgetenv("XDG_CACHE_HOME");
        // A failing QCOMPARE returns early; the guard puts the variable back on that path as well.
        const auto restore = qScopeGuard([&] {
            if (wasSet)
                qputenv("XDG_CACHE_HOME", before);
            else
                qunsetenv("XDG_CACHE_HOME");
        });
        qputenv("XDG_CACHE_HOME", "/somewhere/cache");
        QCOMPARE(workspace::defaultTempFolder(), u"/somewhere/cache/corvane-ride/Temp/"_s);
        qunsetenv("XDG_CACHE_HOME");
        QCOMPARE(workspace::defaultTempFolder(), QDir::homePath() + u"/.cache/corvane-ride/Temp/"_s);
    }
};

QTEST_GUILESS_MAIN(TempFolderTest)
#include "test_tempfolder.moc"
