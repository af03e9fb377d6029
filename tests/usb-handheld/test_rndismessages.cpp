// The RNDIS messages the system test's handheld answers rndis_host with: the control
// answers it reads fields of, and the packet framing both ways.
#include "RndisMessages.h"

#include <QtTest>

using namespace usbhandheld::rndis;

namespace {

// Begins with a non-zero byte and holds six bytes, so the address query in controlAnswers_data
// shows both the byte order and a buffer length that is not a multiple of four.
const MacAddress kMac{0x80, 0x00, 0x60, 0x0f, 0xe8, 0x00};

// Appends the lowest byte first whatever the host's byte order: 0x4000 becomes 00 40 00 00.
void put(Bytes &bytes, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(std::uint8_t(value >> shift));
}

// The inverse of put. Each byte is widened to quint32 before its shift, so a top byte of 0x80 or
// more never reaches a sign bit.
quint32 word(const Bytes &bytes, std::size_t at)
{
    return quint32(bytes.at(at)) | quint32(bytes.at(at + 1)) << 8 | quint32(bytes.at(at + 2)) << 16
        | quint32(bytes.at(at + 3)) << 24;
}

Bytes words(std::initializer_list<quint32> values)
{
    Bytes bytes;
    for (quint32 v : values)
        put(bytes, v);
    return bytes;
}

// Each byte differs from its neighbour and the pattern repeats only after 256 bytes, so a frame
// that comes back shifted or short by a byte fails the comparison.
Bytes frameOf(std::size_t size)
{
    Bytes frame(size);
    for (std::size_t i = 0; i < size; ++i)
        frame[i] = std::uint8_t(i * 7 + 1);
    return frame;
}

} // namespace

Q_DECLARE_METATYPE(Bytes)

class test_rndismessages : public QObject {
    Q_OBJECT

private slots:
    void controlAnswers_data();
    void controlAnswers();
    void dataOpensWithFilterAndClosesOnHalt();
    void framesRoundTrip_data();
    void framesRoundTrip();
    void malformedTransfers_data();
    void malformedTransfers();
};

// An expected answer type is the request's type with the top bit set, such as 2 and 0x80000002.
void test_rndismessages::controlAnswers_data()
{
    QTest::addColumn<Bytes>("message");
    QTest::addColumn<quint32>("type"); // 0: no answer at all
    QTest::addColumn<quint32>("status"); // at byte 12
    QTest::addColumn<Bytes>("information"); // a query's buffer, from byte 24

    // type, length, request id, then the message's own words.
    QTest::newRow("initialise") << words({2, 24, 7, 1, 0, 0x4000}) << 0x80000002u << 0u << Bytes();
    QTest::newRow("query the desktop's address")
        << words({4, 28, 8, 0x01010101, 0, 0, 0}) << 0x80000004u << 0u << Bytes(kMac.begin(), kMac.end());
    QTest::newRow("query the physical medium")
        << words({4, 28, 9, 0x00010202, 0, 0, 0}) << 0x80000004u << 0u << words({0});
    QTest::newRow("query an unknown oid")
        << words({4, 28, 10, 0x00FF0000, 0, 0, 0}) << 0x80000004u << 0xC00000BBu << Bytes();
    // The value's offset counts from byte 8, where the request id stands: 8 + 20 = 28, and its 4
    // bytes end exactly at the message's 32.
    QTest::newRow("set the packet filter")
        << words({5, 32, 11, 0x0001010E, 4, 20, 0, 0x0000000B}) << 0x80000005u << 0u << Bytes();
    QTest::newRow("set with its value past the message")
        << words({5, 32, 12, 0x0001010E, 4, 200, 0, 0x0000000B}) << 0x80000005u << 0xC0010015u << Bytes();
    // 28 + 0xFFFFFFF0 wraps to 12 in 32 bits, which would pass a plain comparison with the
    // message's 32 bytes; the row expects a refusal all the same.
    QTest::newRow("set with a length past the message")
        << words({5, 32, 13, 0x0001010E, 0xFFFFFFF0, 20, 0, 0x0000000B}) << 0x80000005u << 0xC0010015u << Bytes();
    QTest::newRow("keep-alive") << words({8, 12, 14}) << 0x80000008u << 0u << Bytes();
    QTest::newRow("halt: no answer") << words({3, 12, 15}) << 0u << 0u << Bytes();
    QTest::newRow("too short to read: no answer") << words({2, 8}) << 0u << 0u << Bytes();
}

void test_rndismessages::controlAnswers()
{
    QFETCH(Bytes, message);
    QFETCH(quint32, type);
    QFETCH(quint32, status);
    QFETCH(Bytes, information);
    ControlState state(kMac);
    const std::optional<Bytes> answer = state.answer(message);
    // Leaves before the request id is compared: the two-word message has no bytes at offset 8 to
    // read.
    if (type == 0) {
        QVERIFY(!answer);
        return;
    }
    QVERIFY(answer);
    QVERIFY(answer->size() >= 16);
    QCOMPARE(word(*answer, 0), type);
    QCOMPARE(word(*answer, 4), quint32(answer->size()));
    QCOMPARE(word(*answer, 8), word(message, 8)); // the request id comes back
    QCOMPARE(word(*answer, 12), status);
    if (type == 0x80000002u) {
        QCOMPARE(answer->size(), std::size_t(52));
        QCOMPARE(word(*answer, 16), 1u); // version 1.0
        QCOMPARE(word(*answer, 28), 0u); // 802.3
    }
    if (type == 0x80000004u) {
        QCOMPARE(word(*answer, 16), quint32(information.size()));
        QCOMPARE(Bytes(answer->begin() + 24, answer->end()), information);
    }
}

// Both requests go to one ControlState, since the open flag has to outlast the call that set it.
void test_rndismessages::dataOpensWithFilterAndClosesOnHalt()
{
    ControlState state(kMac);
    QVERIFY(!state.dataOpen());
    state.answer(words({5, 32, 1, 0x0001010E, 4, 20, 0, 0x0000000B}));
    QVERIFY(state.dataOpen());
    state.answer(words({3, 12, 2}));
    QVERIFY(!state.dataOpen());
}

void test_rndismessages::framesRoundTrip_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("shortest Ethernet frame") << 60;
    QTest::newRow("longest Ethernet frame") << 1514;
    // 44 bytes of header: these would fill whole packets of 64 or 512 bytes, and the
    // transfer would wait for a zero-length packet that never comes.
    QTest::newRow("fills one full-speed packet") << 20;
    // 44 + 468 = 512, and 44 + 1492 = 1536 is three times 512.
    QTest::newRow("fills one high-speed packet") << 468;
    QTest::newRow("fills three high-speed packets") << 1492;
}

void test_rndismessages::framesRoundTrip()
{
    QFETCH(int, size);
    const Bytes frame = frameOf(std::size_t(size));
    const Bytes packet = wrapFrame(frame, 64);
    // Every multiple of 512 is also a multiple of 64, so this one check covers both packet sizes.
    QVERIFY(packet.size() % 64 != 0);
    QCOMPARE(word(packet, 0), 1u);
    // The message length takes in any padding while the data length below does not, which lets
    // unwrapFrames return the frame at its exact size.
    QCOMPARE(word(packet, 4), quint32(packet.size()));
    QCOMPARE(word(packet, 12), quint32(size));
    const std::vector<Bytes> frames = unwrapFrames(packet);
    QCOMPARE(frames.size(), std::size_t(1));
    QCOMPARE(frames.front(), frame);
}

void test_rndismessages::malformedTransfers_data()
{
    QTest::addColumn<Bytes>("transfer");
    QTest::addColumn<int>("frames");

    const Bytes one = wrapFrame(frameOf(100), 0);
    Bytes two = one;
    two.insert(two.end(), one.begin(), one.end());
    QTest::newRow("two packets in one transfer") << two << 2;

    // The first packet is still whole, so its frame must be delivered although the one after it is
    // dropped.
    Bytes cut = two;
    cut.resize(two.size() - 10);
    QTest::newRow("the second packet cut short") << cut << 1;

    Bytes pastMessage = one;
    pastMessage[12] = 0xFF; // data length past the message
    QTest::newRow("data past its message") << pastMessage << 0;

    // The offset also counts from byte 8, so the data would begin at 8 + 240 = 248, beyond a
    // message of 100 data bytes and its header.
    Bytes offsetPast = one;
    offsetPast[8] = 0xF0; // data offset past the message
    QTest::newRow("data offset past its message") << offsetPast << 0;

    Bytes notPacket = one;
    notPacket[0] = 2;
    QTest::newRow("not a packet message") << notPacket << 0;

    // A reader that steps ahead by the message length would stay on the same packet forever, so
    // this row also checks that unwrapFrames ends.
    Bytes lengthZero = one;
    lengthZero[4] = lengthZero[5] = 0;
    QTest::newRow("a message length of zero") << lengthZero << 0;

    // Three bytes cannot hold even the type word; they must neither be read as a packet nor cost
    // the frame before them.
    Bytes trailing = one;
    trailing.insert(trailing.end(), 3, 0);
    QTest::newRow("a few bytes of padding after it") << trailing << 1;
}

void test_rndismessages::malformedTransfers()
{
    QFETCH(Bytes, transfer);
    QFETCH(int, frames);
    QCOMPARE(int(unwrapFrames(transfer).size()), frames);
}

// Runs without a QCoreApplication, so tests added here cannot rely on an event loop.
QTEST_APPLESS_MAIN(test_rndismessages)
#include "test_rndismessages.moc"
