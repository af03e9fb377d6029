/*
 * Checks how courses get from a response file into the course list, from there into the transfer
 * list, and between the transfer list and the registry, where it is kept as Course1, Course2 and
 * so on. A test fills two checked lists, calls the buttons or the load and save, and compares
 * rows, stored values and messages. A reached limit or a failed save comes back as a return value,
 * which small helpers show as the window would. The last test starts one operation inside a turn
 * of another, so loops must cope with rows that vanish under them.
 */
#include "CatalogueTestSupport.h"

#include "base/Failure.h"
#include "base/Session.h"
#include "catalogue/CourseLists.h"
#include "settings/RegFileStore.h"
#include "support/MemoryStore.h"
#include "support/RecordingSeams.h"
#include "WindowSink.h"

#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;
using basRegistry::Root;
using catalogue_test::CheckedList;
using catalogue_test::Row;
using catalogue_test::Rows;
using catalogue_test::rowsOf;
using catalogue_test::TurnProbe;

namespace {

const QByteArray kCoursesKey = basRegistry::productSubkey(basRegistry::kCoursesSubkey);

// Text and id agree, so overlapping ranges give true duplicates: numberedRows(1, 6) and
// numberedRows(4, 8) share courses 4, 5 and 6. A count of 0 gives no rows.
Rows numberedRows(int from, int count)
{
    Rows rows;
    for (int id = from; id < from + count; ++id)
        rows.append({u"Course "_s + QString::number(id), id});
    return rows;
}

// Appends straight to the list, past the duplicate and limit checks of CourseLists, so a test can
// set up a state that the buttons would refuse.
void fill(base::MemoryList &list, const Rows &rows)
{
    for (const Row &row : rows)
        list.append(row.text, row.id);
}

} // namespace

namespace QTest {
// The text is cut to 40 characters so that a mismatch in the 10000-character name of
// saveAndLoadRoundTrip stays readable.
template <> char *toString(const Row &row)
{
    return toString(row.text.left(40) + u" / "_s + QString::number(row.id));
}
} // namespace QTest

namespace {

// Stands outside the fixture because saveToStoreThatCannotBeWritten works without one.
void show(base::RecordingMessageBoxes &messages, const app::WindowMessage &message)
{
    messages.show(message.text, message.title, message.icon);
}

// Saves the transfer list as the window does, which tells a list that did not reach
// the store.
void saveShown(catalogue::CourseLists &lists, basRegistry::Store &store, const base::Session &,
               base::RecordingMessageBoxes &messages)
{
    // No value means the list was saved. The place named in the message comes from the store
    // itself, so it fits a file as well as a memory store.
    if (const std::optional<base::Failure> failure = lists.SaveTransferList())
        show(messages, app::transferListNotStoredMessage(store.location(), *failure));
}

} // namespace

class CourseListsTest : public QObject {
    Q_OBJECT

private:
    // As lists is built from the store, the probe and both list controls, it has to stay the last
    // member. The probe must not move afterwards, since its turns refer back to it.
    struct Fixture {
        basRegistry::MemoryStore store;
        base::Session session;
        TurnProbe turns;
        base::RecordingMessageBoxes messages;
        CheckedList lstCourses;
        CheckedList lstDevice;
        QTemporaryDir temp;
        catalogue::CourseLists lists{store, turns.turn(), lstCourses, lstDevice};

        // The buttons and the save as the window takes them, which shows what they tell.
        void add() { tell(lists.cmdAddClick(), false); }
        void addAll() { tell(lists.cmdAddAllClick(), true); }
        void save() { saveShown(lists, store, session, messages); }
        // Reaching the limit is the one outcome shown. allRows picks the wording for Add All,
        // which among the languages tested differs from that for Add in French.
        void tell(catalogue::AddOutcome outcome, bool allRows)
        {
            if (outcome == catalogue::AddOutcome::LimitReached)
                show(messages,
                     app::transferLimitMessage(session.intLanguage, allRows, catalogue::CourseLists::kTransferLimit));
        }

        // Names the response file without creating it; a test writes the file, puts a FIFO there
        // or leaves it missing.
        QString cleanedPath() const { return temp.filePath(u"tempcorvmgz.mx"_s); }
        // Reads the store directly rather than through a load, and gives empty text for an entry
        // that is not there.
        QByteArray stored(int n)
        {
            return store.queryValue(Root::LocalMachine, kCoursesKey, "Course" + QByteArray::number(n)).text();
        }
        // Rows count from 0 while the numbered courses count from 1, so row 1 is usually course 2.
        // Rows selected earlier stay selected.
        void select(base::MemoryList &list, const QList<int> &rows)
        {
            for (int row : rows)
                list.setSelected(row, true);
        }
        // Must stay 0: it counts the accesses outside the rows that CheckedList caught in either
        // list.
        int outOfRange() const { return lstCourses.outOfRange + lstDevice.outOfRange; }
    };

private slots:
    void fillsCourseList_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<Rows>("courses");

        // A minus sign belongs to the id, so negative courses are listed like the others.
        QTest::newRow("plain lines") << "12,Royal Oak\r\n-7,Links\r\n"_ba
                                     << Rows{{u"Royal Oak"_s, 12}, {u"Links"_s, -7}};
        // Blanks around id and name are trimmed, a third field is ignored, and a line whose id is
        // a word is skipped.
        QTest::newRow("blanks, third field, word id") << "  12 ,  Royal Oak  \r\n13,Heath,Surrey\r\nClub,Nowhere\r\n"_ba
                                                      << Rows{{u"Royal Oak"_s, 12}, {u"Heath"_s, 13}};
        QTest::newRow("no course line") << "Courses of Kent\r\n"_ba << Rows{};
        QTest::newRow("empty response") << ""_ba << Rows{};
        // The course list keeps repeated ids; it is the adding to the transfer list that refuses
        // them.
        QTest::newRow("same id twice kept") << "5,A\r\n5,B\r\n"_ba << Rows{{u"A"_s, 5}, {u"B"_s, 5}};
        // Both ends of the 16-bit range are kept. Cut to 16 bits, 70000 would turn into 4464 and
        // 32768 into -32768, so such lines are skipped instead.
        QTest::newRow("ids outside 16 bits skipped, no wrap")
            << "70000,Wrap\r\n32768,Over\r\n32767,Top\r\n-32768,Bottom\r\n"_ba
            << Rows{{u"Top"_s, 32767}, {u"Bottom"_s, -32768}};
        // The comma is what makes a course line: "13," is a course with an empty name, "12" is
        // nothing.
        QTest::newRow("number without comma skipped, empty name kept") << "12\r\n13,\r\n"_ba << Rows{{QString(), 13}};
        QTest::newRow("lone LF ends a line") << "1,A\n2,B"_ba << Rows{{u"A"_s, 1}, {u"B"_s, 2}};
        // Byte 80 is the euro sign in Windows-1252 but a control character in Latin-1, so this row
        // tells the two decodings apart.
        QTest::newRow("Windows-1252 names") << "3,Golf de l'\xC9tang \x80\r\n"_ba << Rows{{u"Golf de l'Étang €"_s, 3}};
    }
    void fillsCourseList()
    {
        QFETCH(QByteArray, response);
        QFETCH(Rows, courses);
        Fixture f;
        // An old row that must be gone afterwards, since a fill replaces the list and does not add
        // to it.
        fill(f.lstCourses, {{u"Earlier"_s, 99}});
        QVERIFY(catalogue_test::writeFile(f.cleanedPath(), response));

        const QList<catalogue::Course> listed = f.lists.FillCourseList(f.cleanedPath());
        QCOMPARE(rowsOf(f.lstCourses), courses);
        // What the fill tells is what it listed, and a reader without a list control
        // reads the same courses.
        Rows told;
        for (const catalogue::Course &course : listed)
            told.append({course.name, course.id});
        QCOMPARE(told, courses);
        QCOMPARE(catalogue::ReadCourseList(f.cleanedPath(), base::Turn()), listed);
        QVERIFY(f.messages.shown.isEmpty());
    }

    // A FIFO named like the cleaned response is no response: it fails at once instead
    // of waiting for a writer.
    void fillWithoutFileFailsAndLeavesListEmpty_data()
    {
        QTest::addColumn<bool>("fifo");
        QTest::addColumn<int>("number");
        QTest::newRow("no file") << false << base::FailureCode::FileNotFound;
        QTest::newRow("a FIFO") << true << base::FailureCode::PathFileAccess;
    }

    void fillWithoutFileFailsAndLeavesListEmpty()
    {
        QFETCH(bool, fifo);
        QFETCH(int, number);
        Fixture f;
        fill(f.lstCourses, {{u"Earlier"_s, 99}});
        if (fifo)
            QVERIFY(::mkfifo(QFile::encodeName(f.cleanedPath()).constData(), 0600) == 0);
        // Arriving at QFAIL means the fill returned normally. Only base::Failure is caught, so any
        // other exception fails the test too.
        try {
            f.lists.FillCourseList(f.cleanedPath());
            QFAIL("a missing file was read");
        } catch (const base::Failure &failure) {
            QCOMPARE(failure.number(), number);
        }
        // The earlier row is gone although nothing was read, so a failed fill cannot pass old
        // courses off as the new answer.
        QCOMPARE(f.lstCourses.count(), 0);
    }

    void addsSelectedCoursesSkippingDuplicates()
    {
        Fixture f;
        fill(f.lstCourses, numberedRows(1, 5));
        fill(f.lstDevice, {{u"Course 2"_s, 2}});
        // Rows 1, 2 and 4 hold courses 2, 3 and 5. Course 2 is already in the transfer list, so
        // two are added.
        f.select(f.lstCourses, {1, 2, 4});

        f.add();
        QCOMPARE(rowsOf(f.lstDevice), (Rows{{u"Course 2"_s, 2}, {u"Course 3"_s, 3}, {u"Course 5"_s, 5}}));
        QVERIFY(f.messages.shown.isEmpty());
        QList<bool> selection;
        for (const auto &row : f.lstCourses.rows)
            selection.append(row.selected);
        // Adding leaves the selection as it was, the skipped duplicate included.
        QCOMPARE(selection, (QList<bool>{false, true, true, false, true}));

        // Courses 1 and 4 are the ones still missing. They go to the end in course-list order, and
        // the rows already there do not move.
        f.addAll();
        QCOMPARE(f.lstDevice.ids(), (QList<qint32>{2, 3, 5, 1, 4}));
        QVERIFY(f.messages.shown.isEmpty());
    }

    void stopsAtTransferLimit_data()
    {
        QTest::addColumn<qint16>("language");
        QTest::addColumn<bool>("addAll");
        QTest::addColumn<QString>("message");

        const QString english = u"Maximum of 100 Courses reached, remove some courses before adding new ones."_s;
        const QString finnish = u"Kenttien maksimilukumäärä 100 saavutettu, ole hyvä ja poista joitain kenttiä "
                                u"ennen kuin lisäät uusia."_s;
        const QString swedish = u"Maximal kvantitet 100 av banor vald, radera banor innan du väljer fler."_s;
        QTest::newRow("English Add") << qint16(0) << false << english;
        QTest::newRow("English Add All") << qint16(0) << true << english;
        // French is the one language here with different sentences for the two buttons.
        QTest::newRow("French Add") << qint16(
            1) << false << u"Maximum de 100 terrains atteints, supprimez des terrains avant d'en rajouter."_s;
        QTest::newRow("French Add All") << qint16(
            1) << true << u"100 terrains maximum atteints, supprimez des terrains avant d'en rajouter."_s;
        QTest::newRow("Dutch Add") << qint16(2) << false << english;
        QTest::newRow("Finnish Add") << qint16(3) << false << finnish;
        QTest::newRow("Finnish Add All") << qint16(3) << true << finnish;
        QTest::newRow("Swedish Add") << qint16(4) << false << swedish;
        QTest::newRow("Swedish Add All") << qint16(4) << true << swedish;
        QTest::newRow("South Africa Add All") << qint16(6) << true << english;
        QTest::newRow("German Add") << qint16(8) << false << english;
    }
    void stopsAtTransferLimit()
    {
        QFETCH(qint16, language);
        QFETCH(bool, addAll);
        QFETCH(QString, message);
        Fixture f;
        f.session.intLanguage = language;
        // 99 rows leave one free place for three candidates: course 500 goes in, 501 meets the
        // limit, and the loop has to end there, as 502 would otherwise bring a second message.
        fill(f.lstDevice, numberedRows(1, 99));
        fill(f.lstCourses, numberedRows(500, 3));
        // Selecting all three rows gives Add the same candidates as Add All, so both share the
        // checks below.
        f.select(f.lstCourses, {0, 1, 2});

        addAll ? f.addAll() : f.add();
        QCOMPARE(f.lstDevice.count(), 100);
        QCOMPARE(f.lstDevice.rows.last().itemData, 500);
        QCOMPARE(f.messages.shown.size(), 1);
        QCOMPARE(f.messages.shown[0].text, message);
        QCOMPARE(f.messages.shown[0].title, base::applicationTitle());
        QCOMPARE(f.messages.shown[0].icon, base::MessageIcon::Information);
    }

    // Courses 40 to 42 are already among the 100. The duplicate check therefore has to come before
    // the limit check; the other way round, the limit would be reported though nothing new was
    // asked for.
    void fullListTakesDuplicatesSilently()
    {
        Fixture f;
        fill(f.lstDevice, numberedRows(1, 100));
        fill(f.lstCourses, numberedRows(40, 3));
        f.select(f.lstCourses, {0, 1, 2});

        f.add();
        f.addAll();
        QCOMPARE(f.lstDevice.count(), 100);
        QVERIFY(f.messages.shown.isEmpty());
    }

    // The limit governs adding, not loading, so a stored list of 120 comes in whole. The check
    // then has to hold for any count from 100 up; a test for exactly 100 would let course 1000 in.
    void listLoadedPastLimitTakesNoAdd()
    {
        Fixture f;
        for (int n = 1; n <= 120; ++n)
            f.store.setRawString(Root::LocalMachine, kCoursesKey, "Course" + QByteArray::number(n),
                                 QByteArray::number(n) + ",Course " + QByteArray::number(n));
        f.lists.LoadTransferList();
        QCOMPARE(f.lstDevice.count(), 120);
        fill(f.lstCourses, {{u"New"_s, 1000}});

        f.addAll();
        QCOMPARE(f.lstDevice.count(), 120);
        QCOMPARE(f.messages.shown.size(), 1);
    }

    void removesSelectedRows_data()
    {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QList<qint32>>("left");

        // Selected rows count from 0 and the ids left from 1, so rows 1 and 2 hold ids 2 and 3.
        // Neighbours matter: after a removal the next row slides into the freed place, where a
        // loop moving forward would miss it.
        QTest::newRow("rows 2 and 3 of 5") << QList<int>{1, 2} << QList<qint32>{1, 4, 5};
        QTest::newRow("first and last") << QList<int>{0, 4} << QList<qint32>{2, 3, 4};
        QTest::newRow("none") << QList<int>{} << QList<qint32>{1, 2, 3, 4, 5};
        QTest::newRow("all") << QList<int>{0, 1, 2, 3, 4} << QList<qint32>{};
    }
    void removesSelectedRows()
    {
        QFETCH(QList<int>, selected);
        QFETCH(QList<qint32>, left);
        Fixture f;
        fill(f.lstDevice, numberedRows(1, 5));
        f.select(f.lstDevice, selected);

        f.lists.cmdRemoveClick();
        QCOMPARE(f.lstDevice.ids(), left);
        // One turn per removed row. clickDuringLoopTurn_data relies on this when it limits the
        // turns for Remove.
        QCOMPARE(f.turns.count, selected.size());
        // Removing changes the list on screen alone; the stored list follows with the next save.
        QCOMPARE(f.store.writes, 0);
    }

    void removeAllEmptiesTransferList()
    {
        Fixture f;
        fill(f.lstDevice, numberedRows(1, 5));
        f.lists.cmdRemoveAllClick();
        QCOMPARE(f.lstDevice.count(), 0);
        QCOMPARE(f.store.writes, 0);
    }

    void saveAndLoadRoundTrip()
    {
        QString longName(10000, u'x');
        // A quote deep inside a long name has to survive the store without ending the value early.
        longName[5000] = u'"';
        QString controls;
        // Covers the control characters 1 to 31 except CR and LF.
        for (char16_t c = 1; c < 0x20; ++c) {
            if (c != u'\r' && c != u'\n')
                controls += QChar(c);
        }
        // Ids in the transfer list use the full 32 bits, unlike those read from a response. The
        // lowest is written as a difference because 2147483648 by itself does not fit an int.
        const Rows rows{
            {u"Royal Oak"_s, 12},
            {u"Links"_s, -40},
            {u"456"_s, 123},
            {u"Say \"hello\" to C:\\golf\\"_s, 7},
            {u"a"_s + controls + u"\x7f"_s + u"b"_s, 8},
            {u"Golf de l'Étang €"_s, 9},
            {longName, 10},
            {QString(), 11},
            {u"Lowest"_s, -2147483647 - 1},
        };
        Fixture f;
        fill(f.lstDevice, rows);

        f.save();
        QCOMPARE(f.stored(1), "12,Royal Oak"_ba);
        QCOMPARE(f.stored(2), "-40,Links"_ba);
        // Id and name are both digits here. The value must be split at the comma again, not taken
        // as one number.
        QCOMPARE(f.stored(3), "123,456"_ba);
        QCOMPARE(f.turns.count, rows.size());

        // The second fixture has its own empty lists, so the rows compared below can only come
        // from the copied store.
        Fixture again;
        static_cast<basRegistry::MemoryStore &>(again.store) = f.store;
        again.lists.LoadTransferList();
        QCOMPARE(rowsOf(again.lstDevice), rows);
    }

    // Ten old entries meet four new rows. Were Course5 to Course10 to stay, the next load would
    // run on past Course4 into the old list.
    void saveReplacesWholeList()
    {
        Fixture f;
        for (int n = 1; n <= 10; ++n)
            f.store.setRawString(Root::LocalMachine, kCoursesKey, "Course" + QByteArray::number(n), "1,Old");
        fill(f.lstDevice, numberedRows(1, 4));

        f.save();
        QCOMPARE(f.stored(4), "4,Course 4"_ba);
        for (int n = 5; n <= 10; ++n)
            QCOMPARE(f.stored(n), QByteArray());
    }

    // With no rows to write, the key itself goes, not just its values, and a later load finds
    // nothing.
    void savingEmptyListDeletesKey()
    {
        Fixture f;
        f.store.setRawString(Root::LocalMachine, kCoursesKey, "Course1", "1,Old");

        f.save();
        QVERIFY(!f.store.keyExists(Root::LocalMachine, kCoursesKey));
        f.lists.LoadTransferList();
        QCOMPARE(f.lstDevice.count(), 0);
    }

    // A list that does not reach the store is told once, with the store-failure
    // message, the store's place and why.
    void saveToStoreThatCannotBeWritten_data()
    {
        // Number is the failure expected in the message, with 0 for a save that succeeds and shows
        // nothing.
        QTest::addColumn<QString>("store");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("number");
        QTest::newRow("writable file") << u"file"_s << 3 << 0;
        // Read back up to the zero byte, as it was written.
        QTest::newRow("writable file, a name with a zero byte") << u"file, zero byte"_s << 3 << 0;
        QTest::newRow("read-only file") << u"read-only file"_s << 3 << 70;
        QTest::newRow("a FIFO at the store's path") << u"fifo"_s << 3 << 75;
        // Saving an empty list deletes the stored one, which needs a writable store just as much.
        QTest::newRow("read-only file, empty list, earlier list kept") << u"read-only file"_s << 0 << 70;
        QTest::newRow("read-only memory store") << u"read-only memory"_s << 3 << 70;
    }

    void saveToStoreThatCannotBeWritten()
    {
        QFETCH(QString, store);
        QFETCH(int, rows);
        QFETCH(int, number);
        QTemporaryDir temp;
        const QString path = temp.filePath(u"registry.reg"_s);
        basRegistry::RegFileStore fileStore(path);
        basRegistry::MemoryStore memoryStore;
        memoryStore.path = u"memory"_s;
        // The store is picked by the word "memory" in the row's name, so a new row has to contain
        // it or will use the file. Both stores exist either way.
        basRegistry::Store &used
            = store.contains(u"memory"_s) ? static_cast<basRegistry::Store &>(memoryStore) : fileStore;
        // An earlier list of another length, so that a list left unchanged shows.
        for (int n = 1; n <= 5; ++n)
            basRegistry::SetValue(used, Root::LocalMachine, kCoursesKey, "Course" + QByteArray::number(n), "1,Old");
        // The permission is taken away after the earlier list is written, as that writing needs
        // the file.
        if (store == u"read-only file"_s)
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
        memoryStore.readOnly = store == u"read-only memory"_s;
        // The file that the store just wrote is removed first, because mkfifo fails when the path
        // exists.
        if (store == u"fifo"_s)
            QVERIFY(QFile::remove(path) && ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);

        base::Session session;
        base::RecordingMessageBoxes messages;
        CheckedList lstCourses;
        CheckedList lstDevice;
        // An empty turn is passed, since nothing here depends on turns.
        catalogue::CourseLists lists(used, {}, lstCourses, lstDevice);
        fill(lstDevice, numberedRows(1, rows));
        if (store.contains(u"zero byte"_s))
            lstDevice.append(u"Golf"_s + QChar(0) + u"Club"_s, 9);
        saveShown(lists, used, session, messages);

        if (number == 0) {
            QVERIFY(messages.shown.isEmpty());
            return;
        }
        QCOMPARE(messages.shown.size(), 1);
        const QString where = store.contains(u"memory"_s) ? u"memory"_s : path;
        const QString description = number == 70 ? u"Permission denied"_s : u"Path/File access error"_s;
        QCOMPARE(messages.shown.first().text,
                 u"An error occurred while trying to store the transfer list \r\n"_s + where + u"\r\n"_s
                     + QString::number(number) + u" : "_s + description);
        QCOMPARE(messages.shown.first().title, base::applicationTitle());
        QCOMPARE(messages.shown.first().icon, base::MessageIcon::None);
    }

    void loadSkipsMalformedRowsAndStopsAtGap()
    {
        Fixture f;
        // Loading appends and does not look for duplicates: this row stays, and "5,Again" comes in
        // beside it with the same id.
        fill(f.lstDevice, {{u"Already here"_s, 5}});
        // Three of the seven give rows: "5,Again", "7," with an empty name, and "8,Fine". The
        // others lack a comma, have a word or nothing as id, or hold an id too large for 32 bits.
        const QList<QByteArray> values{"5,Again", "garbage", "abc,Word", "7,", "99999999999,Big", ",NoId", "8,Fine"};
        for (int n = 0; n < values.size(); ++n)
            f.store.setRawString(Root::LocalMachine, kCoursesKey, "Course" + QByteArray::number(n + 1), values[n]);
        // A value stored as a number, not as text, gives no row.
        f.store.setValue(Root::LocalMachine, kCoursesKey, "Course8", basRegistry::Value::fromNumber(6));
        // Course9 is left out on purpose, so reading ends there and this entry is not seen.
        f.store.setRawString(Root::LocalMachine, kCoursesKey, "Course10", "10,After the gap");

        f.lists.LoadTransferList();
        QCOMPARE(rowsOf(f.lstDevice), (Rows{{u"Already here"_s, 5}, {u"Again"_s, 5}, {QString(), 7}, {u"Fine"_s, 8}}));
        QVERIFY(f.messages.shown.isEmpty());
        // A command reads the same rows without a list control.
        QCOMPARE(catalogue::ReadTransferList(f.store, base::Turn()),
                 (QList<catalogue::Course>{{5, u"Again"_s}, {7, QString()}, {8, u"Fine"_s}}));
    }

    void loadWithoutKeyKeepsRows()
    {
        Fixture f;
        fill(f.lstDevice, {{u"Kept"_s, 1}});
        f.lists.LoadTransferList();
        QCOMPARE(rowsOf(f.lstDevice), (Rows{{u"Kept"_s, 1}}));
        // Without the key the load ends before its first turn, so no other click can come in
        // between.
        QCOMPARE(f.turns.count, 0);
    }

    // A click handled in a turn of a running loop changes the lists under it.
    void clickDuringLoopTurn_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("click");
        QTest::addColumn<int>("atTurn");

        // The order has to match the case numbers of the switch in clickDuringLoopTurn, where Fill
        // is reached through default.
        enum { Add, AddAll, Remove, RemoveAll, Fill };
        // Remove gives four turns here, the adds a dozen and more.
        for (int turn : {1, 2, 3, 4, 7, 12}) {
            QTest::addRow("Remove All during Add All, turn %d", turn) << int(AddAll) << int(RemoveAll) << turn;
            QTest::addRow("Remove All during Add, turn %d", turn) << int(Add) << int(RemoveAll) << turn;
            QTest::addRow("Add during Add All, turn %d", turn) << int(AddAll) << int(Add) << turn;
            QTest::addRow("Add All during Add, turn %d", turn) << int(Add) << int(AddAll) << turn;
            QTest::addRow("new course list during Add All, turn %d", turn) << int(AddAll) << int(Fill) << turn;
            QTest::addRow("Remove during Add All, turn %d", turn) << int(AddAll) << int(Remove) << turn;
            // Four rows are selected for Remove, with one turn for each, so a later turn would
            // never come and the check that the click happened would fail.
            if (turn <= 4) {
                QTest::addRow("Remove All during Remove, turn %d", turn) << int(Remove) << int(RemoveAll) << turn;
                QTest::addRow("Remove during Remove, turn %d", turn) << int(Remove) << int(Remove) << turn;
                QTest::addRow("Add All during Remove, turn %d", turn) << int(Remove) << int(AddAll) << turn;
            }
        }
    }
    void clickDuringLoopTurn()
    {
        QFETCH(int, operation);
        QFETCH(int, click);
        QFETCH(int, atTurn);
        Fixture f;
        fill(f.lstDevice, numberedRows(1, 6));
        fill(f.lstCourses, numberedRows(4, 8));
        // These rows are courses 4, 7, 8 and 11. Course 4 is already in the transfer list, so Add
        // meets a duplicate as well as new courses.
        f.select(f.lstCourses, {0, 3, 4, 7});
        // These rows are courses 2, 3, 5 and 6. Course 4 stays unselected between them, so the
        // removal also has to step over a row.
        f.select(f.lstDevice, {1, 2, 4, 5});
        QVERIFY(catalogue_test::writeFile(f.cleanedPath(), "1,One\r\n2,Two\r\n"));
        const auto run = [&](int which) {
            switch (which) {
            case 0:
                return f.add();
            case 1:
                return f.addAll();
            case 2:
                return f.lists.cmdRemoveClick();
            case 3:
                return f.lists.cmdRemoveAllClick();
            default:
                f.lists.FillCourseList(f.cleanedPath());
                return;
            }
        };
        bool clicked = false;
        // Turns given by the nested click are counted but do not run this action again, so the
        // click happens once and does not nest further.
        f.turns.onTurn = [&](int turn) {
            if (turn == atTurn) {
                clicked = true;
                run(click);
            }
        };

        run(operation);
        QVERIFY(clicked);
        // What the lists end up holding depends on the turn, so the checks are rules that hold for
        // every combination, starting with no access outside the rows.
        QCOMPARE(f.outOfRange(), 0);
        const QList<qint32> ids = f.lstDevice.ids();
        // A set drops repeats, so equal sizes mean that no course is in the transfer list twice,
        // even when two adds overlapped.
        QCOMPARE(QSet<qint32>(ids.begin(), ids.end()).size(), ids.size());
        QVERIFY(ids.size() <= catalogue::CourseLists::kTransferLimit);
    }
};

QTEST_GUILESS_MAIN(CourseListsTest)
#include "test_course_lists.moc"
