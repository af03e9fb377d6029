// The real main window against a loopback server that misbehaves: answers that are
// not a course database, and answers that stall while the owner uses the window.

#include "E2eSession.h"
#include "LoopbackServer.h"

#include "i18n/FrmLanguage.h"
#include "i18n/ServerTexts.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace Qt::Literals::StringLiterals;
using basRegistry::Root;

namespace {

const QByteArray kSecret = QByteArrayLiteral(CORVANE_REQUEST_SECRET);

// The pair on the device before the Update, as the device had it.
const QByteArray kOldDatabase = "C,1291,Old Course\r\nH,1,4,1,350\r\n"_ba;
const QByteArray kOldInfo = "version     1.08.12.5\r\nmd5sum      b112b4bba3abc4e169ddb492831c3a35\r\n"_ba;

const QByteArray kCountryList = "1,England,10,Kent,11,Surrey\r\n2,Scotland,20,Fife\r\n"_ba;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>"_ba;
    return file.readAll();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

void storeTransferList(basRegistry::Store &store, const QList<QByteArray> &rows)
{
    for (qsizetype i = 0; i < rows.size(); ++i)
        basRegistry::SetValue(store, Root::LocalMachine, basRegistry::productSubkey(basRegistry::kCoursesSubkey),
                              "Course"_ba + QByteArray::number(i + 1), rows[i]);
}

QByteArray storedCountry(basRegistry::Store &store, int n)
{
    return basRegistry::QueryValue(store, Root::LocalMachine, basRegistry::productSubkey(basRegistry::kCountriesSubkey),
                                   "List"_ba + QByteArray::number(n))
        .text();
}

} // namespace

class E2eNetworkTest : public QObject {
    Q_OBJECT

private:
private slots:
    void initTestCase()
    {
        for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
    }

    // The course database request answered with something that is no course
    // database: the URL failure, and the device keeps its old pair byte for byte.
    void noCourseDatabaseKeepsTheOldPair_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("loginPage"); // the answer at /login, if any
        QTest::newRow("500 page") << LoopbackServer::httpReply(
            500, "<html><head><title>500</title></head><body>Internal Server Error</body></html>\r\n"_ba,
            "Content-Type: text/html\r\n"_ba)
                                  << QByteArray();
        QTest::newRow("500, plain text") << LoopbackServer::httpReply(500, "Internal Server Error\r\n"_ba)
                                         << QByteArray();
        QTest::newRow("302 to a login page")
            << LoopbackServer::httpReply(302, "<html>Moved</html>"_ba, "Location: /login?from=golf\r\n"_ba)
            << LoopbackServer::httpReply(200, "<!DOCTYPE html>\r\n<html><form>Room number</form></html>\r\n"_ba,
                                         "Content-Type: text/html\r\n"_ba);
    }

    void noCourseDatabaseKeepsTheOldPair()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, loginPage);
        LoopbackServer server;
        server.setPlan({LoopbackServer::httpReply(200, kCountryList)});
        server.addRoute("&st=3&"_ba, {answer});
        if (!loginPage.isEmpty())
            server.addRoute("/login"_ba, {loginPage});

        E2ePc pc;
        storeTransferList(pc.store, {"1293,Kilrie Links"_ba});
        QVERIFY(writeFile(pc.dbFolder() + u"/golf.db"_s, kOldDatabase));
        QVERIFY(writeFile(pc.dbFolder() + u"/golf.inf"_s, kOldInfo));
        E2eRun run(pc, server.endpoint(), kSecret);
        QVERIFY(run.window->Load());
        frmMain &w = *run.window;
        connectDevice(run);

        QTest::mouseClick(w.cmdUpdateDevice, Qt::LeftButton);

        QCOMPARE(run.messages.shown.size(), 1);
        QCOMPARE(run.messages.shown.first().text, u"521 "_s + i18n::pick(i18n::kUrlFailure, 0));
        QCOMPARE(run.messages.shown.first().icon, base::MessageIcon::Critical);
        QCOMPARE(w.lblStatus->text(), i18n::pick(i18n::kDownloadFailed, 0));
        QCOMPARE(readFile(pc.dbFolder() + u"/golf.db"_s), kOldDatabase);
        QCOMPARE(readFile(pc.dbFolder() + u"/golf.inf"_s), kOldInfo);
        QCOMPARE(QDir(pc.dbFolder()).entryList(QDir::Files), (QStringList{u"golf.db"_s, u"golf.inf"_s}));
        // The country list of the same Update was good and is stored.
        QCOMPARE(storedCountry(pc.store, 1), "1,England,10,Kent,11,Surrey"_ba);
        // Each request once: the country list, the course database, and the login page
        // that a redirect leads to.
        QCOMPARE(server.requestHeads().size(), loginPage.isEmpty() ? 2 : 3);
    }

    // The server sends the headers of the country list and then nothing: the
    // language menu works during the stall, the dialog opens and closes, and the
    // list that arrives afterwards is stored.
    void languageDialogDuringStalledBody()
    {
        LoopbackServer server;
        server.setPlan({LoopbackServer::httpReply(200, kCountryList), LoopbackServer::Behaviour::HoldBody});
        E2ePc pc;
        E2eRun run(pc, server.endpoint(), kSecret);
        QVERIFY(run.window->Load());
        frmMain &w = *run.window;
        connectDevice(run);
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));

        QStringList events;
        // The headers have reached the window (the bar shows) and the body waits.
        WhenReady pressCtrlL([&] { return server.heldBodies() > 0 && w.progressBar->isVisible(); },
                             [&] {
                                 events << u"body held"_s;
                                 QTest::keyClick(&w, Qt::Key_L, Qt::ControlModifier);
                                 events << u"dialog closed"_s;
                                 server.releaseHeldBodies();
                                 events << u"body released"_s;
                             });
        WhenReady chooseFrench([] { return qobject_cast<i18n::FrmLanguage *>(QApplication::activeModalWidget()); },
                               [&] {
                                   events << u"dialog open"_s;
                                   auto *dialog = qobject_cast<i18n::FrmLanguage *>(QApplication::activeModalWidget());
                                   QTest::mouseClick(dialog->cmdLanguage(1), Qt::LeftButton);
                               });
        // Only a hang reaches this: the body is sent and the window closed, so that
        // the test ends.
        QTimer fallback;
        fallback.setSingleShot(true);
        connect(&fallback, &QTimer::timeout, &w, [&] {
            events << u"fallback"_s;
            server.releaseHeldBodies();
            w.close();
        });
        fallback.start(30000);

        QTest::mouseClick(w.cmdUpdateDevice, Qt::LeftButton);
        fallback.stop();

        QCOMPARE(events, (QStringList{u"body held"_s, u"dialog open"_s, u"dialog closed"_s, u"body released"_s}));
        QCOMPARE(run.session.intLanguage, qint16(1));
        QVERIFY(run.messages.shown.isEmpty());
        QCOMPARE(storedCountry(pc.store, 1), "1,England,10,Kent,11,Surrey"_ba);
        QCOMPARE(storedCountry(pc.store, 2), "2,Scotland,20,Fife"_ba);
        QCOMPARE(w.lblStatus->text(), i18n::pick(i18n::kNoCoursesSelected, 1));
        QCOMPARE(server.requestHeads().size(), 1);
    }

    // Close while the body stalls ends the Update at once: no message, nothing
    // stored, the window gone, while the server still holds the body. Runs last: a
    // window closed this way asks the application to quit.
    void closeDuringStalledBody()
    {
        LoopbackServer server;
        server.setPlan({LoopbackServer::httpReply(200, kCountryList), LoopbackServer::Behaviour::HoldBody});
        E2ePc pc;
        E2eRun run(pc, server.endpoint(), kSecret);
        QVERIFY(run.window->Load());
        frmMain &w = *run.window;
        connectDevice(run);

        WhenReady closeWindow([&] { return server.heldBodies() > 0 && w.progressBar->isVisible(); },
                              [&] { w.close(); });
        bool fallbackFired = false;
        QTimer fallback;
        fallback.setSingleShot(true);
        connect(&fallback, &QTimer::timeout, &w, [&] {
            fallbackFired = true;
            server.releaseHeldBodies();
        });
        fallback.start(30000);

        QTest::mouseClick(w.cmdUpdateDevice, Qt::LeftButton);
        const int heldWhenEnded = server.heldBodies();
        fallback.stop();

        QVERIFY(closeWindow.fired());
        QVERIFY(!fallbackFired);
        QCOMPARE(heldWhenEnded, 1);
        QVERIFY(run.operations.cancelRequested());
        QVERIFY(!w.isStepRunning());
        QVERIFY(!w.isVisible());
        QVERIFY(run.messages.shown.isEmpty());
        QCOMPARE(storedCountry(pc.store, 1), QByteArray());
        server.closeHeldBodies();
    }
};

QTEST_MAIN(E2eNetworkTest)
#include "test_e2e_network.moc"
