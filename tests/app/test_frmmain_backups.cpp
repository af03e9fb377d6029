/*
 * Runs the main window against a handheld that is a folder in a temporary directory, with a local
 * course server and recorded message boxes. A Pc holds what outlives a window: the device folder,
 * the settings and the backups. A Run is one start of the window on that Pc, so a test creates
 * several Runs on one Pc to see what is remembered. Tests load the window, click the device button
 * to connect, click it again to update, then compare the tooltip, the menu, the messages and the
 * bytes of golf.db and golf.inf. Restores go through a callback that records the copies offered
 * and answers with the id of one.
 */
#include "BackupDialogs.h"
#include "base/Session.h"
#include "device/FolderDevice.h"
#include "device/InfoFile.h"
#include "device/PairBackups.h"
#include "frmMain.h"
#include "support/CourseServerProcess.h"
#include "support/MemoryStore.h"
#include "support/RecordingSeams.h"

#include <QAction>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

// The window with a handheld as a folder, the reference course server and the
// backups of one PC: what the owner sees of the courses on the handheld, and the
// earlier pairs put back from the menu.
namespace {

// The line end belongs to the value: these bytes go into serial.inf and into the MD5 sum, so
// trimming one side alone would make the pair fail its check.
const QByteArray kSerial = "CR-3\r\n"_ba;
const QByteArray kOldDatabase = "C,1291,Old Course\r\nH,1,4,1,350\r\n"_ba;

QByteArray md5Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// The sum covers the database followed by the serial number, in that order. That ties the pair to
// this handheld: the same golf.db with another serial.inf no longer matches.
QByteArray oldInfo()
{
    return "version     1.08.12.5\r\nmd5sum      "_ba + md5Hex(kOldDatabase + kSerial) + "\r\n"_ba;
}

// A file that cannot be opened reads as empty, so a comparison with expected contents fails for a
// missing file too.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates missing parent folders and replaces earlier contents. A failed QVERIFY or QCOMPARE marks
// the test as failed but returns from this helper alone; the caller goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// What stays on the PC and on the handheld from one start of the window to the next.
struct Pc {
    Pc()
    {
        // A language was chosen on this PC before: no language dialog at the start.
        basRegistry::SetValue(store, basRegistry::Root::LocalMachine, basRegistry::kProductKey, "Language", 0);
        // With the serial number in place, golf.db and golf.inf below form a whole pair, yet one
        // that no update from this PC wrote.
        writeFile(deviceRoot() + u"/DUVIRA/serial.inf"_s, kSerial);
        writeFile(dbFolder() + u"/golf.db"_s, kOldDatabase);
        writeFile(dbFolder() + u"/golf.inf"_s, oldInfo());
    }
    QString deviceRoot() const { return temp.path() + u"/device"_s; }
    QString dbFolder() const { return deviceRoot() + u"/DUVIRA/DB"_s; }
    QString backups() const { return temp.path() + u"/backups"_s; }

    // The folder is deleted with the Pc, so a Pc is declared before the Runs that work in it.
    QTemporaryDir temp;
    basRegistry::MemoryStore store;
};

// One start of the window, connected to the handheld.
struct Run {
    // The callbacks given to the window capture this, so a Run has to stay at the address where it
    // was built. An empty backups path means that no copies are kept.
    Run(Pc &pc, const QByteArray &endpoint, QString backups)
        : device(pc.deviceRoot())
    {
        window = std::make_unique<frmMain>(
            frmMainServices{session,
                            pc.store,
                            device,
                            &messages,
                            {endpoint, QByteArrayLiteral(CORVANE_REQUEST_SECRET)},
                            pc.temp.path() + u"/Temp/"_s,
                            std::move(backups),
                            [this] {
                                // onTurn is empty unless a test sets it, and calling an empty
                                // std::function would throw.
                                if (onTurn)
                                    onTurn();
                            },
                            // The second that the serial number stays on the screen passes at once.
                            [this] { return clock += 500; },
                            [this](const QList<update::KeptCopy> &copies) {
                                // The list is recorded before the choice is made, so a cancelled
                                // dialog counts as an offer too. With no choose set, the answer is
                                // a null string, which is a cancel.
                                offered.append(copies);
                                return choose ? choose(copies) : QString();
                            }});
    }

    void connect()
    {
        QVERIFY(window->Load());
        // One button leads through the stages, and its tag tells which comes next: "Update" after
        // this click, "Close" after an update has gone through.
        window->cmdUpdateDevice_Click();
        QCOMPARE(window->cmdUpdateDevice->property("tag").toString(), u"Update"_s);
    }
    void transfer(qint32 id, const QString &name)
    {
        // Passing the list as parent appends the row and hands its ownership to the list. The
        // course id travels in Qt::UserRole, apart from the visible name.
        auto *row = new QListWidgetItem(name, window->lstDevice);
        row->setData(Qt::UserRole, id);
    }
    QString tip() const { return window->lstDevice->toolTip(); }
    // Menu > Courses on the Handheld: its heading and rows.
    QStringList coursesBox() const
    {
        // The box is looked up as a child of the window once trigger() has returned. A second call
        // in the same Run therefore reads what the window shows by then, as the test after an
        // Update relies on.
        window->mnuMainHandheldCourses->trigger();
        auto *box = window->findChild<app::HandheldCoursesBox *>();
        // Without a box the result is empty, so the caller's comparison fails instead of a null
        // pointer being followed.
        if (!box)
            return {};
        QStringList lines{box->heading->text()};
        for (int row = 0; row < box->courses->count(); ++row)
            lines.append(box->courses->item(row)->text());
        return lines;
    }

    base::Session session;
    device::FolderDevice device;
    base::RecordingMessageBoxes messages;
    // Each reading adds 500 and returns the sum: 500, 1000, 1500. A wait of 1000 is thus over two
    // readings after it began, without any real delay.
    qint64 clock = 0;
    std::function<void()> onTurn;
    std::function<QString(const QList<update::KeptCopy> &)> choose;
    QList<QList<update::KeptCopy>> offered;
    // Declared last so that it is destroyed first, while the session, device and messages it was
    // given still exist.
    std::unique_ptr<frmMain> window;
};

const QString kNotWrittenHere
    = u"Which courses are on the handheld is not known: its golf.inf matches no update written from this PC."_s;

} // namespace

// The course server is shared by all tests, while each test that opens the window makes a Pc of
// its own, so no test sees another's handheld or backups.
class FrmMainBackupsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the tests and skips them all if it fails.
    void initTestCase() { QVERIFY(server_.start(serverFolder_.path())); }

    void menuEntries_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("courses");
        QTest::addColumn<QString>("restore");
        QTest::newRow("English") << 0 << u"Courses on the &Handheld"_s << u"&Restore Earlier Courses"_s;
        QTest::newRow("French") << 1 << u"&Golfs sur l'appareil"_s << u"&Restaurer des golfs précédents"_s;
        QTest::newRow("Finnish") << 3 << u"&Laitteen kentät"_s << u"&Palauta aiemmat kentät"_s;
        QTest::newRow("Swedish") << 4 << u"&Banor på enheten"_s << u"Åte&rställ tidigare banor"_s;
        QTest::newRow("English (South Africa)") << 6 << u"Courses on the &Handheld"_s << u"&Restore Earlier Courses"_s;
        QTest::newRow("German") << 8 << u"&Golfplätze auf dem Gerät"_s << u"Frühere Golfplätze &wiederherstellen"_s;
    }
    // Each in the window's language, with a mnemonic of its own in the menu; both wait
    // for the handheld that Connect finds, and restore for a place to keep copies.
    void menuEntries()
    {
        QFETCH(int, language);
        QFETCH(QString, courses);
        QFETCH(QString, restore);
        Pc pc;
        Run run(pc, server_.endpointUrl(), pc.backups());
        QVERIFY(run.window->Load());
        // The language changes after Load, so SetFormText has to run again to renew the captions.
        run.session.intLanguage = qint16(language);
        run.window->SetFormText();
        frmMain &w = *run.window;
        QCOMPARE(w.mnuMainHandheldCourses->text(), courses);
        QCOMPARE(w.mnuMainRestore->text(), restore);
        QStringList mnemonics;
        for (QAction *entry : w.mnuMain->actions()) {
            const QString text = entry->text();
            // Takes the letter after the "&": in "Courses on the &Handheld" the sign is at index
            // 15, so mid(16, 1) gives "H", compared as "h". A caption without the sign yields its
            // first letter, since indexOf returns -1.
            mnemonics.append(text.mid(text.indexOf(u'&') + 1, 1).toLower());
        }
        // A set drops duplicates, so equal sizes mean that no two entries share a letter.
        QCOMPARE(QSet<QString>(mnemonics.begin(), mnemonics.end()).size(), mnemonics.size());
        QVERIFY(!w.mnuMainHandheldCourses->isEnabled());
        QVERIFY(!w.mnuMainRestore->isEnabled());

        w.cmdUpdateDevice_Click();
        QVERIFY(w.mnuMainHandheldCourses->isEnabled());
        QVERIFY(w.mnuMainRestore->isEnabled());

        // A second window on the same handheld but without a backups folder: connecting enables
        // the list of courses, while restore stays off.
        Run noBackups(pc, server_.endpointUrl(), QString());
        noBackups.connect();
        QVERIFY(noBackups.window->mnuMainHandheldCourses->isEnabled());
        QVERIFY(!noBackups.window->mnuMainRestore->isEnabled());
    }

    // After Connect, after an Update and at the next start: the transfer area's
    // tooltip and the menu tell the courses that golf.inf vouches for, when this PC
    // wrote them, and say so when it did not.
    void coursesOnTheHandheld()
    {
        Pc pc;
        {
            // The inner scope ends this Run before the next start, so what the next window knows
            // can come only from the Pc.
            Run run(pc, server_.endpointUrl(), pc.backups());
            run.connect();
            QCOMPARE(run.tip(), kNotWrittenHere);
            QCOMPARE(run.coursesBox(), QStringList{u"Handheld CR-3: "_s + kNotWrittenHere});

            run.transfer(1001, u"Ashwick Links"_s);
            run.transfer(1013, u"Coldley Golf Club"_s);
            // Combined with "and" at each turn of a running step: a single turn with the entry
            // enabled turns it false for good.
            bool restoreOffDuringUpdate = true;
            run.onTurn = [&] {
                if (run.window->isStepRunning())
                    restoreOffDuringUpdate = restoreOffDuringUpdate && !run.window->mnuMainRestore->isEnabled();
            };
            run.window->cmdUpdateDevice_Click();
            // The lambda refers to a local declared after run and so destroyed before it; clearing
            // it keeps later turns from touching that local.
            run.onTurn = {};
            QCOMPARE(run.window->cmdUpdateDevice->property("tag").toString(), u"Close"_s);
            QVERIFY(restoreOffDuringUpdate);
            QVERIFY(run.window->mnuMainRestore->isEnabled());
            // The time of writing is not fixed, so the text is checked at its start and its end,
            // around the date.
            QVERIFY2(run.tip().startsWith(u"On the handheld, written from this PC on "_s), qPrintable(run.tip()));
            QVERIFY2(run.tip().endsWith(u":\n1001 Ashwick Links\n1013 Coldley Golf Club"_s), qPrintable(run.tip()));
            QCOMPARE(run.window->lblTransfer->toolTip(), run.tip());
            const QStringList box = run.coursesBox();
            QCOMPARE(box.mid(1), (QStringList{u"1001  Ashwick Links"_s, u"1013  Coldley Golf Club"_s}));
            QVERIFY2(box.first().startsWith(u"Handheld CR-3: 2 courses written from this PC on "_s),
                     qPrintable(box[0]));
            // The version comes with the update, so the expected text is built from the golf.inf
            // now on the handheld rather than from a constant.
            const QByteArray version = device::InfoFile::parse(readFile(pc.dbFolder() + u"/golf.inf"_s)).version;
            QVERIFY2(box.first().endsWith(u" (golf.inf "_s + QString::fromLatin1(version) + u")."_s),
                     qPrintable(box[0]));
            QCOMPARE(run.messages.shown.size(), 0);
        }
        // The lambda returns the tooltip as a copy and ends its Run, so this window is gone before
        // the files are changed below.
        const QString written = [&] {
            Run next(pc, server_.endpointUrl(), pc.backups());
            next.connect();
            return next.tip();
        }();
        QVERIFY2(written.endsWith(u":\n1001 Ashwick Links\n1013 Coldley Golf Club"_s), qPrintable(written));

        // golf.db changed behind golf.inf's back: its courses are not told.
        writeFile(pc.dbFolder() + u"/golf.db"_s, readFile(pc.dbFolder() + u"/golf.db"_s) + "H,1");
        // golf.inf still carries the sum of the former bytes, so the three appended ones are
        // enough for a mismatch.
        Run damaged(pc, server_.endpointUrl(), pc.backups());
        damaged.connect();
        QCOMPARE(damaged.tip(),
                 u"Which courses are on the handheld is not known: its golf.db does not match its golf.inf."_s);
        // And without a pair there are none.
        QFile::remove(pc.dbFolder() + u"/golf.db"_s);
        QFile::remove(pc.dbFolder() + u"/golf.inf"_s);
        Run empty(pc, server_.endpointUrl(), pc.backups());
        empty.connect();
        QCOMPARE(empty.tip(), u"The handheld holds no course database (golf.db and golf.inf)."_s);
    }

    // Courses that reached the handheld but could not be noted on this PC: the owner
    // is told, and the window does not claim to know them.
    void coursesThatCannotBeNoted()
    {
        Pc pc;
        // With no pair on the handheld there are no earlier courses to keep, so the blocked folder
        // below affects just the note of the new ones.
        QFile::remove(pc.dbFolder() + u"/golf.db"_s);
        QFile::remove(pc.dbFolder() + u"/golf.inf"_s);
        const QString folder = device::PairBackups(pc.backups()).deviceFolder(kSerial);
        // A plain file takes the path where this handheld's folder belongs. No folder can be made
        // there, whatever rights the user running the test has.
        writeFile(folder, "not a folder"_ba);
        Run run(pc, server_.endpointUrl(), pc.backups());
        run.connect();
        run.transfer(1001, u"Ashwick Links"_s);
        run.window->cmdUpdateDevice_Click();
        QCOMPARE(run.window->cmdUpdateDevice->property("tag").toString(), u"Close"_s);
        QCOMPARE(run.messages.shown.size(), 1);
        QVERIFY2(run.messages.shown[0].text.startsWith(
                     u"The courses are on the handheld, but which ones could not be noted on this PC (in "_s
                     + pc.backups() + u"): "_s),
                 qPrintable(run.messages.shown[0].text));
        QCOMPARE(run.tip(), kNotWrittenHere);
    }

    // Menu > Restore Earlier Courses puts back a kept pair, choosing by date and
    // courses, after keeping the pair it replaces: a second restore undoes the first.
    void restoreFromTheWindow()
    {
        Pc pc;
        Run run(pc, server_.endpointUrl(), pc.backups());
        run.connect();
        run.transfer(1005, u"Bramblehurst Links"_s);
        run.window->cmdUpdateDevice_Click();
        const QByteArray updated = readFile(pc.dbFolder() + u"/golf.db"_s);
        const QByteArray updatedInfo = readFile(pc.dbFolder() + u"/golf.inf"_s);
        // Makes the later comparisons meaningful: the old and the updated database must differ for
        // a restore to be visible.
        QVERIFY(updated != kOldDatabase);

        // The list comes newest first, so first() is the latest copy. In the first restore that is
        // the pair the Update replaced, and in the second the pair the first restore replaced.
        run.choose = [](const QList<update::KeptCopy> &copies) { return copies.first().id; };
        run.window->mnuMainRestore->trigger();
        QCOMPARE(run.offered.size(), 1);
        QCOMPARE(run.offered[0].size(), 1);
        QVERIFY(run.offered[0][0].whole());
        // The old pair was on the handheld before this PC wrote to it, so its copy is whole but
        // has no record of courses.
        QVERIFY(!run.offered[0][0].record);
        QCOMPARE(readFile(pc.dbFolder() + u"/golf.db"_s), kOldDatabase);
        QCOMPARE(readFile(pc.dbFolder() + u"/golf.inf"_s), oldInfo());
        QVERIFY2(run.window->lblStatus->text().startsWith(u"The courses kept on "_s),
                 qPrintable(run.window->lblStatus->text()));
        QVERIFY2(run.window->lblStatus->text().endsWith(
                     u" are back on the handheld. The courses it held are kept on this PC."_s),
                 qPrintable(run.window->lblStatus->text()));
        QCOMPARE(run.tip(), kNotWrittenHere);
        QCOMPARE(run.messages.shown.size(), 0);

        // Newest first: the pair the restore replaced, with the courses of the Update.
        run.window->mnuMainRestore->trigger();
        QCOMPARE(run.offered.size(), 2);
        QCOMPARE(run.offered[1].size(), 2);
        const update::KeptCopy &replaced = run.offered[1][0];
        QVERIFY(replaced.record);
        QCOMPARE(replaced.record->courses, (QList<device::RecordedCourse>{{1005, u"Bramblehurst Links"_s}}));
        QCOMPARE(readFile(pc.dbFolder() + u"/golf.db"_s), updated);
        QCOMPARE(readFile(pc.dbFolder() + u"/golf.inf"_s), updatedInfo);
        QVERIFY2(run.tip().endsWith(u":\n1005 Bramblehurst Links"_s), qPrintable(run.tip()));
        // One copy from each replacement: the Update kept the old pair, the first restore the
        // updated one, the second restore the old one again. Equal contents are not merged.
        QCOMPARE(device::PairBackups(pc.backups()).copies(kSerial).size(), 3);
    }

    // An empty message means that no box may appear. The <folder> and <copy> marks are filled in
    // by the test, since the temporary path is not known until it runs.
    void restoreThatDoesNotGoThrough_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing chosen") << u"cancel"_s << QString();
        QTest::newRow("no copies kept") << u"no copies"_s
                                        << u"No earlier courses of this handheld are kept on this PC (in <folder>)."_s;
        QTest::newRow("copy damaged since it was listed")
            << u"damaged"_s
            << u"The copy kept in <copy> is damaged: its golf.db does not match its golf.inf. The handheld keeps its "
               u"courses."_s;
    }
    void restoreThatDoesNotGoThrough()
    {
        QFETCH(QString, what);
        QFETCH(QString, message);
        Pc pc;
        device::PairBackups backups(pc.backups());
        const QString copy = backups.deviceFolder(kSerial) + u"/20260101T080000000Z"_s;
        const QByteArray kept = "C,1001,Kept\r\n"_ba;
        if (what != u"no copies"_s) {
            writeFile(copy + u"/golf.db"_s, kept);
            // The sum fits the kept database and this serial number, so the copy counts as whole
            // when it is listed.
            writeFile(copy + u"/golf.inf"_s,
                      "version     1.26.1.1\r\nmd5sum      "_ba + md5Hex(kept + kSerial) + "\r\n"_ba);
        }
        Run run(pc, server_.endpointUrl(), pc.backups());
        run.connect();
        // Runs between the listing and the restore. Damaging the copy here shows that it is
        // checked again after the choice, not just when the list is made.
        run.choose = [&](const QList<update::KeptCopy> &copies) {
            if (what == u"damaged"_s)
                writeFile(copy + u"/golf.db"_s, kept + "H,1");
            return what == u"cancel"_s ? QString() : copies.first().id;
        };
        run.window->mnuMainRestore->trigger();
        // With no copies the choice is never offered; the owner gets the message straight away.
        QCOMPARE(run.offered.size(), what == u"no copies"_s ? 0 : 1);
        QStringList shown;
        for (const base::ShownMessage &m : run.messages.shown)
            shown.append(m.text);
        QCOMPARE(
            shown,
            message.isEmpty()
                ? QStringList()
                : QStringList{
                    QString(message).replace(u"<folder>"_s, backups.deviceFolder(kSerial)).replace(u"<copy>"_s, copy)});
        // Holds for each row of the data: a restore that stops early leaves both files on the
        // handheld byte for byte as they were.
        QCOMPARE(readFile(pc.dbFolder() + u"/golf.db"_s), kOldDatabase);
        QCOMPARE(readFile(pc.dbFolder() + u"/golf.inf"_s), oldInfo());
        // The entry is there for the next try.
        QVERIFY(run.window->mnuMainRestore->isEnabled());
    }

    // The owner's side: the copies newest first, a damaged one not to be chosen, the
    // newest whole one chosen at the start.
    void restoreDialog()
    {
        // The second course has no name on purpose: its entry has to appear as the bare number,
        // "1013".
        device::UpdateRecord record{QDateTime(QDate(2026, 5, 3), QTime(10, 11), QTimeZone::utc()),
                                    "1.26.5.3"_ba,
                                    md5Hex("x"),
                                    {{1001, u"Ashwick Links"_s}, {1013, QString()}}};
        const QDateTime taken(QDate(2026, 5, 4), QTime(8, 0), QTimeZone::utc());
        // Newest first, as the dialog expects: a broken copy, a whole one with a record and a
        // whole one without, so each kind of row occurs once.
        const QList<update::KeptCopy> copies{
            {u"c"_s, u"/b/c"_s, taken, "1.26.5.4"_ba, device::InstalledPair::State::Broken, std::nullopt},
            {u"b"_s, u"/b/b"_s, taken.addDays(-1), "1.26.5.3"_ba, device::InstalledPair::State::Whole, record},
            {u"a"_s, u"/b/a"_s, taken.addDays(-2), "1.08.12.5"_ba, device::InstalledPair::State::Whole, std::nullopt},
        };
        app::RestoreDialog dialog(copies, nullptr);
        QCOMPARE(dialog.copies->topLevelItemCount(), 3);
        const auto row = [&](int index) {
            QStringList texts;
            for (int column = 0; column < 4; ++column)
                texts.append(dialog.copies->topLevelItem(index)->text(column));
            return texts;
        };
        // The dialog shows local time, so the expected text is converted the same way and holds in
        // any time zone. A damaged copy leaves the courses column empty.
        QCOMPARE(
            row(0),
            (QStringList{taken.toLocalTime().toString(u"yyyy-MM-dd HH:mm"_s), u"1.26.5.4"_s, u"damaged"_s, QString()}));
        QCOMPARE(row(1).mid(1), (QStringList{u"1.26.5.3"_s, u"whole"_s, u"1001 Ashwick Links, 1013"_s}));
        QCOMPARE(row(2).mid(1), (QStringList{u"1.08.12.5"_s, u"whole"_s, u"not known: not written from this PC"_s}));
        QVERIFY(!(dialog.copies->topLevelItem(0)->flags() & Qt::ItemIsSelectable));
        // The newest copy, "c", is broken, so the selection starts at "b", the next one down.
        QCOMPARE(dialog.chosenId(), u"b"_s);
        auto *restore = dialog.findChild<QPushButton *>(u"restoreButton"_s);
        QVERIFY(restore && restore->isEnabled());
        // With nothing selected there is nothing to restore, so the button has to follow the
        // selection.
        dialog.copies->clearSelection();
        QVERIFY(!restore->isEnabled());
        dialog.copies->topLevelItem(2)->setSelected(true);
        QCOMPARE(dialog.chosenId(), u"a"_s);
    }

private:
    // Declared before the server so that the folder is still there while the server is being
    // destroyed.
    QTemporaryDir serverFolder_;
    CourseServerProcess server_;
};

// The class with Q_OBJECT is defined in a .cpp file, so the .moc file has to be included after it;
// without it the meta-object code would be undefined when linking.
QTEST_MAIN(FrmMainBackupsTest)
#include "test_frmmain_backups.moc"
