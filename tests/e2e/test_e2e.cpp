/*
 * Drives whole sessions of the main window from start to Close, against a real course server
 * process and a simulated device that is a folder. Each test makes an E2ePc, which outlives
 * program starts, and one or more E2eRun objects, each a single start. It then clicks or types as
 * a user would and checks the window, the store and the device's folder. Expected values come from
 * asking the same server directly through fetchDirectly, or from fixed sample rows. A press of the
 * main button runs a step that spins its own event loop, so anything that must happen during a
 * step is armed beforehand with WhenReady or a QTimer.
 */
#include "E2eExpected.h"
#include "E2eSession.h"
#include "LoopbackServer.h"
#include "support/CourseServerProcess.h"

#include "base/Ansi.h"
#include "device/PairBackups.h"
#include "i18n/FrmLanguage.h"
#include "i18n/LanguageSettings.h"
#include "i18n/ServerTexts.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace Qt::Literals::StringLiterals;
using basRegistry::Root;

namespace {

// The macro is set from outside this code. The window and fetchDirectly both get this value, so
// the server answers both under the same secret and the answers can be compared byte for byte.
const QByteArray kSecret = QByteArrayLiteral(CORVANE_REQUEST_SECRET);
// A secret the server does not share: it refuses every digest made with it.
const QByteArray kWrongSecret = QByteArrayLiteral("00000000000000000000000000000000000");
// Large enough that the course database download and the copy to the device take
// many turns.
const QString kSlowDatabaseBytes = u"40000000"_s;

// A tiny pair that the server would not send, so reading these bytes back shows that the device
// still holds, or a backup kept, what was there before.
const QByteArray kOldDatabase = QByteArrayLiteral("C,1291,Old Course\r\nH,1,4,1,350\r\n");
const QDate kOldDate(2008, 12, 5);

// Empty when golf.db and golf.inf in `dbFolder` are both absent or golf.inf holds
// the digest of golf.db followed by the serial; otherwise what is wrong.
QString pairProblem(const QString &dbFolder, const QByteArray &serial)
{
    // Both file names are looked up first, so that a half-written pair is reported as such and not
    // as a digest mismatch.
    const bool hasDatabase = QFile::exists(dbFolder + u"/golf.db"_s);
    const bool hasInfo = QFile::exists(dbFolder + u"/golf.inf"_s);
    if (!hasDatabase && !hasInfo)
        return {};
    // One file without the other is the state an interrupted Update must not leave behind. The
    // text names the one that is present, so a failed QCOMPARE explains itself.
    if (hasDatabase != hasInfo)
        return hasDatabase ? u"golf.db without golf.inf"_s : u"golf.inf without golf.db"_s;
    // The digest is computed again from the golf.db bytes on disk plus the serial, in that order.
    // A pair copied from a device with another serial therefore fails too.
    const QByteArray info = readFile(dbFolder + u"/golf.inf"_s);
    const QByteArray digest = md5Hex(readFile(dbFolder + u"/golf.db"_s) + serial);
    // The CR LF on both sides ties the match to a whole line: the label must start its line and
    // nothing may follow the digest. The version line before it is not checked here, because its
    // date varies.
    if (!info.contains("\r\nmd5sum      "_ba + digest + "\r\n"_ba))
        return u"golf.inf does not match golf.db: "_s + QString::fromLatin1(info);
    return {};
}

// The lines of a response as the server sent them. The reference server sends
// clean lines already, so they are what the program must keep.
QList<QByteArray> responseLines(const QByteArray &raw)
{
    // For "a\r\nb\r\n" the split gives "a\r", "b\r" and an empty last part; chopping leaves "a",
    // "b" and the empty part, which is then dropped. chop does nothing to an empty array, and an
    // empty response ends as an empty list.
    QList<QByteArray> lines = raw.split('\n');
    for (QByteArray &line : lines)
        line.chop(1); // the CR of CR LF
    // This drops the last part without looking at it, so the response has to end in CR LF. Without
    // that ending a real line would be lost.
    lines.removeLast(); // after the last CR LF
    return lines;
}

// The first region of Scotland and its courses in the server's sample catalogue.
const QByteArray kScotlandLine
    = QByteArrayLiteral("2,Scotland,1,Aberdeenshire,19,Ayrshire,18,East Lothian,17,Fife,20,Highland");
// The ids have gaps, so a mix-up between a row number and a course id shows in the comparisons.
// Rows 2 and 3, which typicalSession transfers, are 1296 and 1297.
const QList<std::pair<qint32, QString>> kAberdeenshireCourses = {{1291, QStringLiteral("Auchterness Golf Club")},
                                                                 {1293, QStringLiteral("Kilrie Links")},
                                                                 {1296, QStringLiteral("Kinmore Golf Course")},
                                                                 {1297, QStringLiteral("Lochgowan Old Course")},
                                                                 {1299, QStringLiteral("Montbrae Golf Course")}};

// One row of a list or combo box, or one id and name pair of a response. Both sides are brought to
// this shape so that a single QCOMPARE of two lists checks ids, names and order together.
struct Entry {
    qint32 id = 0;
    QString name;
    friend bool operator==(const Entry &, const Entry &) = default;
};

// A country with its regions in the order the server sent them. That order matters: tests use
// regions[0] as the one the window preselects.
struct Country {
    Entry entry;
    QList<Entry> regions;
};

// Reads each line as id, name and then pairs of region id and region name.
// "2,Scotland,1,Aberdeenshire,19,Ayrshire" gives country 2 with regions 1 and 19.
QList<Country> countriesOf(const QByteArray &countryResponse)
{
    QList<Country> countries;
    for (const QByteArray &line : responseLines(countryResponse)) {
        const QList<QByteArray> fields = line.split(',');
        // Needs at least two fields in each line, which the server's country lines have; a blank
        // line would index past the end of the list.
        Country country{{fields[0].toInt(), Ansi::toText(fields[1])}, {}};
        // Starting at 2 skips the country's own id and name. The bound i + 1 leaves out a trailing
        // id that has no name after it.
        for (qsizetype i = 2; i + 1 < fields.size(); i += 2)
            country.regions.append({fields[i].toInt(), Ansi::toText(fields[i + 1])});
        countries.append(country);
    }
    return countries;
}

// Reads lines of the form "1291,Auchterness Golf Club".
QList<Entry> coursesOf(const QByteArray &courseResponse)
{
    QList<Entry> courses;
    for (const QByteArray &line : responseLines(courseResponse)) {
        // Cuts at the first comma only, so a course name that itself holds commas stays whole,
        // unlike the fields in countriesOf.
        const qsizetype comma = line.indexOf(',');
        courses.append({line.left(comma).toInt(), Ansi::toText(line.mid(comma + 1))});
    }
    return courses;
}

// Reads what the user sees together with the id stored behind each row. itemData without a role
// reads Qt::UserRole, the same role the list widget version below asks for.
QList<Entry> entriesOf(const QComboBox *box)
{
    QList<Entry> entries;
    for (int i = 0; i < box->count(); ++i)
        entries.append({box->itemData(i).toInt(), box->itemText(i)});
    return entries;
}

// Gives the rows in display order, so comparisons also fail when the right courses stand in the
// wrong order.
QList<Entry> entriesOf(const QListWidget *list)
{
    QList<Entry> entries;
    for (int i = 0; i < list->count(); ++i)
        entries.append({list->item(i)->data(Qt::UserRole).toInt(), list->item(i)->text()});
    return entries;
}

// Reads the nth row of the saved transfer list, counted from 1 as storeTransferList writes it. The
// tests take an empty result to mean that no such row is stored.
QByteArray storedCourse(basRegistry::Store &store, int n)
{
    return basRegistry::QueryValue(store, Root::LocalMachine, basRegistry::productSubkey(basRegistry::kCoursesSubkey),
                                   "Course"_ba + QByteArray::number(n))
        .text();
}

// Looks for the key alone, not its values, so it tells whether a country list was ever saved and
// not whether it is complete.
bool countriesStored(basRegistry::Store &store)
{
    return basRegistry::KeyExists(store, Root::LocalMachine, basRegistry::productSubkey(basRegistry::kCountriesSubkey));
}

// Sends the click to the viewport because visualItemRect gives viewport coordinates; the list
// widget itself is offset by its frame. The row has to be scrolled into view for the click to land
// on it.
void clickRow(QListWidget *list, int row)
{
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

// Stands in for a user's choice in the country box.
void chooseCountry(frmMain &w, const QString &name)
{
    const int row = w.cboCountry->findText(name);
    // Leaves before the index is set when the name is missing, since setting -1 would clear the
    // choice instead. The message is the name that was looked for.
    QVERIFY2(row >= 0, qPrintable(name));
    w.cboCountry->setCurrentIndex(row);
    // setCurrentIndex does not emit activated(), which Qt keeps for choices made by the user, so
    // the handler is called directly to fill the regions.
    w.cboCountry_Click();
}

// Null while none of the program's windows is active, so callers that read from the result check
// it first.
QWidget *focused()
{
    return QApplication::focusWidget();
}

// Presses Tab until `target` has the focus; false after a full round without it.
bool tabTo(QWidget *target)
{
    // The window's tab order has ten stops, so 16 presses are more than a full round. The check
    // comes before the press, so a target that already has the focus costs no key.
    for (int presses = 0; presses < 16; ++presses) {
        if (focused() == target)
            return true;
        // A null widget makes QTest send the key to whatever holds the keyboard focus, as a real
        // keyboard would. The cast is needed to choose between the QWidget and QWindow overloads.
        QTest::keyClick(static_cast<QWidget *>(nullptr), Qt::Key_Tab);
    }
    // Looks once more, because the loop ends right after the last press without checking where it
    // led.
    return focused() == target;
}

// Goes to the focused control, not to a named one, so a test using it also proves that the focus
// was where it should be.
void press(Qt::Key key)
{
    QTest::keyClick(static_cast<QWidget *>(nullptr), key);
}

} // namespace

// All tests share the two servers started in initTestCase, while each makes its own E2ePc. State
// in the store and on the device therefore does not pass between tests, but the servers' request
// logs do.
class E2eTest : public QObject {
    Q_OBJECT

private:
    // Declared before the servers, so it is destroyed after them: their folders stay until both
    // server objects are gone.
    QTemporaryDir serverFolder_;
    // Answers with the sample catalogue at normal size, for the tests that need no time in the
    // middle of a transfer.
    CourseServerProcess server_;
    // Sends a course database of about 40 MB, so that a test can act while the download or the
    // copy is still running.
    CourseServerProcess slowServer_;

    // Connects a shown window to the device of its PC.
private slots:
    void initTestCase()
    {
        // A temporary folder can fail to be made, and its path would then be empty and the folders
        // below would land elsewhere.
        QVERIFY(serverFolder_.isValid());
        QDir(serverFolder_.path()).mkpath(u"normal"_s);
        QDir(serverFolder_.path()).mkpath(u"slow"_s);
        // Each server has its own folder, so what the two keep on disk stays apart.
        QVERIFY(server_.start(serverFolder_.path() + u"/normal"_s));
        QVERIFY(slowServer_.start(serverFolder_.path() + u"/slow"_s, {u"--synthetic-bytes"_s, kSlowDatabaseBytes}));
        // A window closed in the middle of a step must not end the later tests' event loops.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void typicalSession_data()
    {
        // The number is both the index of the button in the language dialog and the value stored
        // as "Language": 0 is English and 1 is French. The texts are written out here, not taken
        // from the program, so a changed translation fails the test.
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("serialPrefix");
        QTest::addColumn<QString>("updateCaption");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("closeCaption");
        QTest::newRow("English") << 0 << u"Corvane Ride Serial No. "_s << u"Update Corvane+"_s
                                 << u"Courses Downloaded, \r\nDisconnect Corvane Ride and exit program"_s
                                 << u"Close Program"_s;
        QTest::newRow("French") << 1 << u"Corvane Ride Numéro de Série "_s << u"Mise à jour du Corvane+"_s
                                << u"Terrains téléchargés, \r\nDéconnecter le Corvane Ride et fermer le programme"_s
                                << u"Fermer l'application"_s;
    }

    // First start: the language chosen in the dialog that opens before the window,
    // Connect, and Update with an empty transfer list stores the country list. Next
    // start: the chosen language without a dialog, the server's countries, a region,
    // its courses, the transfer list edited, Update writes the device pair and saves
    // the list, Close.
    void typicalSession()
    {
        QFETCH(int, language);
        QFETCH(QString, serialPrefix);
        QFETCH(QString, updateCaption);
        QFETCH(QString, outcome);
        QFETCH(QString, closeCaption);
        // With no language stored the first Load has to ask for one. The other tests use the
        // default E2ePc, which has language 0 stored and so skips the dialog.
        E2ePc pc(E2ePc::Store::Nothing);
        const QByteArray url = server_.endpointUrl();

        {
            // Lives in its own block, so that window, session and connection are destroyed before
            // the second start. What the second run knows can then only come from the store and
            // folders in pc.
            E2eRun first(pc, url, kSecret);
            bool windowShownFirst = true;
            // Armed before Load, because the dialog is modal and Load does not return until it is
            // closed. The zero timer fires inside the dialog's own event loop and answers it from
            // there.
            WhenReady choose([] { return qobject_cast<i18n::FrmLanguage *>(QApplication::activeModalWidget()); },
                             [&] {
                                 // Noted at this moment because it can't be found out afterwards.
                                 // The value is checked outside the lambda, where a failed check
                                 // ends the test itself.
                                 windowShownFirst = first.window->isVisible();
                                 auto *dialog = qobject_cast<i18n::FrmLanguage *>(QApplication::activeModalWidget());
                                 QTest::mouseClick(dialog->cmdLanguage(language), Qt::LeftButton);
                             });
            QVERIFY(first.window->Load());
            // Load would also succeed if no dialog had opened, so this proves that the choice
            // above was really made.
            QVERIFY(choose.fired());
            QVERIFY(!windowShownFirst);
            QCOMPARE(first.session.intLanguage, qint16(language));
            // The choice has to reach the store as a number, not only the session, for the next
            // start to find it.
            QCOMPARE(basRegistry::QueryValue(pc.store, Root::LocalMachine, basRegistry::kProductKey, "Language"_ba),
                     basRegistry::Value::fromNumber(language));
            frmMain &w = *first.window;
            // Nothing has been downloaded yet, so the box holds the built-in country. The second
            // start must show the server's list instead.
            QCOMPARE(w.cboCountry->itemText(0), u"UK"_s);
            connectDevice(first);
            QCOMPARE(w.lblStatus->text(), serialPrefix + Ansi::toText(pc.serial));
            QCOMPARE(w.cmdUpdateDevice->text(), updateCaption);
            // The transfer list is empty, so this Update fetches the country list and stops before
            // any course database: the tag stays "Update" and golf.db is not created.
            QTest::mouseClick(w.cmdUpdateDevice, Qt::LeftButton);
            QCOMPARE(w.lblStatus->text(), i18n::pick(i18n::kNoCoursesSelected, language));
            QCOMPARE(tagOf(w), u"Update"_s);
            QCOMPARE(w.cmdUpdateDevice->text(), updateCaption);
            QVERIFY(first.messages.shown.isEmpty());
            QVERIFY(!QFile::exists(pc.dbFolder() + u"/golf.db"_s));
        }
        // The reference answer is fetched for the same serial and secret as the window used, so it
        // can be compared line by line with the store.
        const QByteArray countryResponse
            = fetchDirectly(url, {server::RequestType::CountryList, 0, {}}, pc.serial, kSecret);
        const QList<QByteArray> countryLines = responseLines(countryResponse);
        QCOMPARE(countryLines.size(), 11);
        QCOMPARE(countryLines[1], kScotlandLine);
        const QByteArray countriesKey = basRegistry::productSubkey(basRegistry::kCountriesSubkey);
        // Runs one step past the end on purpose. With 11 lines, List1 to List11 must equal the
        // server's lines and List12 must be empty, which shows that no extra row was saved.
        for (qsizetype n = 0; n <= countryLines.size(); ++n) {
            const QByteArray stored = basRegistry::QueryValue(pc.store, Root::LocalMachine, countriesKey,
                                                              "List"_ba + QByteArray::number(n + 1))
                                          .text();
            QCOMPARE(stored, n < countryLines.size() ? countryLines[n] : QByteArray());
        }
        // An Update without courses must not leave an empty transfer list behind, so the key
        // itself has to be absent.
        QVERIFY(!basRegistry::KeyExists(pc.store, Root::LocalMachine,
                                        basRegistry::productSubkey(basRegistry::kCoursesSubkey)));

        E2eRun run(pc, url, kSecret);
        bool dialogAgain = false;
        // Closes the dialog if it opens after all. Otherwise Load would wait for an answer that
        // nobody gives, and the test would hang instead of failing at the check below.
        WhenReady closeDialog([] { return qobject_cast<i18n::FrmLanguage *>(QApplication::activeModalWidget()); },
                              [&] {
                                  dialogAgain = true;
                                  QApplication::activeModalWidget()->close();
                              });
        QVERIFY(run.window->Load());
        QVERIFY(!dialogAgain);
        QCOMPARE(run.session.intLanguage, qint16(language));
        frmMain &w = *run.window;
        // Taken from the server's answer and not from the store, so the box is checked against the
        // source and errors in saving or loading would both show.
        const QList<Country> countries = countriesOf(countryResponse);
        QList<Entry> countryEntries;
        for (const Country &country : countries)
            countryEntries.append(country.entry);
        QCOMPARE(entriesOf(w.cboCountry), countryEntries);
        // The list is filled but no country is chosen for the user, which is why chooseCountry
        // follows.
        QCOMPARE(w.cboCountry->currentIndex(), -1);
        connectDevice(run);

        const auto scotland = std::find_if(countries.cbegin(), countries.cend(),
                                           [](const Country &c) { return c.entry.name == u"Scotland"_s; });
        QVERIFY(scotland != countries.cend());
        chooseCountry(w, u"Scotland"_s);
        QCOMPARE(entriesOf(w.cboCounty), scotland->regions);
        // Choosing a country also selects its first region, so List Courses can be pressed at
        // once. The direct request below uses that region's id, regions[0].
        QCOMPARE(w.cboCounty->currentIndex(), 0);

        QTest::mouseClick(w.cmdListCourses, Qt::LeftButton);
        const QList<Entry> courses = coursesOf(fetchDirectly(
            url, {server::RequestType::CourseList, qint16(scotland->regions[0].id), {}}, pc.serial, kSecret));
        // Compares the sizes first, so that the loop can index both lists by the same i.
        QCOMPARE(courses.size(), kAberdeenshireCourses.size());
        for (qsizetype i = 0; i < courses.size(); ++i)
            QCOMPARE(courses[i], (Entry{kAberdeenshireCourses[i].first, kAberdeenshireCourses[i].second}));
        QCOMPARE(entriesOf(w.lstCourses), courses);
        QCOMPARE(w.lblStatus->text(), i18n::pick(i18n::kCourseListReceived, language));

        // Add two, remove the first of them, add another.
        clickRow(w.lstCourses, 0);
        clickRow(w.lstCourses, 2);
        QTest::mouseClick(w.cmdAdd, Qt::LeftButton);
        QCOMPARE(entriesOf(w.lstDevice), (QList<Entry>{courses[0], courses[2]}));
        clickRow(w.lstDevice, 0);
        QTest::mouseClick(w.cmdRemove, Qt::LeftButton);
        QCOMPARE(entriesOf(w.lstDevice), QList<Entry>{courses[2]});
        // A click toggles a row here. Rows 0 and 2 are still selected from the first Add, so these
        // clicks deselect them and only row 3 stays selected. The Add therefore appends courses[3]
        // alone, and the removed courses[0] does not come back.
        clickRow(w.lstCourses, 0);
        clickRow(w.lstCourses, 2);
        clickRow(w.lstCourses, 3);
        QTest::mouseClick(w.cmdAdd, Qt::LeftButton);
        QCOMPARE(entriesOf(w.lstDevice), (QList<Entry>{courses[2], courses[3]}));

        // golf.inf carries the date of the Update. The day is read before and after the click so
        // that a run across midnight still matches one of the two.
        const QDate dayBefore = QDate::currentDate();
        QTest::mouseClick(w.cmdUpdateDevice, Qt::LeftButton);
        const QDate dayAfter = QDate::currentDate();
        QCOMPARE(w.lblStatus->text(), outcome);
        QCOMPARE(w.cmdUpdateDevice->text(), closeCaption);
        QCOMPARE(tagOf(w), u"Close"_s);
        QVERIFY(w.cmdUpdateDevice->isEnabled());
        QVERIFY(run.messages.shown.isEmpty());

        // Gives "1296,1297", the ids in the order of the transfer list, as the window must ask for
        // them. The database bytes are then comparable with golf.db.
        const QByteArray ids = QByteArray::number(courses[2].id) + ',' + QByteArray::number(courses[3].id);
        const QByteArray database
            = fetchDirectly(url, {server::RequestType::CourseDatabase, 0, ids}, pc.serial, kSecret);
        // Checks the reference itself: were the direct answer an error text, comparing it with
        // golf.db would mean little.
        QVERIFY(database.startsWith("C,1296,Kinmore Golf Course,"_ba));
        QVERIFY(database.contains("\r\nC,1297,Lochgowan Old Course,"_ba));
        QVERIFY(database.endsWith("\r\n"_ba));
        QCOMPARE(readFile(pc.dbFolder() + u"/golf.db"_s), database);
        const QByteArray info = readFile(pc.dbFolder() + u"/golf.inf"_s);
        QVERIFY2(info == infoFile(dayBefore, database, pc.serial) || info == infoFile(dayAfter, database, pc.serial),
                 info.constData());
        // Lists the whole folder, so a staged file such as golf.db.new left behind would fail the
        // test. QDir sorts by name by default, which makes the order fixed.
        QCOMPARE(QDir(pc.dbFolder()).entryList(QDir::Files), (QStringList{u"golf.db"_s, u"golf.inf"_s}));

        // Rows are saved as id, comma and name, here "1296,Kinmore Golf Course". The empty third
        // row shows that the course added and then removed was not saved.
        QCOMPARE(storedCourse(pc.store, 1), QByteArray::number(courses[2].id) + ',' + Ansi::toBytes(courses[2].name));
        QCOMPARE(storedCourse(pc.store, 2), QByteArray::number(courses[3].id) + ',' + Ansi::toBytes(courses[3].name));
        QCOMPARE(storedCourse(pc.store, 3), QByteArray());

        QTest::mouseClick(w.cmdUpdateDevice, Qt::LeftButton);
        // Retries for a while, since the window may need a few passes of the event loop to go away
        // after the click.
        QTRY_VERIFY(!w.isVisible());
    }

    // A server that cannot be reached: one message box per download run, the
    // download-failure text, the main button as it was, nothing stored or written.
    void serverDown_data()
    {
        // Chooses the button to press. An Update with a stored course downloads twice, first the
        // country list and then the course database, and each failed run shows its own box.
        QTest::addColumn<bool>("update");
        QTest::addColumn<int>("messageBoxes");
        QTest::newRow("List Courses") << false << 1;
        QTest::newRow("Update, one course (two runs)") << true << 2;
    }

    void serverDown()
    {
        QFETCH(bool, update);
        QFETCH(int, messageBoxes);
        E2ePc pc;
        storeTransferList(pc.store, {"1293,Kilrie Links"_ba});
        // A loopback port on which nothing listens, so the connection is refused at once and the
        // test does not have to wait for a timeout.
        const QByteArray url
            = "http://127.0.0.1:"_ba + QByteArray::number(closedLoopbackPort()) + "/test/CorvaneGolfCheck.cfm?"_ba;
        E2eRun run(pc, url, kSecret);
        QVERIFY(run.window->Load());
        frmMain &w = *run.window;
        connectDevice(run);
        // The caption is kept after connecting, because the failed step must give back exactly
        // what the button offered before it.
        const QString caption = w.cmdUpdateDevice->text();
        w.cboCounty->setCurrentIndex(0);
        QTest::mouseClick(update ? w.cmdUpdateDevice : w.cmdListCourses, Qt::LeftButton);

        QCOMPARE(run.messages.shown.size(), messageBoxes);
        // Checks each box, so in the Update case the second run must report the same error as the
        // first.
        for (const base::ShownMessage &shown : run.messages.shown) {
            QCOMPARE(shown.text, u"521 "_s + i18n::pick(i18n::kUrlFailure, 0));
            QCOMPARE(shown.title, u"Corvane Ride Golf Error"_s);
            QCOMPARE(shown.icon, base::MessageIcon::Critical);
        }
        QCOMPARE(w.lblStatus->text(), i18n::pick(i18n::kDownloadFailed, 0));
        QCOMPARE(tagOf(w), u"Update"_s);
        QCOMPARE(w.cmdUpdateDevice->text(), caption);
        QCOMPARE(w.lstCourses->count(), 0);
        QVERIFY(!countriesStored(pc.store));
        QVERIFY(!QFile::exists(pc.dbFolder() + u"/golf.db"_s));
        // A failed Update must not touch the user's transfer list, which was stored before the
        // start.
        QCOMPARE(storedCourse(pc.store, 1), "1293,Kilrie Links"_ba);
    }

    // The server refuses the request digest of a window built with another secret:
    // the error heading and every line of the answer, nothing stored or written.
    void errorResponse()
    {
        E2ePc pc;
        storeTransferList(pc.store, {"1293,Kilrie Links"_ba});
        const QByteArray url = server_.endpointUrl();
        E2eRun run(pc, url, kWrongSecret);
        QVERIFY(run.window->Load());
        frmMain &w = *run.window;
        connectDevice(run);
        const QString caption = w.cmdUpdateDevice->text();

        // Builds the expected text from the server's own refusal. Each line has a CR LF before and
        // after it, so lines A and B give the heading, then "\r\nA\r\n\r\nB\r\n", with a blank
        // line between them. The lines are returned as well, so that the caller can check them.
        const auto expectedStatus = [&](const server::Request &request) {
            const QList<QByteArray> lines = responseLines(fetchDirectly(url, request, pc.serial, kWrongSecret));
            QString status = u"*** An Error has occurred ***"_s;
            for (const QByteArray &line : lines)
                status += u"\r\n"_s + Ansi::toText(line) + u"\r\n"_s;
            return std::make_pair(status, lines);
        };

        w.cboCounty->setCurrentIndex(0);
        QTest::mouseClick(w.cmdListCourses, Qt::LeftButton);
        const auto [courseListStatus, lines] = expectedStatus({server::RequestType::CourseList, 1, {}});
        // Makes sure that there is a real refusal of several lines to show. With an empty answer
        // the expected status would shrink to the heading alone.
        QVERIFY(lines.size() >= 2);
        QCOMPARE(lines.first(), "*** Invalid request ***"_ba);
        QCOMPARE(w.lblStatus->text(), courseListStatus);
        QCOMPARE(w.lstCourses->count(), 0);

        QTest::mouseClick(w.cmdUpdateDevice, Qt::LeftButton);
        // The stored list holds the single course 1293, so this is the database request whose
        // refusal the Update has to show.
        QCOMPARE(w.lblStatus->text(), expectedStatus({server::RequestType::CourseDatabase, 0, "1293"_ba}).first);
        // A refusal is an answer, not a failed transfer: it belongs in the status line and opens
        // no message box, unlike in serverDown.
        QVERIFY(run.messages.shown.isEmpty());
        QCOMPARE(tagOf(w), u"Update"_s);
        QCOMPARE(w.cmdUpdateDevice->text(), caption);
        QVERIFY(!countriesStored(pc.store));
        QVERIFY(!QFile::exists(pc.dbFolder() + u"/golf.db"_s));
        QVERIFY(!QFile::exists(pc.dbFolder() + u"/golf.inf"_s));
    }

    // Connect waits up to 30 s for a device (on the device's own clock here): none
    // comes, the status says so; one that comes during the wait is connected.
    void connectWaitsForDevice_data()
    {
        // How many looks for the device find nothing; -1 means that it never comes. With 20, the
        // first 20 looks return an empty path and the 21st finds the folder.
        QTest::addColumn<int>("presentAfterLooks");
        QTest::addColumn<bool>("connects");
        QTest::newRow("no device") << -1 << false;
        QTest::newRow("plugged in during the wait") << 20 << true;
    }

    void connectWaitsForDevice()
    {
        QFETCH(int, presentAfterLooks);
        QFETCH(bool, connects);
        E2ePc pc;
        int looks = 0;
        // Replaces the usual folder lookup of E2eRun. An empty path stands for no device, and
        // counting the looks lets the device appear in the middle of the wait without real time
        // passing.
        E2eRun run(pc, server_.endpointUrl(), kSecret, [&] {
            ++looks;
            return presentAfterLooks >= 0 && looks > presentAfterLooks ? pc.deviceRoot() : QString();
        });
        QVERIFY(run.window->Load());
        frmMain &w = *run.window;
        w.show();
        const QString status = w.lblStatus->text();
        const QString caption = w.cmdUpdateDevice->text();
        QTest::mouseClick(w.cmdUpdateDevice, Qt::LeftButton);
        // The wait sleeps on the device's clock only (run.sleptMs), never for real.
        QVERIFY(run.messages.shown.isEmpty());
        if (connects) {
            // Above zero shows that the program did wait, below 30000 that it stopped waiting as
            // soon as the device was there and not at the end of the limit.
            QVERIFY(run.sleptMs > 0 && run.sleptMs < 30000);
            QCOMPARE(tagOf(w), u"Update"_s);
            QVERIFY(w.cmdListCourses->isEnabled());
        } else {
            // The full 30 s must have been slept on the recorded clock. It may come out slightly
            // higher, depending on the length of the last pause.
            QVERIFY2(run.sleptMs >= 30000, qPrintable(QString::number(run.sleptMs)));
            QCOMPARE(tagOf(w), u"Connect"_s);
            QCOMPARE(w.cmdUpdateDevice->text(), caption);
            // The owner learns that nothing answered and what to check.
            QVERIFY2(w.lblStatus->text() != status && w.lblStatus->text().startsWith(u"No Corvane Ride answered."_s),
                     qPrintable(w.lblStatus->text()));
            QVERIFY(!w.cmdListCourses->isEnabled());
        }
    }

    // The device unplugged between Connect and Update: nothing is written, the owner
    // is told, and the outcome is the disconnection text, never "Courses Downloaded".
    // The main button offers Connect again, and once it is plugged back in the
    // Update writes the pair.
    void deviceGoneBeforeDatabase()
    {
        E2ePc pc;
        storeTransferList(pc.store, {"1293,Kilrie Links"_ba});
        E2eRun run(pc, server_.endpointUrl(), kSecret);
        QVERIFY(run.window->Load());
        frmMain &w = *run.window;
        connectDevice(run);
        // Renaming the device's folder is the unplugging. The new place is in the same temporary
        // folder, so the content survives for plugging back in and is removed with the rest at the
        // end.
        const QString unplugged = pc.temp.path() + u"/unplugged"_s;
        QVERIFY(QDir().rename(pc.deviceRoot(), unplugged));

        QTest::mouseClick(w.cmdUpdateDevice, Qt::LeftButton);
        QCOMPARE(w.lblStatus->text(),
                 u"Corvane+ has been disconnected, \r\nPlease restart the program and reconnect device."_s);
        QCOMPARE(tagOf(w), u"Connect"_s);
        QCOMPARE(w.cmdUpdateDevice->text(), u"Connect"_s);
        QCOMPARE(run.messages.shown.size(), 1);
        QCOMPARE(run.messages.shown.first().text,
                 u"Error while trying to copy file to Corvane Ride. \r\n1167 : The device is not connected."_s);
        // Writing by path could create the missing folders again and so seem to succeed; the old
        // place must stay absent.
        QVERIFY(!QFileInfo::exists(pc.deviceRoot()));
        // E2ePc makes DUVIRA but not DUVIRA/DB, so a missing DB folder shows that the device was
        // not written to before it went.
        QVERIFY(!QFileInfo::exists(unplugged + u"/DUVIRA/DB"_s));
        // The country list goes to the PC's store and needs no device, so this part of the Update
        // is kept although the rest failed.
        QVERIFY(countriesStored(pc.store));

        // The same window goes on: the first press reconnects and the second runs the Update. The
        // program does not have to be started again.
        QVERIFY(QDir().rename(unplugged, pc.deviceRoot()));
        QTest::mouseClick(w.cmdUpdateDevice, Qt::LeftButton);
        QCOMPARE(tagOf(w), u"Update"_s);
        QTest::mouseClick(w.cmdUpdateDevice, Qt::LeftButton);
        QCOMPARE(tagOf(w), u"Close"_s);
        QCOMPARE(pairProblem(pc.dbFolder(), pc.serial), QString());
    }

    // Clicks on the main button and List Courses while the course database
    // downloads start no second run: the server sees one request of each type.
    void secondClickDuringUpdate()
    {
        E2ePc pc;
        storeTransferList(pc.store, {"1293,Kilrie Links"_ba});
        E2eRun run(pc, slowServer_.endpointUrl(), kSecret);
        QVERIFY(run.window->Load());
        frmMain &w = *run.window;
        connectDevice(run);
        w.cboCounty->setCurrentIndex(0);
        // The log of slowServer_ is shared with the other tests, so only the answers after this
        // point count.
        const qsizetype answeredBefore = slowServer_.answeredTypes().size();

        bool stepWasRunning = false;
        // Both conditions are needed: the request type says which transfer is on, the visible bar
        // that it is under way. WhenReady fires once, so the three clicks come at a single moment
        // of the download.
        WhenReady clickAgain(
            [&] { return w.intRequestType == server::RequestType::CourseDatabase && w.progressBar->isVisible(); },
            [&] {
                stepWasRunning = w.isStepRunning();
                QTest::mouseClick(w.cmdUpdateDevice, Qt::LeftButton);
                QTest::mouseClick(w.cmdListCourses, Qt::LeftButton);
                QTest::mouseClick(w.cmdUpdateDevice, Qt::LeftButton);
            });
        // Returns only after the whole Update has ended. The step handles events while it waits,
        // and that is when clickAgain gets its turn.
        QTest::mouseClick(w.cmdUpdateDevice, Qt::LeftButton);
        QVERIFY(clickAgain.fired());
        QVERIFY(stepWasRunning);
        QCOMPARE(tagOf(w), u"Close"_s);
        // The button now means Close, so a click that had been queued and carried out late would
        // have closed the window.
        QVERIFY(w.isVisible());
        // A course list asked for after the run ends: a request that the clicks caused
        // would show in the log before it.
        QVERIFY(!fetchDirectly(slowServer_.endpointUrl(), {server::RequestType::CourseList, 1, {}}, pc.serial, kSecret)
                     .isEmpty());
        // Three answers are due: the country list "1", the course database "3" and the test's own
        // course list "2". Waiting for them avoids reading the log before the server has written
        // it.
        QVERIFY(slowServer_.waitForAnswered(answeredBefore + 3));
        // The exact list is compared, so both a repeated database request and a course list caused
        // by the clicks would show as an extra entry.
        QCOMPARE(slowServer_.answeredTypes().mid(answeredBefore), (QList<QByteArray>{"1"_ba, "3"_ba, "2"_ba}));
        QVERIFY(run.messages.shown.isEmpty());
        QCOMPARE(pairProblem(pc.dbFolder(), pc.serial), QString());
        QVERIFY(QFileInfo(pc.dbFolder() + u"/golf.db"_s).size() > 1000000);
    }

    // A language chosen while the course database downloads: the download goes on
    // and the run ends with its outcome, in the new language.
    void languageChosenDuringDownload()
    {
        E2ePc pc;
        storeTransferList(pc.store, {"1293,Kilrie Links"_ba});
        E2eRun run(pc, slowServer_.endpointUrl(), kSecret);
        QVERIFY(run.window->Load());
        frmMain &w = *run.window;
        connectDevice(run);
        // Works on the run's own store and session, so the window sees the new language at once.
        // SaveLanguage gets SetFormText as a callback to put the new texts on the window.
        i18n::LanguageSettings language(pc.store, run.session);

        WhenReady chooseFrench(
            [&] { return w.intRequestType == server::RequestType::CourseDatabase && w.progressBar->isVisible(); },
            [&] { language.SaveLanguage(1, [&] { w.SetFormText(); }); });
        // A bound for a hang only: the 40 MB download and copy take their time in the
        // sanitizer build on a busy machine, and what counts is how the Update ends.
        bool stalled = false;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // Closing the window ends a running step, so the click below returns and the test can
        // report the stall instead of blocking.
        connect(&watchdog, &QTimer::timeout, &w, [&] {
            stalled = true;
            w.close();
        });
        watchdog.start(300000);
        QTest::mouseClick(w.cmdUpdateDevice, Qt::LeftButton);
        watchdog.stop();

        QVERIFY(chooseFrench.fired());
        QVERIFY2(!stalled, "the Update did not end within 300 s");
        QCOMPARE(run.session.intLanguage, qint16(1));
        // The Update began in English, so the French outcome shows that the text is picked when
        // the step ends and not when it starts.
        QCOMPARE(w.lblStatus->text(),
                 u"Terrains téléchargés, \r\nDéconnecter le Corvane Ride et fermer le programme"_s);
        QCOMPARE(w.cmdUpdateDevice->text(), u"Fermer l'application"_s);
        QCOMPARE(tagOf(w), u"Close"_s);
        QVERIFY(run.messages.shown.isEmpty());
        QVERIFY(QFileInfo(pc.dbFolder() + u"/golf.db"_s).size() > 1000000);
        QCOMPARE(pairProblem(pc.dbFolder(), pc.serial), QString());
    }

    // The bar and its line left of the main button: moving while the course database
    // downloads (its size is not announced) with the amount come so far, in percent
    // while it is copied to the device, each step named; hidden after; no control
    // moves, and the status keeps its texts.
    void progressBarDuringSlowTransfer()
    {
        E2ePc pc;
        storeTransferList(pc.store, {"1293,Kilrie Links"_ba});
        E2eRun run(pc, slowServer_.endpointUrl(), kSecret);
        QVERIFY(run.window->Load());
        frmMain &w = *run.window;
        connectDevice(run);

        QWidget *client = w.centralWidget();
        // Maps each direct child of the central widget to its place by object name, and adds the
        // window itself, so that growing or moving the window counts as a change too.
        const auto geometries = [&] {
            QMap<QString, QRect> places;
            for (QWidget *child : client->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                places.insert(child->objectName(), child->geometry());
            places.insert(u"window"_s, w.geometry());
            return places;
        };
        const QMap<QString, QRect> before = geometries();
        // Shows that the children do have their object names. Without names they would share one
        // map entry and a moved control could go unnoticed.
        QVERIFY(before.contains(u"lblStatus"_s));

        bool sawMoving = false;
        bool sawPercent = false;
        QStringList problems;
        // Both patterns are anchored at each end, so a leftover of the other step's text or a
        // missing unit does not pass.
        const QRegularExpression downloadAmount(u"^Downloading: [0-9.]+ (bytes|kB|MB)$"_s);
        const QRegularExpression writeShare(u"^Writing to the handheld: [0-9]+%$"_s);
        QTimer sample;
        // An interval of 0 samples at every pass of the event loop, which catches short states
        // between the two steps. Problems are collected, because a failed check inside the lambda
        // would leave only the lambda.
        sample.setInterval(0);
        connect(&sample, &QTimer::timeout, &w, [&] {
            if (!w.progressBar->isVisible())
                return;
            if (!w.lblProgress->isVisible())
                problems << u"a bar without its line"_s;
            const QString line = w.lblProgress->text();
            // A maximum of 0 puts a QProgressBar in its moving state without a share, which fits a
            // download of unknown size.
            if (w.progressBar->maximum() == 0) {
                sawMoving = true;
                if (!downloadAmount.match(line).hasMatch())
                    problems << u"while downloading: "_s + line;
            } else if (w.progressBar->value() > 0 && w.progressBar->value() < w.progressBar->maximum()) {
                // Values of 0 and of the maximum are left out, so this flag proves that a share in
                // between was really shown.
                sawPercent = true;
                if (!writeShare.match(line).hasMatch())
                    problems << u"while writing: "_s + line;
            }
            if (w.lblStatus->text() != i18n::connectingStatus(0))
                problems << u"the status while the bar shows: "_s + w.lblStatus->text();
            if (geometries() != before)
                problems << u"a control moved while the bar shows"_s;
        });
        sample.start();
        QTest::mouseClick(w.cmdUpdateDevice, Qt::LeftButton);
        sample.stop();

        // The same problem turns up at many samples; one copy of each keeps the failure message
        // readable.
        problems.removeDuplicates();
        QCOMPARE(problems, QStringList());
        // Both flags are needed because an empty problem list would also result from a bar that
        // was never seen.
        QVERIFY(sawMoving);
        QVERIFY(sawPercent);
        QVERIFY(!w.progressBar->isVisible());
        QVERIFY(!w.lblProgress->isVisible());
        QCOMPARE(geometries(), before);
        QCOMPARE(w.lblStatus->text(), u"Courses Downloaded, \r\nDisconnect Corvane Ride and exit program"_s);
    }

    // Tab reaches every control in its order, Space presses the buttons, and a whole
    // session runs on key presses alone. Every control has a name a screen reader
    // can say.
    void keyboardOnlySession()
    {
        E2ePc pc;
        E2eRun run(pc, server_.endpointUrl(), kSecret);
        QVERIFY(run.window->Load());
        frmMain &w = *run.window;
        w.show();
        w.activateWindow();
        // Keys go to the focused control and a window has one only while it is active, so being
        // exposed, which is enough for mouse clicks, is not enough here.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QCOMPARE(focused(), w.cmdUpdateDevice);

        press(Qt::Key_Space);
        QCOMPARE(tagOf(w), u"Update"_s);

        // Begins and ends with the main button, so the ten Tab presses also prove that the order
        // closes into a circle. The order starts only after Connect, when the other controls can
        // take the focus.
        const QList<QWidget *> order
            = {w.cmdUpdateDevice, w.lstCourses,     w.cmdRemoveAll, w.cmdAddAll,  w.cmdAdd,         w.cmdRemove,
               w.lstDevice,       w.cmdListCourses, w.cboCounty,    w.cboCountry, w.cmdUpdateDevice};
        QCOMPARE(focused(), w.cmdUpdateDevice);
        for (qsizetype i = 1; i < order.size(); ++i) {
            press(Qt::Key_Tab);
            // Checked before the name is read, since a null focus would crash the run instead of
            // failing it.
            QVERIFY(focused());
            QCOMPARE(focused()->objectName(), order[i]->objectName());
        }

        // What an assistive technology reads: the control's name, or the label it is
        // related to.
        const auto unnamed = [](const QList<QWidget *> &controls) {
            QStringList names;
            for (QWidget *control : controls) {
                QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
                // A control counts as unnamed when it has no accessible interface at all, or when
                // both its own name and a label relation are missing. Object names are returned so
                // that the failure says which ones.
                if (!accessible
                    || (accessible->text(QAccessible::Name).isEmpty()
                        && accessible->relations(QAccessible::Label).isEmpty()))
                    names << control->objectName();
            }
            return names;
        };
        QCOMPARE(unnamed({w.cmdUpdateDevice, w.cmdRemoveAll, w.cmdAddAll, w.cmdAdd, w.cmdRemove, w.cmdListCourses,
                          w.cboCounty, w.cboCountry}),
                 QStringList());
        QCOMPARE(unnamed({w.lstCourses, w.lstDevice}), QStringList());
        for (QPushButton *arrow : {w.cmdAdd, w.cmdAddAll, w.cmdRemove, w.cmdRemoveAll}) {
            // The arrow buttons have to be named by their tooltip. The length check keeps out a
            // bare sign such as ">>", which says nothing when read aloud.
            QCOMPARE(QAccessible::queryAccessibleInterface(arrow)->text(QAccessible::Name), arrow->toolTip());
            QVERIFY2(arrow->toolTip().size() > 3, qPrintable(arrow->toolTip()));
        }

        // Nothing stored yet: the built-in country, its hint, its region.
        QVERIFY(tabTo(w.cboCountry));
        // From no choice at all, Down takes the first row. Choosing by key runs the same handling
        // as the mouse, so the hint box appears once.
        press(Qt::Key_Down);
        QCOMPARE(w.cboCountry->currentText(), u"UK"_s);
        QCOMPARE(run.messages.shown.size(), 1);
        QCOMPARE(run.messages.shown[0].icon, base::MessageIcon::Information);
        QVERIFY(tabTo(w.cboCounty));
        press(Qt::Key_Down);
        QCOMPARE(w.cboCounty->currentText(), u"Aberdeenshire"_s);
        QVERIFY(tabTo(w.cmdListCourses));
        press(Qt::Key_Space);
        QVERIFY(w.lstCourses->count() >= 2);

        QVERIFY(tabTo(w.lstCourses));
        // Space toggles the current row and Down moves on without clearing it, so rows 0 and 1 end
        // up selected together.
        press(Qt::Key_Space);
        press(Qt::Key_Down);
        press(Qt::Key_Space);
        QCOMPARE(w.lstCourses->selectedItems().size(), 2);
        QVERIFY(tabTo(w.cmdAdd));
        press(Qt::Key_Space);
        QCOMPARE(w.lstDevice->count(), 2);
        QCOMPARE(w.lstDevice->item(0)->text(), w.lstCourses->item(0)->text());
        QCOMPARE(w.lstDevice->item(1)->text(), w.lstCourses->item(1)->text());

        QVERIFY(tabTo(w.cmdUpdateDevice));
        press(Qt::Key_Space);
        QCOMPARE(tagOf(w), u"Close"_s);
        QVERIFY(QFile::exists(pc.dbFolder() + u"/golf.db"_s));
        QCOMPARE(pairProblem(pc.dbFolder(), pc.serial), QString());
        // Still the one hint from choosing the country: listing, adding and updating opened no
        // further box.
        QCOMPARE(run.messages.shown.size(), 1);

        QCOMPARE(focused(), w.cmdUpdateDevice);
        press(Qt::Key_Space);
        QTRY_VERIFY(!w.isVisible());
    }

    void updateKeepsTheOldPairOnThePc_data()
    {
        QTest::addColumn<bool>("backupsWritable");
        QTest::newRow("kept") << true;
        QTest::newRow("backups folder cannot be made") << false;
    }

    // Before Update replaces the pair, the window keeps the old one on the PC; when it
    // cannot, the device keeps its pair and the owner is told why.
    void updateKeepsTheOldPairOnThePc()
    {
        QFETCH(bool, backupsWritable);
        E2ePc pc;
        pc.backups = pc.temp.path() + u"/backups"_s;
        if (!backupsWritable) {
            // A plain file stands where a folder is needed, so making "blocker/backups" fails on
            // any system and for any user rights.
            QVERIFY(writeFile(pc.temp.path() + u"/blocker"_s, "a file, not a folder"));
            pc.backups = pc.temp.path() + u"/blocker/backups"_s;
        }
        storeTransferList(pc.store, {"1293,Kilrie Links"_ba});
        QVERIFY(writeFile(pc.dbFolder() + u"/golf.db"_s, kOldDatabase));
        // Made with the same digest rule as a real pair, so the device starts out consistent and
        // the copy can be compared byte for byte.
        const QByteArray oldInfo = infoFile(kOldDate, kOldDatabase, pc.serial);
        QVERIFY(writeFile(pc.dbFolder() + u"/golf.inf"_s, oldInfo));
        E2eRun run(pc, server_.endpointUrl(), kSecret);
        QVERIFY(run.window->Load());
        connectDevice(run);
        QTest::mouseClick(run.window->cmdUpdateDevice, Qt::LeftButton);

        // Read through the program's own class, by serial, but the content is compared with
        // readFile against the bytes written above.
        const QStringList copies = device::PairBackups(pc.backups).copies(pc.serial);
        if (backupsWritable) {
            QVERIFY(run.messages.shown.isEmpty());
            QVERIFY(readFile(pc.dbFolder() + u"/golf.db"_s) != kOldDatabase);
            // One Update has to make exactly one copy, with both files in it.
            QCOMPARE(copies.size(), 1);
            QCOMPARE(readFile(copies.first() + u"/golf.db"_s), kOldDatabase);
            QCOMPARE(readFile(copies.first() + u"/golf.inf"_s), oldInfo);
        } else {
            QCOMPARE(run.messages.shown.size(), 1);
            QVERIFY2(run.messages.shown.first().text.contains(u"could not be kept"_s),
                     qPrintable(run.messages.shown.first().text));
            // Without a backup the replacement must not begin, so both old files have to be there
            // unchanged, not just one of them.
            QCOMPARE(readFile(pc.dbFolder() + u"/golf.db"_s), kOldDatabase);
            QCOMPARE(readFile(pc.dbFolder() + u"/golf.inf"_s), oldInfo);
            QCOMPARE(run.window->lblStatus->text(), i18n::pick(i18n::kDeviceDisconnected, 0));
            QVERIFY(copies.isEmpty());
        }
    }

    // The window closed in the middle of a long step: the step ends at once, the
    // window goes, and the device keeps its old golf.db/golf.inf pair.
    void closedMidway_data()
    {
        // Names the moment of closing. "pause" lies within Connect, the others within Update. The
        // second column chooses between the close box and the menu, which have to end a step
        // alike.
        QTest::addColumn<QString>("phase");
        QTest::addColumn<bool>("byMenu");
        QTest::newRow("pause after the serial, close box") << u"pause"_s << false;
        QTest::newRow("download, close box") << u"download"_s << false;
        QTest::newRow("download, menu Exit") << u"download"_s << true;
        QTest::newRow("copy to the device, close box") << u"copy"_s << false;
        QTest::newRow("copy to the device, menu Exit") << u"copy"_s << true;
    }

    void closedMidway()
    {
        QFETCH(QString, phase);
        QFETCH(bool, byMenu);
        E2ePc pc;
        storeTransferList(pc.store, {"1293,Kilrie Links"_ba});
        QVERIFY(writeFile(pc.dbFolder() + u"/golf.db"_s, kOldDatabase));
        const QByteArray oldInfo = infoFile(kOldDate, kOldDatabase, pc.serial);
        QVERIFY(writeFile(pc.dbFolder() + u"/golf.inf"_s, oldInfo));
        E2eRun run(pc, slowServer_.endpointUrl(), kSecret);
        QVERIFY(run.window->Load());
        frmMain &w = *run.window;
        // For this phase the window is only shown, because the click under test is the Connect
        // press itself. For the others connectDevice has to be done with before the Update.
        if (phase == u"pause"_s) {
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
        } else {
            connectDevice(run);
        }

        // The new database is built up under this name beside golf.db, so the old file stays whole
        // until the new one is complete.
        const QString staged = pc.dbFolder() + u"/golf.db.new"_s;
        std::function<bool()> inPhase;
        if (phase == u"pause"_s)
            inPhase
                = [&] { return w.isStepRunning() && w.lblStatus->text().startsWith(u"Corvane Ride Serial No. "_s); };
        else if (phase == u"download"_s)
            // The course database goes onto the handheld as it arrives: golf.db.new
            // grows while the download of unknown length is under way.
            inPhase = [&] {
                // A maximum of 0 means that the download is still running, and a size above 0 that
                // some of it has already reached the device: the moment at which a careless stop
                // would do harm.
                return w.intRequestType == server::RequestType::CourseDatabase && w.progressBar->isVisible()
                    && w.progressBar->maximum() == 0 && QFileInfo(staged).size() > 0;
            };
        else
            inPhase = [&] { return w.progressBar->isVisible() && QFileInfo(staged).size() > 0; };

        // The file that the step was filling when the window closed.
        const QString filling = staged;
        qint64 filledAtClose = -1;
        WhenReady closeWindow(inPhase, [&] {
            // The size is taken before closing, as the baseline for how much was still written
            // afterwards.
            filledAtClose = QFileInfo(filling).size();
            if (byMenu)
                w.MnuMainExit->trigger();
            else
                w.close();
        });
        QTest::mouseClick(w.cmdUpdateDevice, Qt::LeftButton);

        QVERIFY(closeWindow.fired());
        // The step went no further than what it held already: the rest of the
        // transfer never came.
        const qint64 filledAfter = QFileInfo(filling).size();
        // A quarter of 40000000 is 10000000 bytes, which leaves room for data already held when
        // the window closed but not for the rest of the transfer. A staged file that was removed
        // has size 0, so the difference is negative and passes.
        QVERIFY2(filledAfter - filledAtClose < kSlowDatabaseBytes.toLongLong() / 4,
                 qPrintable(QString::number(filledAtClose) + u" then "_s + QString::number(filledAfter)));
        // The cancel has to come from closing the window. Together with the ended step it shows
        // that the step was stopped and did not run to its end.
        QVERIFY(run.operations.cancelRequested());
        QVERIFY(!w.isStepRunning());
        QVERIFY(!w.isVisible());
        // Closing is the user's own wish, so the cancelled transfer must not be reported as an
        // error.
        QVERIFY(run.messages.shown.isEmpty());
        // Both old files are compared in full, since a new golf.db with an old golf.inf would be a
        // broken pair.
        QCOMPARE(readFile(pc.dbFolder() + u"/golf.db"_s), kOldDatabase);
        QCOMPARE(readFile(pc.dbFolder() + u"/golf.inf"_s), oldInfo);
        QCOMPARE(pairProblem(pc.dbFolder(), pc.serial), QString());
        if (phase == u"pause"_s)
            QCOMPARE(tagOf(w), u"Connect"_s);

        // A staged rest of the interrupted run may be on the device, so a second start on the same
        // pc must cope with it and end with just the two files.
        if (phase == u"copy"_s) {
            // The next start's Update finishes the pair and leaves nothing staged.
            E2eRun next(pc, slowServer_.endpointUrl(), kSecret);
            QVERIFY(next.window->Load());
            connectDevice(next);
            QTest::mouseClick(next.window->cmdUpdateDevice, Qt::LeftButton);
            QCOMPARE(tagOf(*next.window), u"Close"_s);
            QCOMPARE(QDir(pc.dbFolder()).entryList(QDir::Files), (QStringList{u"golf.db"_s, u"golf.inf"_s}));
            QVERIFY(QFileInfo(pc.dbFolder() + u"/golf.db"_s).size() > 1000000);
            QCOMPARE(pairProblem(pc.dbFolder(), pc.serial), QString());
        }
    }
};

// Makes the QApplication and runs the private slots in order, initTestCase first. The moc include
// below it is needed because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(E2eTest)
#include "test_e2e.moc"
