/*
 * Runs whole downloads through DownloadDriver against a loopback HTTP server and checks what the
 * owner would see, which step was given the response and which temporary files remain. DriverRig
 * ties the parts together: respond or play tells the server what to answer, run makes one request
 * of type 1, 2 or 3, and the test then reads the fake steps, the status label, the message boxes
 * and the result. Plans, time-outs and faults have to be set before run, because it returns only
 * when the download has ended. The larger tests are tables, with a _data slot filling the rows
 * that the slot of the same name checks.
 */
#include "LoopbackServer.h"

#include "base/Failure.h"
#include "i18n/ServerTexts.h"
#include "server/HttpFetch.h"
#include "support/WindowView.h"
#include "update/DownloadDriver.h"
#include "workspace/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using Behaviour = LoopbackServer::Behaviour;

namespace {

const QByteArray kSecret = "k7c4w0h9r6x6a1j1w8p4n0t2m7a5z0p9j6j"_ba;

// Gives a marker text for a file that cannot be opened, so that a comparison tells a missing file
// from an empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>"_ba;
    return file.readAll();
}

// The steps a good response is handed to; each keeps what it was given.
class FakeSteps : public update::DownloadSteps {
public:
    catalogue::CountryListStore storeCountryList(const QString &copyPath) override
    {
        ++storeCalls;
        // The content is read during the call, since the driver may have removed the file by the
        // time the test looks; countryListIsStoredFromACopy checks that it has.
        countyCopy = readFile(copyPath);
        return stored;
    }
    QList<catalogue::Course> fillCourseList(const QString &cleanedPath) override
    {
        // Counted before the fault below, so a test can tell a step that was called and failed
        // from one that was never reached.
        ++fillCalls;
        filledFrom = readFile(cleanedPath);
        if (fillFails)
            throw base::Failure(base::FailureCode::PermissionDenied, u"Permission denied"_s);
        return listed;
    }
    update::DatabaseWrite writeCourseDatabase(const QString &cleanedPath, const base::HandheldIdentity &) override
    {
        ++writeCalls;
        database = readFile(cleanedPath);
        // The device can fail in two ways: by a failure in the returned value, number 1002, or by
        // an exception, number 1003. The numbers differ so that a test can see which of them
        // reached the result.
        if (deviceFails)
            return {std::nullopt, base::Failure(1002, u"The device did not answer"_s)};
        if (deviceThrows)
            throw base::Failure(1003, u"The device went away"_s);
        return {};
    }

    int storeCalls = 0;
    int fillCalls = 0;
    int writeCalls = 0;
    QByteArray countyCopy;
    QByteArray filledFrom;
    QByteArray database;
    bool deviceFails = false;
    bool deviceThrows = false;
    bool fillFails = false;
    // These answers are fixed and do not follow from the file handed over. A result that carries
    // them therefore shows that the driver passes on what the step told, and did not read the
    // response for itself.
    catalogue::CountryListStore stored{catalogue::CountryListStore::Outcome::Stored, std::nullopt, {"1,England"_ba}};
    QList<catalogue::Course> listed{{1, u"Alpha Links"_s}, {2, u"Beta Park"_s}};
};

// Lets a test act at the moment a number of bytes has been reported, for instance to make the
// server close a connection half way through a body.
class HookedProgress : public base::Progress {
public:
    void start(base::ProgressStep, qint64) override { }
    void advance(qint64 done) override
    {
        if (onAdvance)
            onAdvance(done);
    }
    void finish() override { }

    std::function<void(qint64)> onAdvance;
};

// What the server does for one exchange: a default plan and plans per route.
// "ORIGIN" in a reply stands for the server's own http://127.0.0.1:PORT.
struct ServerScript {
    // Answers the requests that none of the routes below takes, such as the first one to the
    // endpoint.
    LoopbackServer::Plan plan;
    QList<std::pair<QByteArray, LoopbackServer::Plan>> routes;
};

// The order of the members matters. The view is built from session and progress, and status and
// messages refer into the view, so each must stand after what it uses. The driver comes last and
// is thus destroyed first, before the session, sink and steps it was given.
struct DriverRig {
    QTemporaryDir dir;
    LoopbackServer server;
    base::Session session;
    HookedProgress progress;
    // What the window shows of the run: its status label and message boxes.
    WindowView view{session, &progress};
    app::MemoryStatusLabel &status = view.status;
    base::RecordingMessageBoxes &messages = view.messages;
    FakeSteps steps;
    // The rows of the transfer list, as the outcome counts them.
    int transferRows = 0;
    update::DownloadResult result;
    int turns = 0;
    std::function<void()> onTurn;
    std::unique_ptr<update::DownloadDriver> driver;

    // Without an endpoint the rig asks its own server; a test that wants no answer at all passes
    // an address where nothing listens.
    explicit DriverRig(QByteArray endpoint = {})
    {
        // The separator at the end is needed because file names are appended to this folder as
        // they are.
        session.strTempFolder = dir.path() + u'/';
        session.strCountyFile = u"County.mx"_s;
        driver = std::make_unique<update::DownloadDriver>(
            update::DriverSeams{session, base::Turn([this] {
                                    // The count goes up before the hook runs, so onTurn sees 1 in
                                    // the first turn.
                                    ++turns;
                                    if (onTurn)
                                        onTurn();
                                }),
                                view.sink, steps},
            update::Endpoint{endpoint.isEmpty() ? server.endpoint() : endpoint, kSecret});
        // Long enough for headers that a loaded machine sends late; the rows that
        // test the time-out itself set a short one.
        driver->setIdleTimeout(120s);
    }

    void respond(const QByteArray &body, int status = 200)
    {
        server.setPlan({LoopbackServer::httpReply(status, body)});
    }
    void play(ServerScript script)
    {
        // The server's port is known only once the rig exists, so the rows of a table write ORIGIN
        // and it is filled in here. The word belongs in a header: in a body it would change the
        // length after the reply was built, and a cut position behind it would shift as well.
        const auto placed = [this](LoopbackServer::Plan plan) {
            plan.reply.replace("ORIGIN"_ba, server.origin());
            return plan;
        };
        server.setPlan(placed(script.plan));
        for (const auto &[marker, plan] : std::as_const(script.routes))
            server.addRoute(marker, placed(plan));
    }
    void run(int requestType, const QByteArray &courseIds = {})
    {
        // The row count goes in as a function and not as a number, so the driver gets the value of
        // transferRows at the moment it asks.
        result = driver->DownloadData(
            {{server::RequestType(requestType), 12, courseIds}, {}, [this] { return transferRows; }});
    }
    QString raw() const { return workspace::rawResponsePath(session); }
    QString cleaned() const { return workspace::cleanedResponsePath(session); }
};

// Language 0 is English. Rows that expect the English text in place of a missing translation pass
// 0 here, whatever language the session has.
QString pickText(std::span<const i18n::Row> table, int language)
{
    return i18n::pick(table, language);
}

QByteArray redirectReply(int status, const QByteArray &location)
{
    // An extra header brings its own line ending; without it the header would run into what
    // follows.
    return LoopbackServer::httpReply(status, "<html>Moved</html>"_ba, "Location: " + location + "\r\n");
}

// A chain of `hops` redirects from the endpoint through /r1 ... to /final.
ServerScript redirectChain(int hops, const QByteArray &finalReply)
{
    ServerScript script{{redirectReply(302, "/r1"_ba)}, {}};
    // With 3 hops the endpoint leads to /r1, /r1 to /r2 and /r2 to /r3, where the final reply
    // waits, so a chain takes one request more than it has hops. The blank that ends each marker
    // is the one after the path in the request line; it keeps /r1 from also matching /r10.
    for (int n = 1; n < hops; ++n)
        script.routes.append(
            {"/r" + QByteArray::number(n) + ' ', {redirectReply(302, "/r" + QByteArray::number(n + 1))}});
    script.routes.append({"/r" + QByteArray::number(hops) + ' ', {finalReply}});
    return script;
}

QByteArray chunkedReply(const QList<QByteArray> &chunks)
{
    QByteArray reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"_ba;
    // Chunk sizes are written in hexadecimal, so 18 bytes are announced as 12. No chunk may be
    // empty, because a size of 0 ends the body.
    for (const QByteArray &chunk : chunks)
        reply += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    return reply + "0\r\n\r\n"_ba;
}

} // namespace

Q_DECLARE_METATYPE(ServerScript)
Q_DECLARE_METATYPE(update::DownloadOutcome)

class TestDownloadDriver : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs these slots in the order they stand here, initTestCase once before the others.
    // A slot whose name ends in _data is not a test of its own: it fills the rows for the slot
    // named without that ending, so the two have to be renamed together.
    void initTestCase();
    void cleansTheResponse_data();
    void cleansTheResponse();
    void showsAnErrorResponse();
    void judgesTheFirstLine_data();
    void judgesTheFirstLine();
    void outcomes_data();
    void outcomes();
    void courseListReceivedByLanguage_data();
    void courseListReceivedByLanguage();
    void transferRowsAreCountedAtTheOutcome();
    void throwingDeviceStepIsADisconnection();
    void countryListIsStoredFromACopy();
    void courseDatabaseGoesToTheDevice();
    void failedFetchShowsOneMessage_data();
    void failedFetchShowsOneMessage();
    void localFileFailureEndsTheRun();
    void failedCourseListFillEndsTheRun();
    void cancelledRunUnwinds();
    void serverFaults_data();
    void serverFaults();
    void statusesAndRedirects_data();
    void statusesAndRedirects();
};

void TestDownloadDriver::initTestCase()
{
    // A proxy named in the environment could draw the requests away from the loopback server, and
    // the result would then depend on the machine.
    for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
}

void TestDownloadDriver::cleansTheResponse_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QByteArray>("cleaned");
    // Tabs vanish wherever they stand, without leaving a blank: Old, tab, Course becomes
    // OldCourse. Blanks go only at the ends of a line, so New Course keeps its own, and lines with
    // nothing left are dropped.
    QTest::newRow("tabs, blanks, empty lines") << "\t12,Old\tCourse \r\n\r\n   \r\n  7,New Course\t\r\n"_ba
                                               << "12,OldCourse\r\n7,New Course\r\n"_ba;
    QTest::newRow("lone LF") << "1,A\n2,B\n"_ba
                             << "1,A\r\n2,B\r\n"_ba;
    // A bare CR ends a line too, and the last line gets a line ending although the response had
    // none.
    QTest::newRow("CR only") << "1,A\r2,B"_ba
                             << "1,A\r\n2,B\r\n"_ba;
}

void TestDownloadDriver::cleansTheResponse()
{
    QFETCH(QByteArray, response);
    QFETCH(QByteArray, cleaned);
    DriverRig rig;
    rig.respond(response);
    rig.run(2);
    QCOMPARE(rig.steps.fillCalls, 1);
    QCOMPARE(rig.steps.filledFrom, cleaned);
    // After a course list the cleaned file stays on the disk and only the raw response is removed;
    // types 1 and 3 remove both after a good response.
    QCOMPARE(readFile(rig.cleaned()), cleaned);
    QVERIFY(!QFile::exists(rig.raw()));
    QCOMPARE(rig.status.caption(), pickText(i18n::kCourseListReceived, 0));
    QCOMPARE(rig.status.fontSize, 9.0);
    QVERIFY(rig.messages.shown.isEmpty());
    QCOMPARE(rig.view.focusCalls, 1);
}

void TestDownloadDriver::showsAnErrorResponse()
{
    DriverRig rig;
    rig.session.intLanguage = 4;
    rig.respond("  *** Bad request ***\t\r\n\r\nUnknown county\r\n"_ba);
    rig.run(2);
    // The caption is the heading in the session's language, the first line, an empty line and then
    // the rest. That empty line is put in by the driver and is not the one in the response:
    // cleaning drops empty lines, as the two errorLines below show.
    QCOMPARE(rig.status.caption(), u"*** Ett fel uppstod ***\r\n*** Bad request ***\r\n\r\nUnknown county\r\n"_s);
    QCOMPARE(rig.status.fontSize, 10.0);
    QCOMPARE(rig.status.alignment, app::TextAlignment::Center);
    QCOMPARE(rig.steps.fillCalls, 0);
    QCOMPARE(rig.result.outcome, update::DownloadOutcome::ErrorResponse);
    QCOMPARE(rig.result.errorLines, (QStringList{u"*** Bad request ***"_s, u"Unknown county"_s}));
    QVERIFY(rig.result.courses.isEmpty());
    // An error response keeps its cleaned file, while the raw one is removed.
    QVERIFY(QFile::exists(rig.cleaned()));
    QVERIFY(!QFile::exists(rig.raw()));
}

void TestDownloadDriver::judgesTheFirstLine_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<bool>("isError");
    // Three asterisks anywhere in the first line make the response an error; a single one does
    // not. An empty response is no error either, so for a course list it still reaches the fill
    // step, with nothing in it.
    QTest::newRow("marker alone") << "***\r\n"_ba << true;
    QTest::newRow("marker at the end of a message") << "Request refused ***\r\n"_ba << true;
    QTest::newRow("one character") << "*\r\n"_ba << false;
    QTest::newRow("empty response") << QByteArray() << false;
}

void TestDownloadDriver::judgesTheFirstLine()
{
    QFETCH(QByteArray, response);
    QFETCH(bool, isError);
    DriverRig rig;
    rig.respond(response);
    rig.run(2);
    QCOMPARE(rig.steps.fillCalls, isError ? 0 : 1);
    // Both directions are checked: the heading must be there for an error and must be absent
    // otherwise.
    QCOMPARE(rig.status.caption().startsWith(pickText(i18n::kErrorResponseHeading, 0)), isError);
}

void TestDownloadDriver::outcomes_data()
{
    QTest::addColumn<int>("requestType");
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("transferRows");
    QTest::addColumn<bool>("deviceFails");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<double>("fontSize");
    QTest::addColumn<update::DownloadOutcome>("outcome");

    using Outcome = update::DownloadOutcome;
    const QString english = u"Courses Downloaded, \r\nDisconnect Corvane Ride and exit program"_s;
    // The outcome of type 2 does not depend on the transfer list: this row has no transfer rows,
    // the next one has 5, and both end as a received course list.
    QTest::newRow("type 2, Dutch: English")
        << 2 << 2 << 0 << false << pickText(i18n::kCourseListReceived, 0) << 9.0 << Outcome::CourseListReceived;
    QTest::newRow("type 2, code 6: English")
        << 2 << 6 << 5 << false << pickText(i18n::kCourseListReceived, 0) << 9.0 << Outcome::CourseListReceived;
    // A country list that arrived while the transfer list is empty ends by asking for courses, in
    // the smaller size 9. With at least one row the same response counts as courses downloaded, in
    // size 10.
    QTest::newRow("type 1, no courses") << 1 << 0 << 0 << false << pickText(i18n::kNoCoursesSelected, 0) << 9.0
                                        << Outcome::NoCoursesSelected;
    // What is shown for a missing translation depends on the text. This one shows the German error
    // heading, as the Portuguese device failure below does with its own, whereas the course texts
    // change to English.
    QTest::newRow("type 1, German, no courses")
        << 1 << 8 << 0 << false << u"*** Es ist ein Fehler aufgetreten ***"_s << 9.0 << Outcome::NoCoursesSelected;
    QTest::newRow("type 1 with courses") << 1 << 0 << 3 << false << english << 10.0 << Outcome::CoursesDownloaded;
    QTest::newRow("type 3, French") << 3 << 1 << 3 << false
                                    << u"Terrains téléchargés, \r\nDéconnecter le Corvane Ride et fermer le programme"_s
                                    << 10.0 << Outcome::CoursesDownloaded;
    QTest::newRow("type 3, Spanish") << 3 << 5 << 3 << false << english << 10.0 << Outcome::CoursesDownloaded;
    QTest::newRow("type 3, Finnish") << 3 << 3 << 1 << false
                                     << u"Kentät ladattu, \r\nIrroita puhelimesi ja poistu ohjelmasta"_s << 10.0
                                     << Outcome::CoursesDownloaded;
    // With a device failure the three transfer rows no longer matter: the disconnection is told
    // instead of the downloaded courses.
    QTest::newRow("type 3, device failure") << 3 << 0 << 3 << true
                                            << u"Corvane+ has been disconnected, \r\n"
                                               u"Please restart the program and reconnect device."_s
                                            << 10.0 << Outcome::DeviceDisconnected;
    QTest::newRow("type 3, device failure, Swedish")
        << 3 << 4 << 3 << true
        << u"Corvane+ anslutning avkopplad, \r\nanslut Corvane pånytt och starta om uppdateringsprogrammet."_s << 10.0
        << Outcome::DeviceDisconnected;
    QTest::newRow("type 3, device failure, Portuguese")
        << 3 << 7 << 3 << true << u"*** Ocorreu um erro ***"_s << 10.0 << Outcome::DeviceDisconnected;
}

void TestDownloadDriver::outcomes()
{
    QFETCH(int, requestType);
    QFETCH(int, language);
    QFETCH(int, transferRows);
    QFETCH(bool, deviceFails);
    QFETCH(QString, caption);
    QFETCH(double, fontSize);
    QFETCH(update::DownloadOutcome, outcome);

    DriverRig rig;
    // The session keeps the language as a 16-bit number, while the table column is a plain int.
    rig.session.intLanguage = qint16(language);
    rig.transferRows = transferRows;
    rig.steps.deviceFails = deviceFails;
    rig.respond("good response\r\n"_ba);
    rig.run(requestType);

    QCOMPARE(rig.status.caption(), caption);
    QCOMPARE(rig.status.fontSize, fontSize);
    // No row here opens a message box, not even the device failures: those are told by the status
    // label alone.
    QVERIFY(rig.messages.shown.isEmpty());
    QCOMPARE(rig.result.outcome, outcome);
    QCOMPARE(rig.result.endsWithClose(), outcome == update::DownloadOutcome::CoursesDownloaded);
    // This stays empty for a device failure too. What went wrong on the device is found in the
    // database part of the result, which is checked below.
    QVERIFY(!rig.result.failure);
    // Each type hands its good response to its own step and tells what the step did.
    QCOMPARE(rig.result.countryList.has_value(), requestType == 1);
    QCOMPARE(rig.result.courses, requestType == 2 ? rig.steps.listed : QList<catalogue::Course>());
    QCOMPARE(rig.result.database.has_value(), requestType == 3);
    if (requestType == 3)
        QCOMPARE(rig.result.database->failure.has_value(), deviceFails);
    // What ended the run is what the window's flag records.
    QCOMPARE(rig.result.failed(), deviceFails);
}

// A course list that arrived is told as such in every language: the codes without a
// wording of their own show the English text, never the heading of an error.
void TestDownloadDriver::courseListReceivedByLanguage_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("opening");
    // Only the opening words are compared, which is enough to tell the languages apart.
    const QString english = u"Club list downloaded. Select which golf courses are required"_s;
    QTest::newRow("0 English") << 0 << english;
    QTest::newRow("1 French") << 1 << u"Liste des terrains téléchargée. Choisissez"_s;
    QTest::newRow("2 Dutch") << 2 << english;
    QTest::newRow("3 Finnish") << 3 << u"Kenttä lista ladattu. Valitse"_s;
    QTest::newRow("4 Swedish") << 4 << u"Klubblistan är laddad. Välj"_s;
    QTest::newRow("5 Spanish") << 5 << english;
    QTest::newRow("6 English (South Africa)") << 6 << english;
    QTest::newRow("7 Portuguese") << 7 << english;
    QTest::newRow("8 German") << 8 << english;
    // Codes outside the known range, above or below it, must give the English text as well.
    QTest::newRow("12, no such language") << 12 << english;
    QTest::newRow("-1, no such language") << -1 << english;
}

void TestDownloadDriver::courseListReceivedByLanguage()
{
    QFETCH(int, language);
    QFETCH(QString, opening);
    DriverRig rig;
    rig.session.intLanguage = qint16(language);
    rig.respond("1,Alpha Links\r\n2,Beta Park\r\n"_ba);
    rig.run(2);
    QCOMPARE(rig.result.outcome, update::DownloadOutcome::CourseListReceived);
    QVERIFY2(rig.status.caption().startsWith(opening), qPrintable(rig.status.caption()));
    // The asterisks belong to the error headings, so this catches a language that shows one in
    // place of the news that the list arrived.
    QVERIFY2(!rig.status.caption().contains(u"***"_s), qPrintable(rig.status.caption()));
    QCOMPARE(rig.status.fontSize, 9.0);
}

// The window's list may change in the turns of a run: the rows are counted when the
// outcome is shown, not when the run starts.
void TestDownloadDriver::transferRowsAreCountedAtTheOutcome()
{
    DriverRig rig;
    // The run starts with two rows and the first turn takes them away. A count made at the start
    // would end as courses downloaded.
    rig.transferRows = 2;
    rig.respond("1,England\r\n"_ba);
    rig.onTurn = [&] { rig.transferRows = 0; };
    rig.run(1);
    QCOMPARE(rig.result.outcome, update::DownloadOutcome::NoCoursesSelected);
    QCOMPARE(rig.status.caption(), pickText(i18n::kNoCoursesSelected, 0));
}

// A device step that throws instead of telling its failure ends the same way.
void TestDownloadDriver::throwingDeviceStepIsADisconnection()
{
    DriverRig rig;
    rig.transferRows = 1;
    rig.steps.deviceThrows = true;
    rig.respond("[course 12]\r\n"_ba);
    rig.run(3, "12"_ba);
    QCOMPARE(rig.result.outcome, update::DownloadOutcome::DeviceDisconnected);
    // Although the step threw and returned nothing, the result holds a database entry with the
    // thrown failure in it. A caller therefore looks in one place for both kinds of device
    // failure.
    QVERIFY(rig.result.database && rig.result.database->failure);
    QCOMPARE(rig.result.database->failure->number(), 1003);
    QVERIFY(!QFile::exists(rig.cleaned()));
    QVERIFY(rig.messages.shown.isEmpty());
}

void TestDownloadDriver::countryListIsStoredFromACopy()
{
    DriverRig rig;
    // The stray tab and the blanks show that the store step is given the cleaned lines and not the
    // raw response.
    rig.respond("1,England\t\r\n  10,Kent\r\n"_ba);
    rig.run(1);
    QCOMPARE(rig.steps.storeCalls, 1);
    QCOMPARE(rig.steps.countyCopy, "1,England\r\n10,Kent\r\n"_ba);
    QCOMPARE(rig.steps.writeCalls, 0);
    // Nothing of a stored country list stays in the temp folder: the raw file, the cleaned file
    // and the one with the county file's name are all gone.
    QVERIFY(!QFile::exists(rig.raw()));
    QVERIFY(!QFile::exists(rig.cleaned()));
    QVERIFY(!QFile::exists(rig.session.strTempFolder + u"County.mx"_s));
    // What the store step told is the run's account of the list.
    QVERIFY(rig.result.countryList);
    QCOMPARE(rig.result.countryList->outcome, catalogue::CountryListStore::Outcome::Stored);
    // The response had two lines, but the fake step reports one. Finding that one here proves that
    // the account comes from the step.
    QCOMPARE(rig.result.countryList->lines, QList<QByteArray>{"1,England"_ba});
    // The request carried the type and no course ids.
    QVERIFY(rig.server.requestHeads().first().contains("&gc=&st=1&o=0 HTTP/1.1"));
}

void TestDownloadDriver::courseDatabaseGoesToTheDevice()
{
    DriverRig rig;
    rig.transferRows = 2;
    // The tab before the data line and the blanks after it must be gone when the device step reads
    // the file.
    rig.respond("[course 12]\r\n\tdata line  \r\n"_ba);
    rig.run(3, "12,40"_ba);
    QCOMPARE(rig.steps.writeCalls, 1);
    QCOMPARE(rig.steps.database, "[course 12]\r\ndata line\r\n"_ba);
    // A course database leaves neither of the two response files behind, once the device step has
    // succeeded.
    QVERIFY(!QFile::exists(rig.cleaned()));
    QVERIFY(!QFile::exists(rig.raw()));
    QVERIFY(rig.server.requestHeads().first().contains("&gc=12,40&st=3&"));
}

void TestDownloadDriver::failedFetchShowsOneMessage_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    // The number in front of the text changes with the language as well, so each row spells it out
    // and takes only the wording from the table.
    QTest::newRow("English") << 0 << u"521 "_s + pickText(i18n::kUrlFailure, 0) << u"Corvane Ride Golf Error"_s;
    QTest::newRow("French") << 1 << u"-2147220504 "_s + pickText(i18n::kUrlFailure, 1)
                            << u"Problème de logiciel Corvane Ride Golf"_s;
}

void TestDownloadDriver::failedFetchShowsOneMessage()
{
    QFETCH(int, language);
    QFETCH(QString, text);
    QFETCH(QString, title);

    // The port is closed, so the run ends without any answer from a server and the rig's own
    // server is not used.
    DriverRig rig("http://127.0.0.1:" + QByteArray::number(closedLoopbackPort()) + "/CorvaneGolfCheck.cfm?"_ba);
    rig.session.intLanguage = qint16(language);
    // With rows in the transfer list, a run that wrongly went on after the failed fetch could end
    // as courses downloaded, which the checks below would catch.
    rig.transferRows = 3;
    rig.run(1);

    QCOMPARE(rig.messages.shown.size(), 1);
    QCOMPARE(rig.messages.shown.first().text, text);
    QCOMPARE(rig.messages.shown.first().title, title);
    QCOMPARE(rig.messages.shown.first().icon, base::MessageIcon::Critical);
    QCOMPARE(rig.status.caption(), pickText(i18n::kDownloadFailed, language));
    QCOMPARE(rig.result.outcome, update::DownloadOutcome::FetchFailed);
    QVERIFY(rig.result.failure);
    // The message is the failure's number, a blank and its description, so a caller of the driver
    // can put together exactly what the owner read.
    QCOMPARE(QString::number(rig.result.failure->number()) + u' ' + rig.result.failure->description(), text);
    // The technical cause goes with the failure, for a script; the owner sees none.
    QVERIFY(!rig.result.failure->cause().isEmpty());
    QVERIFY(!text.contains(rig.result.failure->cause()));
    // The run stopped before the store step, hence there is no account of a country list.
    QVERIFY(!rig.result.countryList);
    QCOMPARE(rig.steps.storeCalls, 0);
    QVERIFY(rig.result.failed());
}

void TestDownloadDriver::localFileFailureEndsTheRun()
{
    DriverRig rig;
    // A folder where the cleaned response belongs can be neither removed nor written.
    QVERIFY(QDir(rig.dir.path()).mkdir(u"tempcorvmgz.mx"_s));
    rig.transferRows = 3;
    rig.respond("1,England\r\n"_ba);
    rig.run(1);

    QCOMPARE(rig.messages.shown.size(), 1);
    const base::ShownMessage &shown = rig.messages.shown.first();
    // The number depends on how the file operation failed, so only the form is checked: a positive
    // number before the first blank. The last check of this test ties it to the number in the
    // result.
    QVERIFY2(shown.text.contains(u' ') && shown.text.section(u' ', 0, 0).toInt() > 0, qPrintable(shown.text));
    QCOMPARE(shown.title, u"Corvane Ride Golf Error"_s);
    QCOMPARE(shown.icon, base::MessageIcon::Critical);
    QCOMPARE(rig.status.caption(), pickText(i18n::kDownloadFailed, 0));
    QCOMPARE(rig.steps.storeCalls, 0);
    QCOMPARE(rig.result.outcome, update::DownloadOutcome::LocalFailure);
    QVERIFY(rig.result.failure);
    QVERIFY(shown.text.startsWith(QString::number(rig.result.failure->number()) + u' '));
}

// The course list cannot be filled from the cleaned response: one message with the
// failure, the download-failure text, never the text that the list was received.
void TestDownloadDriver::failedCourseListFillEndsTheRun()
{
    DriverRig rig;
    rig.steps.fillFails = true;
    rig.respond("1,Alpha Links\r\n"_ba);
    rig.run(2);

    QCOMPARE(rig.steps.fillCalls, 1);
    QCOMPARE(rig.messages.shown.size(), 1);
    const base::ShownMessage &shown = rig.messages.shown.first();
    // 70 is the number of the PermissionDenied code that the fake step throws, as the check on the
    // result below confirms.
    QCOMPARE(shown.text, u"70 Permission denied"_s);
    QCOMPARE(shown.title, u"Corvane Ride Golf Error"_s);
    QCOMPARE(shown.icon, base::MessageIcon::Critical);
    QCOMPARE(rig.status.caption(), pickText(i18n::kDownloadFailed, 0));
    QVERIFY(rig.status.caption() != pickText(i18n::kCourseListReceived, 0));
    QCOMPARE(rig.result.outcome, update::DownloadOutcome::LocalFailure);
    QCOMPARE(rig.result.failure->number(), int(base::FailureCode::PermissionDenied));
    // The fake step has two courses ready to return, but it threw first, so none may turn up in
    // the result.
    QVERIFY(rig.result.courses.isEmpty());
    QVERIFY(rig.result.failed());
}

void TestDownloadDriver::cancelledRunUnwinds()
{
    DriverRig rig;
    rig.respond("1,A\r\n2,B\r\n"_ba);
    rig.onTurn = [&] {
        // The exception leaves from inside a turn and has to pass through the driver up to the
        // caller. The run must take at least eight turns for this to happen; with fewer, nothing
        // is thrown and the check below fails.
        if (rig.turns == 8)
            throw base::Cancelled();
    };
    QVERIFY_THROWS_EXCEPTION(base::Cancelled, rig.run(2));
    // The cancellation came before the response was handed over, so the list must not be touched.
    QCOMPARE(rig.steps.fillCalls, 0);
}

void TestDownloadDriver::serverFaults_data()
{
    QTest::addColumn<LoopbackServer::Plan>("plan");
    QTest::addColumn<int>("messages");
    QTest::addColumn<QByteArray>("cleaned"); // what reaches the course list; unused after a failure

    const QByteArray body = "1,Alpha Links\r\n2,Beta Park\r\n3,Gamma Hills\r\n"_ba;
    const QByteArray reply = LoopbackServer::httpReply(200, body);
    // The full reply is in the plan, but the server stops before the headers, so only the idle
    // time-out can end this row.
    QTest::newRow("stall before headers")
        << LoopbackServer::Plan{reply, Behaviour::StallBeforeHeaders} << 1 << QByteArray();
    // The reply comes in small pieces, and the lines must still arrive whole and in order.
    QTest::newRow("drip") << LoopbackServer::Plan{reply, Behaviour::Drip, 0, 5} << 0 << body;
    // A single line of 10 MB without a line ending must come through uncut; cleaning only adds the
    // ending.
    const QByteArray longLine(10 * 1024 * 1024, 'L');
    QTest::newRow("10 MB line") << LoopbackServer::Plan{LoopbackServer::httpReply(200, longLine)} << 0
                                << longLine + "\r\n"_ba;
    // The length of 11 is given because the data holds a zero byte, at which a plain C string
    // would end. The expected result is the same array, so cleaning must pass these bytes on
    // without converting them.
    const QByteArray binary("\xef\xbb\xbf\xc3\xa9\x00\x81\x8d\xff\r\n", 11);
    QTest::newRow("bytes not Windows-1252 text")
        << LoopbackServer::Plan{LoopbackServer::httpReply(200, binary)} << 0 << binary;
}

void TestDownloadDriver::serverFaults()
{
    QFETCH(LoopbackServer::Plan, plan);
    QFETCH(int, messages);
    QFETCH(QByteArray, cleaned);

    DriverRig rig;
    rig.server.setPlan(plan);
    // Only rows that stall get the short time-out. The others keep the long one of the rig, so
    // that a slow machine does not fail them.
    if (plan.behaviour == Behaviour::StallBeforeHeaders || plan.behaviour == Behaviour::StallAfterCut)
        rig.driver->setIdleTimeout(1s);
    // Every row ends by itself or by its time-out; a hang is the test's own time-out.
    rig.run(2);

    QCOMPARE(rig.messages.shown.size(), messages);
    if (plan.behaviour == Behaviour::StallBeforeHeaders) {
        // Ended by the wait for an answer, not by a failure to connect or send.
        QVERIFY(rig.result.failure);
        // The cause names the time-out in milliseconds, so it follows the 1 s set above.
        QCOMPARE(rig.result.failure->cause(), u"no answer for 1000 ms"_s);
    }
    QVERIFY(!QFile::exists(rig.raw()));
    if (messages > 0) {
        QCOMPARE(rig.messages.shown.first().text.left(4), u"521 "_s);
        QCOMPARE(rig.status.caption(), pickText(i18n::kDownloadFailed, 0));
        QCOMPARE(rig.steps.fillCalls, 0);
    } else {
        QCOMPARE(rig.status.caption(), pickText(i18n::kCourseListReceived, 0));
        QCOMPARE(rig.steps.fillCalls, 1);
        QCOMPARE(rig.steps.filledFrom, cleaned);
    }
    // One request in each row, also after the time-out: the driver does not try again.
    QCOMPARE(rig.server.requestHeads().size(), 1);
}

// Statuses, redirects and broken bodies across the three request types. Each row
// says what the owner is shown; a good answer is stored (type 1), listed (type 2)
// or installed (type 3), anything else reaches none of them.
void TestDownloadDriver::statusesAndRedirects_data()
{
    QTest::addColumn<int>("requestType");
    QTest::addColumn<ServerScript>("script");
    // good, url failure, error response, refused page (a course database that is a web
    // page), empty database
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("requests"); // distinct requests, redirects included
    QTest::addColumn<qint64>("closeAfterBytes"); // a held body: closed once these reached the file
    QTest::addColumn<bool>("shortIdleTimeout");

    const QByteArray good = "1,Alpha Links\r\n2,Beta Park\r\n"_ba;
    const QByteArray goodReply = LoopbackServer::httpReply(200, good);
    const QByteArray longBody = QByteArray("1,Alpha Links\r\n").repeated(1000);
    const QByteArray longReply = LoopbackServer::httpReply(200, longBody);
    // A cut position counts from the start of the whole reply, headers included. Adding 5000 to
    // the length of the headers therefore lets 5000 of the 15000 body bytes through.
    const int longHead = int(longReply.size() - longBody.size());

    // Adds one row for each request type, all three unless told otherwise. Rows limited to type 3
    // cover what is refused only for a course database: web pages and empty responses.
    const auto rows = [&](const QByteArray &name, const ServerScript &script, const QString &outcome, int requests,
                          QList<int> types = {1, 2, 3}, qint64 closeAfterBytes = 0, bool shortIdle = false) {
        for (int type : types)
            QTest::addRow("type %d: %s", type, name.constData())
                << type << script << outcome << requests << closeAfterBytes << shortIdle;
    };
    // An error response is recognised before the type matters, so all three types show it and none
    // of the steps runs.
    rows("200 error response", {{LoopbackServer::httpReply(200, "*** Unknown course ***\r\nTry again\r\n"_ba)}, {}},
         u"error response"_s, 1);
    // Each of the five statuses is followed to a full address, which makes two requests: the
    // endpoint and /moved.
    for (int status : {301, 302, 303, 307, 308})
        rows("redirect " + QByteArray::number(status),
             {{redirectReply(status, "ORIGIN/moved?st=1"_ba)}, {{"/moved"_ba, {goodReply}}}}, u"good"_s, 2);
    // Ten redirects are the most that are followed: the endpoint and ten further requests make 11.
    // With 11 hops the count is 11 again, because the answer to the last request is one redirect
    // too many and its target is not asked for.
    rows("10 hops", redirectChain(10, goodReply), u"good"_s, 11);
    rows("11 hops", redirectChain(11, goodReply), u"url failure"_s, 11);
    // The endpoint, /a and /b make three requests. The redirect back to /a adds no fourth, so the
    // loop ends well before the limit on hops would stop it.
    rows("redirect loop",
         {{redirectReply(302, "/a"_ba)},
          {{"/a "_ba, {redirectReply(307, "/b"_ba)}}, {"/b "_ba, {redirectReply(301, "/a"_ba)}}}},
         u"url failure"_s, 3);
    rows("302 without Location", {{LoopbackServer::httpReply(302, "Moved"_ba)}, {}}, u"url failure"_s, 1);
    rows("404", {{LoopbackServer::httpReply(404, "<html>Not Found</html>"_ba)}, {}}, u"url failure"_s, 1);
    rows("500 with HTML",
         {{LoopbackServer::httpReply(500, "<html>\r\n<body>Internal Server Error</body>\r\n</html>\r\n"_ba)}, {}},
         u"url failure"_s, 1);
    // The body does not look like a page here, so the content type alone must be enough to refuse
    // it.
    rows("200 text/html",
         {{LoopbackServer::httpReply(200, "Welcome to Harbour Hotel WiFi\r\n"_ba,
                                     "Content-Type: text/html; charset=utf-8\r\n"_ba)},
          {}},
         u"refused page"_s, 1, {3});
    // The page starts only after empty lines and blanks, so the test for a page has to skip them.
    rows("200 page after blank lines",
         {{LoopbackServer::httpReply(200, "\r\n \t\r\n  <!DOCTYPE html>\r\n<p>Log in"_ba)}, {}}, u"refused page"_s, 1,
         {3});
    rows("302 to a login page",
         {{redirectReply(302, "/login"_ba)},
          {{"/login"_ba, {LoopbackServer::httpReply(200, "<html><form>Room number</form></html>"_ba)}}}},
         u"refused page"_s, 2, {3});
    rows("empty 200", {{LoopbackServer::httpReply(200, {})}, {}}, u"empty database"_s, 1, {3});
    // The body has bytes in it, but cleaning leaves no line, and that counts as empty too.
    rows("200 of blank lines", {{LoopbackServer::httpReply(200, "\r\n \t \r\n\r\n"_ba)}, {}}, u"empty database"_s, 1,
         {3});
    rows("body cut short against Content-Length", {{longReply, Behaviour::CloseAfterCut, longHead + 5000}, {}},
         u"url failure"_s, 1);
    // The server holds the connection open after 5000 body bytes until the test closes it, when
    // the progress reports that these have arrived. The body thus breaks off after part of it was
    // received and taken in.
    rows("body closed later, short of Content-Length", {{longReply, Behaviour::HoldBody, longHead + 5000}, {}},
         u"url failure"_s, 1, {1, 2, 3}, 5000);
    // Nobody closes this connection, so the short idle time-out has to end the wait in the middle
    // of the body.
    rows("body stalled past the idle time-out", {{longReply, Behaviour::StallAfterCut, longHead + 5000}, {}},
         u"url failure"_s, 1, {1, 2, 3}, 0, true);
    // Without a length the end of the connection is the proper end of the body, so the same close
    // that is a failure in the rows above is a good answer here.
    rows("no length, ends with the connection",
         {{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"_ba + good, Behaviour::Respond}, {}}, u"good"_s, 1);
    // The 28 bytes are split into 10 and 18, in the middle of the word Links. A chunk border must
    // not turn into a line break.
    const QByteArray chunked = chunkedReply({good.left(10), good.mid(10)});
    rows("chunked, whole", {{chunked}, {}}, u"good"_s, 1);
    // This is the position of the first size line, a and its line ending, 3 bytes in all. Cutting
    // 8 bytes further on leaves 5 of the 10 data bytes.
    const qsizetype firstChunk = chunked.indexOf("\r\n\r\n") + 4;
    // The second chunk has 18 bytes, so its size line reads 12. Cutting one byte in leaves a 1,
    // which is a valid number but not a complete size line.
    const qsizetype secondSizeLine = chunked.indexOf("\r\n12\r\n", firstChunk) + 2;
    rows("chunked, cut in chunk data", {{chunked, Behaviour::CloseAfterCut, firstChunk + 8}, {}}, u"url failure"_s, 1);
    rows("chunked, cut in a size line", {{chunked, Behaviour::CloseAfterCut, secondSizeLine + 1}, {}}, u"url failure"_s,
         1);
    // The last 5 bytes are the closing chunk of size 0. All the data has arrived without them, yet
    // the body is not known to be complete, so it must count as broken off.
    rows("chunked, cut before the last chunk", {{chunked, Behaviour::CloseAfterCut, chunked.size() - 5}, {}},
         u"url failure"_s, 1);
}

void TestDownloadDriver::statusesAndRedirects()
{
    QFETCH(int, requestType);
    QFETCH(ServerScript, script);
    QFETCH(QString, outcome);
    QFETCH(int, requests);
    QFETCH(qint64, closeAfterBytes);
    QFETCH(bool, shortIdleTimeout);

    DriverRig rig;
    // Replaces the long time-out of the rig: rows that stall take 300 ms, the others the time-out
    // that the fetch has by default.
    rig.driver->setIdleTimeout(shortIdleTimeout ? 300ms : server::HttpFetch::kDefaultIdleTimeout);
    // With an empty transfer list a good answer of type 1 would end as no courses selected, and
    // the expected outcomes below would not hold.
    rig.transferRows = 2;
    rig.play(script);
    rig.progress.onAdvance = [&](qint64 done) {
        // The comparison is for equality because the server stops sending at that point, so the
        // count comes to rest there.
        if (done == closeAfterBytes)
            rig.server.closeHeldBodies();
    };
    rig.run(requestType, "12,40"_ba);

    const QByteArray good = "1,Alpha Links\r\n2,Beta Park\r\n"_ba;
    const bool isGood = outcome == u"good"_s;
    // Exactly one step runs for a good answer, the one of its type, and none for the other
    // outcomes.
    QCOMPARE(rig.steps.storeCalls, isGood && requestType == 1 ? 1 : 0);
    QCOMPARE(rig.steps.fillCalls, isGood && requestType == 2 ? 1 : 0);
    QCOMPARE(rig.steps.writeCalls, isGood && requestType == 3 ? 1 : 0);
    if (isGood) {
        // Each step kept its own copy of what it was given, so the copy to compare is chosen by
        // type.
        const QByteArray handedOver = requestType == 1 ? rig.steps.countyCopy
            : requestType == 2                         ? rig.steps.filledFrom
                                                       : rig.steps.database;
        QCOMPARE(handedOver, good);
    }

    QStringList shown;
    for (const base::ShownMessage &message : std::as_const(rig.messages.shown))
        shown << message.text;
    QString caption;
    if (outcome == u"good"_s) {
        QCOMPARE(shown, QStringList());
        caption = requestType == 2 ? pickText(i18n::kCourseListReceived, 0)
                                   : u"Courses Downloaded, \r\nDisconnect Corvane Ride and exit program"_s;
    } else if (outcome == u"error response"_s) {
        QCOMPARE(shown, QStringList());
        caption = u"*** An Error has occurred ***\r\n*** Unknown course ***\r\n\r\nTry again\r\n"_s;
    } else if (outcome == u"url failure"_s || outcome == u"refused page"_s) {
        // The owner reads the same text for a refused page as for a failed fetch. Only the outcome
        // in the result, checked further down, tells the two apart.
        QCOMPARE(shown, QStringList{u"521 "_s + pickText(i18n::kUrlFailure, 0)});
        // Nothing of a refused answer is written; a body that broke off keeps what came,
        // except a course database, which goes onto the handheld as it comes and
        // leaves no file on this PC.
        QCOMPARE(QFile::exists(rig.raw()), requestType != 3 && script.plan.behaviour != Behaviour::Respond);
        QCOMPARE(rig.messages.shown.first().title, u"Corvane Ride Golf Error"_s);
        QCOMPARE(rig.messages.shown.first().icon, base::MessageIcon::Critical);
        caption = pickText(i18n::kDownloadFailed, 0);
    } else {
        // An empty course database has its own message, with no icon, unlike the critical one
        // above. The caption is still the general text for a failed download.
        QCOMPARE(shown,
                 QStringList{u"Error while trying to copy file to Corvane Ride. \r\n"
                             u"13 : The course database from the server is empty."_s});
        QCOMPARE(rig.messages.shown.first().icon, base::MessageIcon::None);
        caption = pickText(i18n::kDownloadFailed, 0);
    }
    QCOMPARE(rig.status.caption(), caption);
    // Types 1 and 3 end with the window closing; after a course list it stays open.
    QCOMPARE(rig.result.endsWithClose(), isGood && requestType != 2);
    using Outcome = update::DownloadOutcome;
    // Turns the row's wording into the outcome value. Only a good answer needs the type as well,
    // since a course list has an outcome of its own.
    const Outcome expected = outcome == u"good"_s
        ? (requestType == 2 ? Outcome::CourseListReceived : Outcome::CoursesDownloaded)
        : outcome == u"error response"_s ? Outcome::ErrorResponse
        : outcome == u"url failure"_s    ? Outcome::FetchFailed
        : outcome == u"refused page"_s   ? Outcome::CourseDatabaseIsAPage
                                         : Outcome::CourseDatabaseEmpty;
    // The failure told is the one the message box showed.
    if (!isGood && outcome != u"error response"_s) {
        QVERIFY(rig.result.failure);
        QVERIFY(shown.first().contains(rig.result.failure->description()));
    }
    QCOMPARE(rig.result.outcome, expected);
    // An error response is an answer the server meant to give, so it does not count as a failed
    // run.
    QCOMPARE(rig.result.failed(), !isGood && outcome != u"error response"_s);
    // For a course database the cleaned file may remain only when it holds an error response.
    if (requestType == 3)
        QVERIFY(!QFile::exists(rig.cleaned()) || outcome == u"error response"_s);

    // Every request goes out once: the fetch never sends a GET again.
    QCOMPARE(rig.server.requestHeads().size(), requests);
    for (const QByteArray &head : rig.server.requestHeads()) {
        // Header names may come in either letter case, so the whole head is lowered before the
        // comparison. The loop covers the requests after a redirect too, which must carry the same
        // headers as the first.
        const QByteArray lower = head.toLower();
        QVERIFY2(lower.contains("\r\nuser-agent: corvane ride golf\r\n"), head.constData());
        QVERIFY2(lower.contains("\r\npragma: no-cache\r\n"), head.constData());
        QVERIFY2(lower.contains("\r\ncache-control: no-cache\r\n"), head.constData());
    }
}

// Runs the tests with a QCoreApplication, so no display is needed. The class is declared in this
// source file, which is why its moc output has to be included below.
QTEST_GUILESS_MAIN(TestDownloadDriver)
#include "test_downloaddriver.moc"
