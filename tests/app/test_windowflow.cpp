#include "device/DeviceConnection.h"
#include "device/DeviceFiles.h"
#include "Pause.h"
#include "support/MemoryDevice.h"
#include "support/WindowView.h"
#include "update/HandheldSteps.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

// What the window shows of a Connect: the serial number line, in the label's font of
// 12 points and centred, in the language of the moment, and the pause that keeps it
// on the screen while the window still takes its turns.
class TestWindowFlow : public QObject {
    Q_OBJECT
private slots:
    void serialLine_data();
    void serialLine();
    void pauseGivesTurnsUntilTheTimeHasPassed_data();
    void pauseGivesTurnsUntilTheTimeHasPassed();
};

void TestWindowFlow::serialLine_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QString>("caption");
    QTest::newRow("English, line break kept") << 0 << "CR123\r\n"_ba << u"Corvane Ride Serial No. CR123\r\n"_s;
    QTest::newRow("French") << 1 << "7"_ba << u"Corvane Ride Numéro de Série 7"_s;
    QTest::newRow("Portuguese") << 7 << "7"_ba << u"Nº. de série Corvane Ride 7"_s;
    QTest::newRow("South Africa is English") << 6 << "7"_ba << u"Corvane Ride Serial No. 7"_s;
    QTest::newRow("unknown code is English") << 99 << "7"_ba << u"Corvane Ride Serial No. 7"_s;
    QTest::newRow("Windows-1252 bytes") << 0 << "\xe9\x80"_ba << u"Corvane Ride Serial No. é€"_s;
}

void TestWindowFlow::serialLine()
{
    QFETCH(int, language);
    QFETCH(QByteArray, serial);
    QFETCH(QString, caption);
    device::MemoryDevice handheld;
    handheld.addFile(u"\\DUVIRA\\serial.inf"_s, serial);
    base::Session session;
    session.intLanguage = qint16(language);
    WindowView view(session);
    device::DeviceFiles files(handheld, base::Turn(), view.sink);
    device::DeviceConnection connection(files);

    const device::ConnectOutcome connected = update::connectHandheld(connection, view.sink);
    QVERIFY(connected.ready());
    QCOMPARE(connected.handheld.strSerialNumber, serial);
    QCOMPARE(view.status.caption(), caption);
    QCOMPARE(view.status.fontSize, 12.0);
    QCOMPARE(view.status.alignment, app::TextAlignment::Center);
    QVERIFY(view.messages.shown.isEmpty());
}

void TestWindowFlow::pauseGivesTurnsUntilTheTimeHasPassed_data()
{
    QTest::addColumn<int>("milliseconds");
    QTest::addColumn<int>("turns");
    // The clock moves 100 ms per reading.
    QTest::newRow("a second") << 1000 << 10;
    QTest::newRow("none") << 0 << 1;
}

void TestWindowFlow::pauseGivesTurnsUntilTheTimeHasPassed()
{
    QFETCH(int, milliseconds);
    QFETCH(int, turns);
    qint64 clock = 0;
    int turned = 0;
    int rests = 0;
    app::Pause(milliseconds, base::Turn([&] { ++turned; }),
               {[&] { return clock += 100; }, [&](int rest) { rests += rest; }});
    QCOMPARE(turned, turns);
    // A rest between two turns, none after the last.
    QCOMPARE(rests, turns - 1);
}

QTEST_GUILESS_MAIN(TestWindowFlow)
#include "test_windowflow.moc"
