#include "base/HandheldIdentity.h"
#include "server/RequestQuery.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <httplib.h>

#include <algorithm>
#include <csignal>
#include <numeric>

using namespace Qt::Literals::StringLiterals;

namespace {

// The macro has to expand to a string literal: the compiler joins it with the empty literal, and
// the _ba suffix then applies to the joined text.
const QByteArray kSecret = CORVANE_REQUEST_SECRET ""_ba;

QByteArray endpointPath()
{
    // Only the path of the configured URL is kept, still percent-encoded, so it can go straight
    // into a request line and be compared with the path the server announces.
    return QUrl(QString::fromLatin1(CORVANE_ENDPOINT_URL)).path(QUrl::FullyEncoded).toLatin1();
}

// MD5 in hex over the serial, the serial reversed byte by byte, and the secret. For AB12 the
// hashed text is AB12, then 21BA, then the secret. The bytes are taken raw, before any URL
// encoding, so the server has to decode the serial exactly to reach the same digest.
QByteArray digestOf(const QByteArray &serial)
{
    QByteArray reversed = serial;
    std::reverse(reversed.begin(), reversed.end());
    return QCryptographicHash::hash(serial + reversed + kSecret, QCryptographicHash::Md5).toHex();
}

// One query field with its value unencoded; targetOf encodes it. Fields are held in a list so that
// their order is kept.
struct Field {
    QByteArray name;
    QByteArray value;
};
using Fields = QList<Field>;

// The fields in the order the program sends them, with a good digest.
Fields requestFields(const QByteArray &serial, const QByteArray &type, const QByteArray &county = "0"_ba,
                     const QByteArray &courseIds = {})
{
    // The digest is computed from the same serial that goes into s. The value of st picks the
    // answer: 1 for the countries with their regions, 2 for the courses of the region in c, 3 for
    // the database of the courses in gc.
    return {{"z"_ba, digestOf(serial)}, {"s"_ba, serial}, {"b"_ba, "0.5377"_ba}, {"c"_ba, county},
            {"gc"_ba, courseIds},       {"st"_ba, type},  {"o"_ba, "0"_ba}};
}

// Works on its own copy, so the caller's list stays complete and one base request can serve many
// rows. A name that is not in the list changes nothing.
Fields without(Fields fields, const QByteArray &name)
{
    fields.removeIf([&name](const Field &field) { return field.name == name; });
    return fields;
}

// Replaces the value of a field that is present and never adds one. The digest is not computed
// again: changing s here would leave z belonging to the old serial.
Fields with(Fields fields, const QByteArray &name, const QByteArray &value)
{
    for (Field &field : fields) {
        if (field.name == name)
            field.value = value;
    }
    return fields;
}

// Every value percent-encoded as the program does it; the commas between course ids stay.
QByteArray targetOf(const Fields &fields)
{
    QByteArray target = endpointPath() + '?';
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            target += '&';
        // The second argument names the bytes to leave alone. For gc "1001,1117" stays as it is,
        // while a region of "1;DROP" goes out as "1%3BDROP". A percent sign in a value is itself
        // encoded, so "1001%00" is sent as "1001%2500" and decodes to the seven characters again,
        // not to a NUL byte.
        target += fields[i].name + '=' + fields[i].value.toPercentEncoding(fields[i].name == "gc" ? ","_ba : ""_ba);
    }
    return target;
}

// Splits a body into its lines; fails the test when a line does not end in CR LF.
QList<QByteArray> crlfLines(const QByteArray &body)
{
    // A malformed body gives an empty list, just as an empty body does, so a caller notices it
    // through the number of lines or the content it expects.
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start < body.size()) {
        const qsizetype end = body.indexOf("\r\n", start);
        if (end < 0) {
            qWarning("last line has no CR LF");
            return {};
        }
        const QByteArray line = body.mid(start, end - start);
        // The search above stops at the first CR LF pair, so a single LF or CR before it would
        // still be inside the line: "a\nb\r\n" arrives here as one piece.
        if (line.contains('\r') || line.contains('\n')) {
            qWarning("a lone CR or LF inside a line");
            return {};
        }
        lines.append(line);
        // Steps over the two bytes of the line end. With "a\r\nb\r\n" start goes 0, 3, 6, and 6 is
        // the size, so a body that ends properly leaves no empty last line.
        start = end + 2;
    }
    return lines;
}

// The lines of a course database, one list per course, each starting with its header line.
QList<QList<QByteArray>> sectionsOf(const QByteArray &body)
{
    QList<QList<QByteArray>> sections;
    for (const QByteArray &line : crlfLines(body)) {
        if (line.startsWith("C,"))
            sections.append(QList<QByteArray>());
        // Lines before the first header belong to no course and are dropped. Tests that must rule
        // them out compare the total line count with the sum of the sections.
        if (!sections.isEmpty())
            sections.last().append(line);
    }
    return sections;
}

// Accepts 1 to 32767 without sign, blanks or leading zeros. The pattern limits the text to five
// digits, so the conversion cannot overflow; the last comparison then turns away numbers such as
// 40000. In that case value has already been written, so use it only when the result is true.
bool readsAsId(const QByteArray &text, qint64 *value = nullptr)
{
    static const QRegularExpression digits(u"^[1-9][0-9]{0,4}$"_s);
    if (!digits.match(QString::fromLatin1(text)).hasMatch())
        return false;
    const qint64 number = text.toLongLong();
    if (value)
        *value = number;
    return number >= 1 && number <= 32767;
}

// When no HTTP response came back, answered is false and status stays 0. That keeps a dropped
// connection apart from a refusal, which is an answer.
struct Reply {
    int status = 0;
    QByteArray body;
    bool answered = false;
};

// Owns one server process. The order is setEnvironment if needed, start, then get and errors, and
// stop where the exit itself is tested. Use an object for one start only, since the port and the
// collected log belong to that run.
class RunningServer {
public:
    ~RunningServer()
    {
        // A failed check returns from the test at once and skips stop(), so the process is ended
        // here. The wait lets QProcess see the end before it is destroyed. After a successful
        // stop() there is nothing left to do.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    void setEnvironment(const QProcessEnvironment &environment) { m_process.setProcessEnvironment(environment); }

    // Starts the server on a free port and waits for its "listening" line.
    bool start(QStringList arguments)
    {
        // Port 0 lets the system choose a free port, so several servers can run side by side. The
        // number chosen is read from the announcement below.
        arguments << u"--port"_s << u"0"_s;
        // Standard error is gathered as QProcess reports it, while start() reads standard output
        // separately for the announcement.
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { m_errors += m_process.readAllStandardError(); });
        m_process.start(QString::fromLocal8Bit(COURSE_SERVER_BINARY), arguments);
        if (!m_process.waitForStarted(60000))
            return false;
        QByteArray output;
        // The first line may arrive in pieces, so reading goes on until there is a line end. The
        // wait also fails when the process exits early, which makes a server that cannot start
        // return false here instead of looping.
        while (!output.contains('\n')) {
            if (!m_process.waitForReadyRead(60000))
                return false;
            output += m_process.readAllStandardOutput();
        }
        static const QRegularExpression ready(u"^course-server listening on http://127\\.0\\.0\\.1:(\\d+)(/\\S*)\\n"_s);
        const QRegularExpressionMatch match = ready.match(QString::fromLatin1(output));
        // The announced path must equal the one these tests were built with; otherwise the
        // requests would miss the endpoint and fail far from the cause.
        if (!match.hasMatch() || match.captured(2).toLatin1() != endpointPath()) {
            qWarning("unexpected first line: %s", output.constData());
            return false;
        }
        m_port = match.captured(1).toInt();
        return m_port > 0;
    }

    // Each call opens a client of its own, so no connection state passes from one request to the
    // next. The call blocks, and on a transport error the reply keeps its defaults.
    Reply get(const QByteArray &target) const
    {
        httplib::Client client("127.0.0.1", m_port);
        client.set_read_timeout(60, 0);
        const httplib::Result result = client.Get(target.toStdString());
        Reply reply;
        if (result) {
            reply.answered = true;
            reply.status = result->status;
            reply.body = QByteArray::fromStdString(result->body);
        }
        return reply;
    }

    // Sends the signal and waits; true when the server ended normally with code 0.
    bool stop(int signal = SIGTERM)
    {
        ::kill(pid_t(m_process.processId()), signal);
        // A process ended by the signal itself, without handling it, counts as a crash exit in
        // QProcess, so true means that the server caught the signal and returned 0 within 30
        // seconds.
        return m_process.waitForFinished(30000) && m_process.exitStatus() == QProcess::NormalExit
            && m_process.exitCode() == 0;
    }

    int port() const { return m_port; }
    qint64 processId() const { return m_process.processId(); }
    QByteArray errors()
    {
        // Reading takes the text out of QProcess, so it is added to what was collected before. The
        // result is the whole log since the start, and calling this repeatedly loses nothing.
        m_errors += m_process.readAllStandardError();
        return m_errors;
    }

private:
    QProcess m_process;
    QByteArray m_errors;
    int m_port = 0;
};

// Peak resident memory as Linux reports it, or -1 when it cannot be read. The mark does not go
// down when memory is freed, so reading it after a request still shows the highest use during that
// request.
qint64 peakResidentKiB(qint64 processId)
{
    QFile status(u"/proc/%1/status"_s.arg(processId));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The line looks like "VmHWM:", blanks, "12345 kB". Cutting the six characters of the
        // label and trimming leaves "12345 kB", whose first word is the number.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// An unreadable file gives an empty hash. Two such results would compare equal, so initTestCase
// checks that the first one is not empty.
QByteArray fileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and initTestCase before them. The
// test that the database is untouched stands after the hostile and malformed requests, so its
// comparison covers those too.
class TestCourseServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void statusPageAnswers();
    void otherPathsAreRefused_data();
    void otherPathsAreRefused();
    void countryListInClientFormat();
    void courseListOfEveryRegion();
    void courseDatabaseInOrderAsked();
    void anySerialIsAccepted_data();
    void anySerialIsAccepted();
    void programQueryWithHostileSerial_data();
    void programQueryWithHostileSerial();
    void badRequestsAreRefused_data();
    void badRequestsAreRefused();
    void databaseUntouchedByRequests();
    void logNamesNoSerialOrDigest();

    void syntheticBytesGiveTheSizeAsked_data();
    void syntheticBytesGiveTheSizeAsked();
    void largeResponseIsStreamed();
    void stalledCourseDatabaseArrivesWhole();
    void databaseCreatedFromSeedOnce();
    void foreignDatabaseFileIsLeftAlone();
    void commandLine_data();
    void commandLine();
    void stopsCleanlyOnSignal_data();
    void stopsCleanlyOnSignal();
    void takenPortFailsFast();

private:
    // Members are destroyed in reverse order, so m_server ends its process before this folder,
    // which holds the database in use, is removed. Keep the folder declared first.
    QTemporaryDir m_folder;
    QString m_databasePath;
    QByteArray m_databaseHashAtStart;
    QByteArray m_statusAtStart;
    RunningServer m_server;
};

void TestCourseServer::initTestCase()
{
    QVERIFY(m_folder.isValid());
    m_databasePath = m_folder.filePath(u"catalogue.sqlite"_s);
    QVERIFY(m_server.start({u"--database"_s, m_databasePath}));
    // Taken once the server has announced itself, so the catalogue has already been created. This
    // hash and the status text below are the baseline for databaseUntouchedByRequests.
    m_databaseHashAtStart = fileHash(m_databasePath);
    QVERIFY(!m_databaseHashAtStart.isEmpty());
    m_statusAtStart = m_server.get("/"_ba).body;
}

void TestCourseServer::statusPageAnswers()
{
    const Reply reply = m_server.get("/"_ba);
    QCOMPARE(reply.status, 200);
    // The totals are those of the seeded catalogue; the tests below count the 11 countries and 339
    // courses again from the lists themselves. Changing the seed means changing them in all these
    // places.
    QVERIFY(reply.body.startsWith("course-server: serving 11 countries, 45 regions, 339 courses"));
    QVERIFY(reply.body.endsWith("\r\n"));
}

void TestCourseServer::otherPathsAreRefused_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("unknown path") << "/other"_ba;
    QTest::newRow("endpoint with a suffix") << endpointPath() + "x?st=1";
    // Paths are compared with regard to letter case. This row needs a lower-case letter in the
    // endpoint path, or the target would be the endpoint itself.
    QTest::newRow("endpoint in other letter case") << endpointPath().toUpper() + "?st=1";
}

void TestCourseServer::otherPathsAreRefused()
{
    QFETCH(QByteArray, target);
    const Reply reply = m_server.get(target);
    QCOMPARE(reply.status, 404);
    // value(0) gives an empty text when there is no line, so a malformed or empty body fails the
    // check instead of reading past the list.
    QVERIFY(crlfLines(reply.body).value(0).contains("***"));
}

void TestCourseServer::countryListInClientFormat()
{
    const Reply reply = m_server.get(targetOf(requestFields("AB12"_ba, "1"_ba)));
    QCOMPARE(reply.status, 200);
    const QList<QByteArray> lines = crlfLines(reply.body);
    QCOMPARE(lines.size(), 11);

    QSet<qint64> regionIds;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(',');
        // A line is a row of pairs of id and name: the country first, then its regions.
        // "2,Scotland,1,Aberdeenshire" has four fields, with the country at index 0 and its first
        // region at index 2. An odd count would mean a missing field or a comma inside a name.
        QVERIFY2(fields.size() >= 2 && fields.size() % 2 == 0, line.constData());
        for (qsizetype i = 0; i < fields.size(); i += 2) {
            qint64 id = 0;
            QVERIFY2(readsAsId(fields[i], &id), line.constData());
            QVERIFY2(!fields[i + 1].trimmed().isEmpty(), line.constData());
            if (i > 0) {
                // Region ids must differ over all countries, not only within one, because a
                // request for a course list names the region by its id alone. Country ids are left
                // out of the set.
                QVERIFY2(!regionIds.contains(id), line.constData());
                regionIds.insert(id);
            }
        }
    }
    // Aberdeenshire keeps id 1, the region the program offers before any list is stored.
    QVERIFY(lines[1].startsWith("2,Scotland,1,Aberdeenshire,"));
    QVERIFY(reply.body.contains(",\xCE"_ba
                                "le-de-France"));
    QVERIFY(reply.body.contains(",Sk\xE5ne,"_ba));
    QVERIFY(reply.body.contains(",Baden-W\xFCrttemberg,"_ba));
    QVERIFY(reply.body.contains(",Provence-Alpes-C\xF4te d'Azur,"_ba));
    QVERIFY(!reply.body.contains("Error") && !reply.body.contains('<'));
}

void TestCourseServer::courseListOfEveryRegion()
{
    const QList<QByteArray> countries = crlfLines(m_server.get(targetOf(requestFields("AB12"_ba, "1"_ba))).body);
    QVERIFY(!countries.isEmpty());

    QSet<qint64> courseIds;
    bool sawLigature = false;
    for (const QByteArray &country : countries) {
        const QList<QByteArray> fields = country.split(',');
        // Index 0 and 1 hold the country, so the regions begin at 2; fields[i] is the id to ask
        // for and fields[i + 1] the name shown on failure.
        for (qsizetype i = 2; i < fields.size(); i += 2) {
            const Reply reply = m_server.get(targetOf(requestFields("AB12"_ba, "2"_ba, fields[i])));
            QCOMPARE(reply.status, 200);
            const QList<QByteArray> lines = crlfLines(reply.body);
            QVERIFY2(!lines.isEmpty(), fields[i + 1].constData());
            for (const QByteArray &line : lines) {
                const QList<QByteArray> course = line.split(',');
                qint64 id = 0;
                QVERIFY2(course.size() == 2 && readsAsId(course[0], &id) && !course[1].isEmpty(), line.constData());
                // Course ids must be unique over all regions, since a request for course data
                // sends ids without telling their region.
                QVERIFY2(!courseIds.contains(id), line.constData());
                courseIds.insert(id);
                // œ is byte 0x9C, one of the bytes where Windows-1252 differs from Latin-1.
                sawLigature = sawLigature || course[1] == "Golf du C\x9Cur de Broc\xE9liande"_ba;
            }
        }
    }
    QCOMPARE(courseIds.size(), 339);
    QVERIFY(sawLigature);
}

void TestCourseServer::courseDatabaseInOrderAsked()
{
    // Three courses of one region, with the names the course list gives them.
    const QList<QByteArray> listed = crlfLines(m_server.get(targetOf(requestFields("AB12"_ba, "2"_ba, "1"_ba))).body);
    QVERIFY(listed.size() >= 3);
    QList<QByteArray> ids;
    QList<QByteArray> names;
    for (int i = 0; i < 3; ++i) {
        ids << listed[i].split(',')[0];
        names << listed[i].split(',')[1];
    }

    const QByteArray forward = m_server.get(targetOf(requestFields("AB12"_ba, "3"_ba, "0"_ba, ids.join(',')))).body;
    const QList<QList<QByteArray>> sections = sectionsOf(forward);
    QCOMPARE(sections.size(), 3);
    // sectionsOf drops lines before the first header, so the equal totals show that the body holds
    // nothing outside the three courses.
    QCOMPARE(crlfLines(forward).size(), sections[0].size() + sections[1].size() + sections[2].size());
    for (int i = 0; i < 3; ++i) {
        const QList<QByteArray> header = sections[i][0].split(',');
        QCOMPARE(header.size(), 7);
        QCOMPARE(header[1], ids[i]);
        QCOMPARE(header[2], names[i]);
        const int holes = header[3].toInt();
        QVERIFY(holes == 9 || holes == 18);
        // One header line and one line per hole: 19 lines for 18 holes, 10 for 9.
        QCOMPARE(sections[i].size(), holes + 1);

        int par = 0;
        QSet<int> strokeIndexes;
        for (int hole = 1; hole <= holes; ++hole) {
            const QList<QByteArray> fields = sections[i][hole].split(',');
            QCOMPARE(fields.size(), 9);
            QCOMPARE(fields[0], "H"_ba);
            QCOMPARE(fields[1].toInt(), hole);
            QVERIFY(fields[2].toInt() >= 3 && fields[2].toInt() <= 5);
            par += fields[2].toInt();
            strokeIndexes.insert(fields[3].toInt());
        }
        QCOMPARE(header[4].toInt(), par);
        // Together the three checks prove that each stroke index from 1 to the number of holes is
        // used once: nine different whole numbers between 1 and 9 can only be 1 to 9.
        QCOMPARE(strokeIndexes.size(), holes);
        QCOMPARE(*std::min_element(strokeIndexes.begin(), strokeIndexes.end()), 1);
        QCOMPARE(*std::max_element(strokeIndexes.begin(), strokeIndexes.end()), holes);
    }

    // The same request gives the same bytes; another order gives the same courses reordered.
    QCOMPARE(m_server.get(targetOf(requestFields("AB12"_ba, "3"_ba, "0"_ba, ids.join(',')))).body, forward);
    // The third course goes first, then the first and the second. This is neither the listed order
    // nor its reverse, so a server that sorted or simply reversed the courses would fail.
    const QByteArray backward
        = m_server.get(targetOf(requestFields("AB12"_ba, "3"_ba, "0"_ba, ids[2] + ',' + ids[0] + ',' + ids[1]))).body;
    QCOMPARE(sectionsOf(backward), (QList<QList<QByteArray>>{sections[2], sections[0], sections[1]}));
}

void TestCourseServer::anySerialIsAccepted_data()
{
    QTest::addColumn<QByteArray>("serial");
    QByteArray everyByte;
    for (int byte = 0; byte < 256; ++byte)
        everyByte.append(char(byte));
    // An empty serial is still a field that is present, with the digest of the secret alone. It is
    // accepted, while a request without the s field is refused.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("query syntax") << "a&b=c#d%e f+g;?/"_ba;
    QTest::newRow("line breaks") << "SER\r\nIAL\n"_ba;
    QTest::newRow("Windows-1252 letters") << "\xC5\xC4\xD6-\x80-\x9C"_ba;
    // Includes the NUL byte, so handling the serial as a C string anywhere on the way would
    // shorten it and break the digest.
    QTest::newRow("every byte") << everyByte;
}

void TestCourseServer::anySerialIsAccepted()
{
    QFETCH(QByteArray, serial);
    const Reply reference = m_server.get(targetOf(requestFields("AB12"_ba, "1"_ba)));
    const Reply reply = m_server.get(targetOf(requestFields(serial, "1"_ba)));
    QCOMPARE(reply.status, 200);
    // A refusal would carry status 200 as well, so only the same body as for a plain serial shows
    // that this one was accepted.
    QCOMPARE(reply.body, reference.body);
}

// The query as the program builds it (its own encoding: blanks as %20, the commas
// of every value unencoded) reaches the server with the serial and the course ids
// as they were held.
void TestCourseServer::programQueryWithHostileSerial_data()
{
    QTest::addColumn<QByteArray>("serial");
    QTest::newRow("ampersand, hash, percent, blanks, CR LF") << "a&b #c%d e\r\n"_ba;
    // Sent without encoding, this serial would add a second st field to the query, and a type
    // given twice is refused.
    QTest::newRow("a field of its own") << "X&st=2&c=1"_ba;
    QTest::newRow("escape-like text") << "%41%zz%"_ba;
    QTest::newRow("commas and plus") << ",1,+2 ,"_ba;
    QTest::newRow("blanks only") << "   "_ba;
}

void TestCourseServer::programQueryWithHostileSerial()
{
    QFETCH(QByteArray, serial);
    const QByteArray path = endpointPath() + '?';
    base::HandheldIdentity handheld;
    handheld.strSerialNumber = serial;

    const Reply countries = m_server.get(
        path + server::BuildQuery({server::RequestType::CountryList}, handheld, 0, kSecret, QLocale::c()));
    QCOMPARE(countries.status, 200);
    QCOMPARE(countries.body, m_server.get(targetOf(requestFields("AB12"_ba, "1"_ba))).body);

    const QList<QByteArray> listed = crlfLines(m_server.get(targetOf(requestFields("AB12"_ba, "2"_ba, "1"_ba))).body);
    QVERIFY(listed.size() >= 2);
    const QByteArray ids = listed[1].split(',')[0] + ',' + listed[0].split(',')[0];
    const Reply database = m_server.get(
        path + server::BuildQuery({server::RequestType::CourseDatabase, 1, ids}, handheld, 0, kSecret, QLocale::c()));
    QCOMPARE(database.status, 200);
    QCOMPARE(database.body, m_server.get(targetOf(requestFields("AB12"_ba, "3"_ba, "0"_ba, ids))).body);
}

void TestCourseServer::badRequestsAreRefused_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");

    const Fields countries = requestFields("AB12"_ba, "1"_ba);
    QTest::newRow("digest of another serial") << targetOf(with(countries, "z"_ba, digestOf("AB13"_ba))) << 200;
    // The text is AB12 followed by its reverse, which is what digestOf hashes except for the
    // secret. Knowing the scheme is not enough to be served.
    QTest::newRow("digest without the secret")
        << targetOf(with(countries, "z"_ba, QCryptographicHash::hash("AB1221BA", QCryptographicHash::Md5).toHex()))
        << 200;
    QTest::newRow("empty digest") << targetOf(with(countries, "z"_ba, {})) << 200;
    // Takes out each field in turn, so none of the seven is optional, even where the value has no
    // use for the type asked.
    for (const Field &field : countries) {
        QTest::addRow("no field %s", field.name.constData()) << targetOf(without(countries, field.name)) << 200;
    }
    QTest::newRow("no query at all") << endpointPath() << 200;
    QTest::newRow("type given twice") << targetOf(countries) + "&st=3" << 200;
    // The replacement is made in the finished target, because targetOf would encode the percent
    // sign and turn the broken escape into ordinary text.
    QTest::newRow("broken escape") << targetOf(countries).replace("s=AB12", "s=AB%G2") << 200;
    QTest::newRow("escape cut short") << targetOf(without(countries, "o"_ba)) + "&o=%4" << 200;

    for (const QByteArray &type : {"0"_ba, "4"_ba, "x"_ba, ""_ba, "1;DROP TABLE countries"_ba, "-1"_ba}) {
        QTest::addRow("type \"%s\"", type.constData()) << targetOf(with(countries, "st"_ba, type)) << 200;
    }
    // The values fail in different ways: empty, not a number, negative, too large for 64 bits, SQL
    // text. 32000 is well formed and within the range readsAsId takes, so a correct format alone
    // does not get an answer.
    const QList<QByteArray> regions = {
        ""_ba,
        "abc"_ba,
        "32000"_ba,
        "-1"_ba,
        "1.5"_ba,
        "1;DROP TABLE courses"_ba,
        "1 OR 1=1"_ba,
        "' OR ''='"_ba,
        "99999999999999999999999"_ba,
        "9223372036854775807"_ba,
    };
    for (const QByteArray &region : regions) {
        QTest::addRow("region \"%s\"", region.constData()) << targetOf(requestFields("AB12"_ba, "2"_ba, region)) << 200;
    }
    // One bad entry refuses the whole request: "1001,32000" gives no data for 1001, and an empty
    // place between or after commas is not skipped.
    const QList<QByteArray> courseLists = {
        ""_ba,
        ","_ba,
        "1001,,1003"_ba,
        "1001,"_ba,
        "abc"_ba,
        "1001;DROP TABLE courses"_ba,
        "1001 OR 1=1"_ba,
        "'"_ba,
        "99999999999999999999"_ba,
        "32000"_ba,
        "1001,32000"_ba,
        "-1001"_ba,
        "1001%00"_ba,
    };
    for (const QByteArray &ids : courseLists) {
        QTest::addRow("courses \"%s\"", ids.constData())
            << targetOf(requestFields("AB12"_ba, "3"_ba, "0"_ba, ids)) << 200;
    }
    // Longer than any request line the server reads.
    QTest::newRow("courses: 10000 commas")
        << targetOf(requestFields("AB12"_ba, "3"_ba, "0"_ba, QByteArray(10000, ','))) << 414;
}

void TestCourseServer::badRequestsAreRefused()
{
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    const Reply reply = m_server.get(target);
    QVERIFY(reply.answered);
    QCOMPARE(reply.status, status);
    const QList<QByteArray> lines = crlfLines(reply.body);
    // A refusal has two lines, the first marked with "***" and the second a message of more than
    // ten bytes without that mark. The data lists must not be mistaken for it, nor it for them.
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].contains("***"));
    QVERIFY(lines[1].size() > 10);
    QVERIFY(!lines[1].contains("***"));
}

void TestCourseServer::databaseUntouchedByRequests()
{
    const Fields countries = requestFields("AB12"_ba, "1"_ba);
    // The serial that carries SQL has a matching digest, so it gets past the digest check and into
    // the server's further handling. The last target is an ordinary request, which must not write
    // to the file either.
    const QList<QByteArray> hostile = {
        targetOf(with(countries, "st"_ba, "1;DROP TABLE countries"_ba)),
        targetOf(requestFields("AB12"_ba, "2"_ba, "1;DROP TABLE courses"_ba)),
        targetOf(requestFields("AB12"_ba, "2"_ba, "' OR ''='"_ba)),
        targetOf(requestFields("AB12"_ba, "3"_ba, "0"_ba, "1001;DROP TABLE courses"_ba)),
        targetOf(requestFields("x');DELETE FROM regions;--"_ba, "2"_ba, "1"_ba)),
        targetOf(requestFields("AB12"_ba, "3"_ba, "0"_ba, "1001,1117"_ba)),
    };
    for (const QByteArray &target : hostile)
        QVERIFY2(m_server.get(target).answered, target.constData());
    QCOMPARE(m_server.get("/"_ba).body, m_statusAtStart);
    // The status page shows only totals; comparing the bytes of the file also catches a changed
    // row that leaves the totals as they were.
    QCOMPARE(fileHash(m_databasePath), m_databaseHashAtStart);
    QCOMPARE(crlfLines(m_server.get(targetOf(requestFields("AB12"_ba, "1"_ba))).body).size(), 11);
}

void TestCourseServer::logNamesNoSerialOrDigest()
{
    const QByteArray serial = "LOGSERIAL4711"_ba;
    QCOMPARE(m_server.get(targetOf(requestFields(serial, "2"_ba, "1"_ba))).status, 200);
    // The digest belongs to another serial, so this request is refused, and the log shows its type
    // as "-".
    QCOMPARE(m_server.get(targetOf(with(requestFields(serial, "1"_ba), "z"_ba, digestOf("x"_ba)))).status, 200);

    const QByteArray good = "GET " + endpointPath() + " type=2 status=200 bytes=";
    const QByteArray refused = "GET " + endpointPath() + " type=- status=200 bytes=";
    // The log line may reach this process after the reply does. The macro handles events between
    // its tries, which lets errors() pick up new output.
    QTRY_VERIFY_WITH_TIMEOUT(m_server.errors().contains(good) && m_server.errors().contains(refused), 60000);
    const QByteArray log = m_server.errors();
    QVERIFY(QRegularExpression(u"type=2 status=200 bytes=[1-9][0-9]*\\n"_s).match(QString::fromLatin1(log)).hasMatch());
    QVERIFY(
        QRegularExpression(u"type=- status=200 bytes=\\d+ refused\\n"_s).match(QString::fromLatin1(log)).hasMatch());
    QVERIFY(!log.contains(serial));
    QVERIFY(!log.contains(digestOf(serial)));
    QVERIFY(!log.contains(kSecret));
}

void TestCourseServer::syntheticBytesGiveTheSizeAsked_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("courses");
    QTest::newRow("one course, 200 kB") << qint64(200000) << "1001"_ba;
    QTest::newRow("three courses, 3 MB") << qint64(3000000) << "1001,2262,1760"_ba;
    QTest::newRow("smaller than the course itself") << qint64(100) << "1001"_ba;
}

void TestCourseServer::syntheticBytesGiveTheSizeAsked()
{
    QFETCH(qint64, size);
    QFETCH(QByteArray, courses);
    const QByteArray target = targetOf(requestFields("AB12"_ba, "3"_ba, "0"_ba, courses));
    const QByteArray natural = m_server.get(target).body;

    // The padding is chosen on the command line, so it needs a server of its own; the natural body
    // above comes from the shared one.
    RunningServer server;
    QVERIFY(server.start({u"--synthetic-bytes"_s, QString::number(size)}));
    const QByteArray padded = server.get(target).body;
    // One more than the commas: "1001,2262,1760" is three courses. For 3000000 bytes the body may
    // then be at most 3000000 and must exceed 3000000 - 3 * 80 = 2999760.
    const qint64 courseCount = courses.count(',') + 1;
    // The size asked is a target for padding and never cuts anything: at 100 bytes the course
    // arrives complete and unchanged.
    if (size <= natural.size()) {
        QCOMPARE(padded, natural);
        return;
    }
    // Within one line per course of the size asked, and never above it.
    QVERIFY2(padded.size() <= size && padded.size() > size - 80 * courseCount,
             QByteArray::number(padded.size()).constData());
    // Every course keeps its own lines first; hazard lines pad it after them.
    const QList<QList<QByteArray>> naturalSections = sectionsOf(natural);
    const QList<QList<QByteArray>> paddedSections = sectionsOf(padded);
    QCOMPARE(paddedSections.size(), naturalSections.size());
    QCOMPARE(crlfLines(padded).size(),
             std::accumulate(paddedSections.begin(), paddedSections.end(), qsizetype(0),
                             [](qsizetype sum, const auto &lines) { return sum + lines.size(); }));
    for (qsizetype i = 0; i < paddedSections.size(); ++i) {
        QCOMPARE(paddedSections[i].first(naturalSections[i].size()), naturalSections[i]);
        for (qsizetype line = naturalSections[i].size(); line < paddedSections[i].size(); ++line)
            QVERIFY2(paddedSections[i][line].startsWith("Z,"), paddedSections[i][line].constData());
    }
    // The padding has to be the same on each request, or bodies from different runs could not be
    // compared.
    QCOMPARE(server.get(target).body, padded);
}

void TestCourseServer::largeResponseIsStreamed()
{
    constexpr qint64 kSize = 64LL * 1024 * 1024;
    RunningServer server;
    // Under AddressSanitizer freed blocks wait in a quarantine of 256 MB by default,
    // which would count as the server's own memory here. Other builds ignore this.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString sanitizerOptions = environment.value(u"ASAN_OPTIONS"_s);
    // Options already set by the caller are kept and the new ones joined to them with a colon, the
    // separator the sanitizer expects.
    environment.insert(u"ASAN_OPTIONS"_s,
                       sanitizerOptions + (sanitizerOptions.isEmpty() ? u""_s : u":"_s)
                           + u"quarantine_size_mb=1:thread_local_quarantine_size_kb=64"_s);
    server.setEnvironment(environment);
    QVERIFY(server.start({u"--synthetic-bytes"_s, QString::number(kSize)}));
    const QByteArray target = targetOf(requestFields("AB12"_ba, "3"_ba, "0"_ba, "1001,1117"_ba));
    // A small request first, so that what the server sets up for its first connection is already
    // part of the measure taken next.
    QCOMPARE(server.get(targetOf(requestFields("AB12"_ba, "1"_ba))).status, 200);
    const qint64 peakBefore = peakResidentKiB(server.processId());
    QVERIFY(peakBefore > 0);

    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(120, 0);
    qint64 received = 0;
    client.set_decompress(false);
    // Asked for as a browser or QtNetwork asks; the body still comes as it is.
    const httplib::Headers acceptCompression{{"Accept-Encoding", "gzip, deflate, br"}};
    // The receiver only counts the bytes and lets them go, so this process does not hold 64 MiB
    // either; get() would collect the whole body. Returning true asks for the next piece.
    const httplib::Result result
        = client.Get(target.toStdString(), acceptCompression, [&received](const char *, size_t length) {
              received += qint64(length);
              return true;
          });
    QVERIFY(result);
    QCOMPARE(result->status, 200);
    QVERIFY(!result->has_header("Content-Encoding"));
    // Two courses may each fall short by less than 80 bytes, 160 together, so 200 leaves a little
    // room.
    QVERIFY(received <= kSize && received > kSize - 200);

    // A server that held the body would grow by all of it at least; a streaming one
    // by its buffers, whatever the build adds to them.
    const qint64 growthKiB = peakResidentKiB(server.processId()) - peakBefore;
    // The limit is half the body: 64 MiB is 65536 KiB, so the peak may rise by less than 32768
    // KiB.
    QVERIFY2(growthKiB < kSize / 1024 / 2, QByteArray::number(growthKiB).constData());
}

void TestCourseServer::stalledCourseDatabaseArrivesWhole()
{
    const QStringList size{u"--synthetic-bytes"_s, u"300000"_s};
    RunningServer steady;
    QVERIFY(steady.start(size));
    RunningServer stalling;
    QVERIFY(
        stalling.start(size + QStringList{u"--stall-before-headers-ms"_s, u"20"_s, u"--stall-mid-body-ms"_s, u"30"_s}));
    const QByteArray database = targetOf(requestFields("AB12"_ba, "3"_ba, "0"_ba, "1001"_ba));
    const QByteArray countries = targetOf(requestFields("AB12"_ba, "1"_ba));

    // The pauses may change only the timing, so the bodies must match those of a server started
    // with the same size and no stalls.
    QCOMPARE(stalling.get(database).body, steady.get(database).body);
    QCOMPARE(stalling.get(countries).body, steady.get(countries).body);

    // Each stall once, in its place; other answers do not stall.
    QTRY_VERIFY_WITH_TIMEOUT(stalling.errors().contains(" type=1 ") && stalling.errors().contains(" type=3 "), 60000);
    const QString log = QString::fromLatin1(stalling.errors());
    const QRegularExpressionMatch stalled
        = QRegularExpression(
              u" type=3 status=200 bytes=(\\d+) stalled 20 ms before the headers stalled 30 ms after (\\d+) bytes\n"_s)
              .match(log);
    // The pattern wants both stalls in the one line for type 3, in order and directly before the
    // line end, so a stall repeated within the answer would not match.
    QVERIFY2(stalled.hasMatch(), qPrintable(log));
    const qint64 total = stalled.captured(1).toLongLong();
    const qint64 before = stalled.captured(2).toLongLong();
    // The pause must come at or after 150000 bytes, half of the 300000 asked for, and before the
    // last byte, so a client really meets it with part of the body in hand.
    QVERIFY2(before >= 150000 && before < total, qPrintable(log));
    // Here the line end follows the byte count at once, so the country list was sent without any
    // stall.
    QVERIFY2(QRegularExpression(u" type=1 status=200 bytes=\\d+\n"_s).match(log).hasMatch(), qPrintable(log));
}

void TestCourseServer::databaseCreatedFromSeedOnce()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(u"catalogue.sqlite"_s);
    QVERIFY(!QFile::exists(path));

    QByteArray countries;
    QByteArray hash;
    {
        RunningServer server;
        QVERIFY(server.start({u"--database"_s, path}));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The length is given because the 16 bytes of the SQLite file header end in a NUL, at
        // which a plain C string would stop.
        QCOMPARE(file.read(16), QByteArray("SQLite format 3\0", 16));
        countries = server.get(targetOf(requestFields("AB12"_ba, "1"_ba))).body;
        QCOMPARE(crlfLines(countries).size(), 11);
        QVERIFY(server.stop());
        // Hashed after the server has ended, when nothing can write to the file any more.
        hash = fileHash(path);
    }
    // Hidden files are listed too, so a journal or temporary file left beside the database would
    // be found.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"catalogue.sqlite"_s});

    // A second start uses the file as it is.
    RunningServer again;
    QVERIFY(again.start({u"--database"_s, path}));
    QCOMPARE(again.get(targetOf(requestFields("AB12"_ba, "1"_ba))).body, countries);
    QVERIFY(again.stop());
    QCOMPARE(fileHash(path), hash);
}

void TestCourseServer::foreignDatabaseFileIsLeftAlone()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(u"notes.txt"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a catalogue\n");
    // Closing writes the text out before the server opens the file, and lets the same QFile be
    // opened again for reading below.
    file.close();

    QProcess process;
    process.start(QString::fromLocal8Bit(COURSE_SERVER_BINARY), {u"--port"_s, u"0"_s, u"--database"_s, path});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    // No announcement may appear: the server has to reject the file before it claims to listen.
    QVERIFY(process.readAllStandardOutput().isEmpty());
    QVERIFY(process.readAllStandardError().contains("is not a course catalogue"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), "not a catalogue\n"_ba);
}

void TestCourseServer::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");
    // The exit code tells the kinds apart: 0 for help, 2 for wrong usage, 1 when the arguments are
    // fine but the server cannot listen.
    QTest::newRow("help") << QStringList{u"--help"_s} << 0 << "--synthetic-bytes N"_ba;
    QTest::newRow("unknown option") << QStringList{u"--verbose"_s} << 2 << "unknown option --verbose"_ba;
    QTest::newRow("port without value") << QStringList{u"--port"_s} << 2 << "--port needs a value"_ba;
    QTest::newRow("port too high") << QStringList{u"--port"_s, u"70000"_s} << 2 << "--port needs a number"_ba;
    QTest::newRow("port not a number") << QStringList{u"--port"_s, u"80a"_s} << 2 << "--port needs a number"_ba;
    QTest::newRow("negative size") << QStringList{u"--synthetic-bytes"_s, u"-5"_s} << 2 << "--synthetic-bytes"_ba;
    // Ten minutes are 600000 ms, so this is the first value above the limit.
    QTest::newRow("stall above ten minutes")
        << QStringList{u"--stall-mid-body-ms"_s, u"600001"_s} << 2 << "--stall-mid-body-ms needs a number"_ba;
    QTest::newRow("stall not a number") << QStringList{u"--stall-before-headers-ms"_s, u"5s"_s} << 2
                                        << "--stall-before-headers-ms needs a number"_ba;
    // The address is from a range reserved for documentation, so a machine should not own it and
    // binding fails. Port 0 keeps a port in use from being the reason.
    QTest::newRow("address of another host")
        << QStringList{u"--port"_s, u"0"_s, u"--bind"_s, u"192.0.2.1"_s} << 1 << "cannot listen on 192.0.2.1"_ba;
    QTest::newRow("empty database name") << QStringList{u"--database"_s, QString()} << 2 << "--database needs"_ba;
}

void TestCourseServer::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);
    QProcess process;
    process.start(QString::fromLocal8Bit(COURSE_SERVER_BINARY), arguments);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    // Help is an answer and goes to standard output; failures are told on standard error.
    const QByteArray text = exitCode == 0 ? process.readAllStandardOutput() : process.readAllStandardError();
    QVERIFY2(text.contains(output), text.constData());
}

void TestCourseServer::stopsCleanlyOnSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestCourseServer::stopsCleanlyOnSignal()
{
    QFETCH(int, signal);
    RunningServer server;
    QVERIFY(server.start({}));
    QCOMPARE(server.get("/"_ba).status, 200);
    // Both signals end a process by default, which stop() would report as false, so each needs its
    // handler in the server.
    QVERIFY(server.stop(signal));
    QVERIFY(server.errors().contains("course-server: stopped\n"));
}

void TestCourseServer::takenPortFailsFast()
{
    QProcess second;
    // The shared server still holds this port. If the two processes could share it, as
    // SO_REUSEPORT allows on Linux, the second would go on running and the wait below would time
    // out.
    second.start(QString::fromLocal8Bit(COURSE_SERVER_BINARY), {u"--port"_s, QString::number(m_server.port())});
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 1);
    QVERIFY(second.readAllStandardError().contains("cannot listen"));
}

// Runs the tests with a QCoreApplication, so no display is needed while QProcess and the timed
// checks still get their events.
QTEST_GUILESS_MAIN(TestCourseServer)
#include "test_courseserver.moc"
