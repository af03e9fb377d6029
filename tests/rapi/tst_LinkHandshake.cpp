/*
 * Checks the encoders and decoders of the link handshake on byte arrays alone, without a socket or
 * a device. The newer info record is compared with bytes laid out by hand, then sent through
 * encoder and decoder, then damaged in its length words or cut short to see it refused. The legacy
 * record, its header word and the masked password get similar treatment, and a table fixes which
 * OS versions speak which dialect. Tests share no state; the newer record's tests start from
 * sampleInfo() or handWrittenRecord(), which must be changed together.
 */
#include "rapi/LinkHandshake.h"

#include <QtTest>

using namespace rapi;
using namespace rapi::link;

namespace {

// Spaces are dropped, so a literal can be grouped by field. Numbers in these literals are
// little-endian: 05000000 is 5.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

DeviceInfo sampleInfo()
{
    DeviceInfo info;
    info.guid = hex("00112233 4455 6677 8899aabbccddeeff");
    info.osMajor = 5;
    info.osMinor = 2;
    info.name = QStringLiteral("Fairway-7");
    info.version = 1;
    info.cpuType = 2577;
    info.partnerId = 0x11;
    info.deviceId = 0x22;
    // The length is given explicitly because the platform holds two NULs after its eight letters,
    // which a plain C string would lose.
    info.platform = QByteArray("PocketPC\0\0", 10);
    info.model = QByteArrayLiteral("CR4");
    info.components = {hex("0102030405060708"), hex("1112131415161718")};
    info.passwordKey = 0x4321;
    return info;
}

// The same record as sampleInfo() but with a one-unit name, written byte by byte from
// the record's layout rather than by the encoder.
QByteArray handWrittenRecord()
{
    // Field offsets follow from the sizes: GUID at 0, OS at 16, L at 24, name at 28, version at
    // 32, P at 52, M at 66, K at 74 and the key at 86, 90 bytes in all. L and M leave out the
    // closing NUL, while P counts each of its 10 bytes. infoRecordRejected_data() relies on these
    // offsets.
    return hex("00112233445566778899aabbccddeeff") // GUID
        + hex("05000000 02000000") // OS 5.2
        + hex("01000000 4100 0000") // L = 1, "A", NUL
        + hex("01000000 110a0000 00000000 11000000 22000000") // version, CPU 2577, unknown, partner, id
        + hex("0a000000") + QByteArray("PocketPC\0\0", 10) // P = 10
        + hex("03000000") + QByteArray("CR4\0", 4) // M = 3, NUL
        + hex("01000000 0102030405060708") // K = 1
        + hex("21430000"); // key
}

} // namespace

// A slot ending in _data fills the rows for the slot it is named after; the others run once.
class tst_LinkHandshake : public QObject {
    Q_OBJECT

private slots:
    void fixedWords();
    void infoRecordFieldsAtTheirOffsets();
    void infoRecordRoundTrip();
    void infoRecordRejected_data();
    void infoRecordRejected();
    void infoRecordCutAnywhereIsRejected();
    void infoRecordExtraDataIgnored();
    void legacyRecordRoundTrip();
    void legacyRecordRejected_data();
    void legacyRecordRejected();
    void legacyHeaders_data();
    void legacyHeaders();
    void passwordOnTheWire();
    void passwordReadByTheDevice_data();
    void passwordReadByTheDevice();
    void dialect_data();
    void dialect();
};

void tst_LinkHandshake::fixedWords()
{
    QCOMPARE(helloReply(), hex("03000000"));
    QCOMPARE(queryReply(), hex("07000000 08000000 04000000 05000000"));
    // The argument has four different bytes, so a wrong byte order would show: 0x01020304 goes out
    // as 04 03 02 01.
    QCOMPARE(sessionRequest(0x01020304), hex("05000000 04000000 04030201"));
    QCOMPARE(unlockOnDeviceConfirmation(), hex("00000000 0c000000"));
    // The key fills the low byte above a base of 0x200: 0x200 + 0x5A = 0x25A.
    QCOMPARE(legacyChallengeHeader(0x5A), 0x25Au);
}

// Decoder and encoder are each held against the same hand-made bytes. A round trip alone would
// miss a mistake that both of them share.
void tst_LinkHandshake::infoRecordFieldsAtTheirOffsets()
{
    const auto info = decodeInfoRecord(handWrittenRecord());
    QVERIFY(info);
    QCOMPARE(info->guid, hex("00112233445566778899aabbccddeeff"));
    QCOMPARE(info->osMajor, 5u);
    QCOMPARE(info->osMinor, 2u);
    QCOMPARE(info->name, QStringLiteral("A"));
    QCOMPARE(info->cpuType, 2577u);
    QCOMPARE(info->partnerId, 0x11u);
    QCOMPARE(info->deviceId, 0x22u);
    QCOMPARE(info->platform, QByteArray("PocketPC\0\0", 10));
    QCOMPARE(info->model, QByteArrayLiteral("CR4"));
    QCOMPARE(info->components.size(), 1);
    QCOMPARE(info->passwordKey, 0x4321u);

    // Brings the sample down to what the hand-written record holds: a one-unit name and the first
    // component.
    DeviceInfo same = sampleInfo();
    same.name = QStringLiteral("A");
    same.components.removeLast();
    QCOMPARE(encodeInfoRecord(same), handWrittenRecord());
}

void tst_LinkHandshake::infoRecordRoundTrip()
{
    // Fills each variable field to its limit, so that a bound set one too low is noticed. The
    // accented letter is a single UTF-16 unit outside ASCII, which a name handled as plain bytes
    // would spoil.
    DeviceInfo longest = sampleInfo();
    longest.name = QString(kMaxNameUnits, QChar(u'\u00e9'));
    longest.platform = QByteArray(kMaxPlatformBytes, 'p');
    longest.model = QByteArray(kMaxModelBytes, 'm');
    longest.components = QList<QByteArray>(kMaxComponents, hex("0102030405060708"));
    // The default DeviceInfo covers the other end, with empty texts and no components.
    for (const DeviceInfo &info : {sampleInfo(), longest, DeviceInfo{}}) {
        const auto decoded = decodeInfoRecord(encodeInfoRecord(info));
        QVERIFY(decoded);
        QCOMPARE(decoded->name, info.name);
        QCOMPARE(decoded->platform, info.platform);
        QCOMPARE(decoded->model, info.model);
        QCOMPARE(decoded->components, info.components);
        QCOMPARE(decoded->passwordKey, info.passwordKey);
        QCOMPARE(decoded->osMajor, info.osMajor);
    }
}

void tst_LinkHandshake::infoRecordRejected_data()
{
    QTest::addColumn<qsizetype>("offset");
    QTest::addColumn<quint32>("value");
    // Offsets in the hand-written record (name of one unit): a length word set past its limit.
    QTest::newRow("name of 32 units") << qsizetype(24) << 32u;
    // Sizes worked out in 32 bits would wrap for the huge values. A platform length of 0xFFFFFFFF
    // plus its 4-byte length word comes to 3, and 0x7FFFFFFF components of 8 bytes come to
    // 0xFFFFFFF8. The count itself has to be checked before such sums.
    QTest::newRow("name length near 2^32") << qsizetype(24) << 0xFFFFFFF0u;
    QTest::newRow("platform of 256 bytes") << qsizetype(52) << 256u;
    QTest::newRow("platform length all bits") << qsizetype(52) << 0xFFFFFFFFu;
    QTest::newRow("model of 256 bytes") << qsizetype(66) << 256u;
    QTest::newRow("seven components") << qsizetype(74) << 7u;
    QTest::newRow("components near 2^32") << qsizetype(74) << 0x7FFFFFFFu;
}

void tst_LinkHandshake::infoRecordRejected()
{
    QFETCH(qsizetype, offset);
    QFETCH(quint32, value);
    QByteArray record = handWrittenRecord();
    // The untouched record must decode first; the refusal below is then due to the one replaced
    // word.
    QVERIFY(decodeInfoRecord(record));
    record.replace(offset, 4, u32Bytes(value));
    QVERIFY(!decodeInfoRecord(record));
}

// Tries each proper prefix, from no bytes up to one byte short, so a cut inside a length word, a
// text or the key is covered. The failing size is printed.
void tst_LinkHandshake::infoRecordCutAnywhereIsRejected()
{
    const QByteArray record = encodeInfoRecord(sampleInfo());
    for (qsizetype size = 0; size < record.size(); ++size)
        QVERIFY2(!decodeInfoRecord(record.first(size)), qPrintable(QString::number(size)));
    // In a block of zeros each length reads as 0 and the rest would pass as extra data, so this
    // aims at the limit on the total size.
    QVERIFY(!decodeInfoRecord(QByteArray(kMaxInfoRecordBytes + 1, '\0')));
}

void tst_LinkHandshake::infoRecordExtraDataIgnored()
{
    // Twelve more bytes follow the key. The key must still be read from its own place, not from
    // the end of the record.
    const QByteArray record = encodeInfoRecord(sampleInfo()) + hex("08000000 0102030405060708");
    const auto info = decodeInfoRecord(record);
    QVERIFY(info);
    QCOMPARE(info->passwordKey, 0x4321u);
}

void tst_LinkHandshake::legacyRecordRoundTrip()
{
    LegacyInfo info;
    info.osMajor = 4;
    info.osMinor = 20;
    info.build = 1081;
    info.cpuType = 2577;
    info.partnerId1 = 7;
    info.partnerId2 = 9;
    info.name = QStringLiteral("Old Caddy");
    info.platform = QStringLiteral("PocketPC");
    info.model = QStringLiteral("CR2");
    const QByteArray record = encodeLegacyInfoRecord(info);
    // The word at offset 24 is the name's offset. The name comes first after the fixed part, so it
    // is 36, the size of that part.
    QCOMPARE(readU32(record, 24), 36u);
    // A legacy header is the record's own size, which must lie between 0x24 and 0x1FF to be taken
    // for a record.
    QCOMPARE(classifyLegacyHeader(quint32(record.size())), LegacyHeader::InfoRecord);
    const auto decoded = decodeLegacyInfoRecord(record);
    QVERIFY(decoded);
    QCOMPARE(decoded->osMajor, 4);
    QCOMPARE(decoded->osMinor, 20);
    QCOMPARE(decoded->build, 1081);
    QCOMPARE(decoded->partnerId2, 9u);
    QCOMPARE(decoded->name, info.name);
    QCOMPARE(decoded->platform, info.platform);
    QCOMPARE(decoded->model, info.model);
}

// Starts from a good record and breaks one thing per row. The fixed part covers bytes 0 to 35, so
// name offset 4 points into it, and an offset equal to the size points just past the last byte.
void tst_LinkHandshake::legacyRecordRejected_data()
{
    QTest::addColumn<QByteArray>("record");
    LegacyInfo info;
    info.name = QStringLiteral("Old Caddy");
    const QByteArray good = encodeLegacyInfoRecord(info);
    QByteArray nameOutside = good;
    nameOutside.replace(24, 4, u32Bytes(quint32(good.size())));
    QByteArray nameInHeader = good;
    nameInHeader.replace(24, 4, u32Bytes(4));
    QByteArray nameOffsetHuge = good;
    // One two-byte unit read at 0xFFFFFFFE ends at 2^32, which wraps to 0 in 32 bits and would
    // slip past a plain end-of-record comparison.
    nameOffsetHuge.replace(24, 4, u32Bytes(0xFFFFFFFEu));
    QByteArray noNul = good;
    // Two bytes are one UTF-16 unit, here the NUL that closes the last text.
    noNul.chop(2);
    LegacyInfo longName;
    longName.name = QString(32, QChar(u'x'));
    QTest::newRow("name offset at the end") << nameOutside;
    QTest::newRow("name offset inside the fixed part") << nameInHeader;
    QTest::newRow("name offset near 2^32") << nameOffsetHuge;
    QTest::newRow("last text without NUL") << noNul;
    QTest::newRow("shorter than the fixed part") << good.first(35);
    QTest::newRow("longer than 0x1FF") << good + QByteArray(0x200, 'x');
    QTest::newRow("name of 32 units") << encodeLegacyInfoRecord(longName);
}

void tst_LinkHandshake::legacyRecordRejected()
{
    QFETCH(QByteArray, record);
    QVERIFY(!decodeLegacyInfoRecord(record));
}

// Rows sit on both sides of the borders: 0x23 is one below the 36-byte fixed part, 0x1FF is the
// last record size and 0x200 the first challenge. In a challenge the low byte is the key, so 0x2FF
// carries 0xFF.
void tst_LinkHandshake::legacyHeaders_data()
{
    QTest::addColumn<quint32>("header");
    QTest::addColumn<LegacyHeader>("kind");
    QTest::newRow("empty") << 0u << LegacyHeader::Empty;
    QTest::newRow("below the smallest record") << 0x23u << LegacyHeader::Unknown;
    QTest::newRow("smallest record") << 0x24u << LegacyHeader::InfoRecord;
    QTest::newRow("largest record") << 0x1FFu << LegacyHeader::InfoRecord;
    QTest::newRow("challenge, key 0") << 0x200u << LegacyHeader::Challenge;
    QTest::newRow("challenge, key 0xFF") << 0x2FFu << LegacyHeader::Challenge;
    QTest::newRow("ping echo") << kLegacyPing << LegacyHeader::PingReply;
}

void tst_LinkHandshake::legacyHeaders()
{
    QFETCH(quint32, header);
    QFETCH(LegacyHeader, kind);
    QCOMPARE(classifyLegacyHeader(header), kind);
}

// For example, p is 70 00 and becomes 44 34 after XOR with 0x34. The digit 4 is 0x34 itself and
// becomes 00, so a zero in the masked bytes does not mark the end. The length in front is not
// masked.
void tst_LinkHandshake::passwordOnTheWire()
{
    // "par4" with its NUL is 10 bytes; every byte masked with the key's low byte 0x34.
    QCOMPARE(encodePassword(QStringLiteral("par4"), 0x1234), hex("0a00") + hex("44345534463400343434"));
    // An empty password still sends its NUL: length 2, then two zero bytes masked to ff.
    QCOMPARE(encodePassword(QString(), 0xFF), hex("0200 ffff"));
}

void tst_LinkHandshake::passwordReadByTheDevice_data()
{
    QTest::addColumn<QByteArray>("masked");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("password");
    // decodePassword() takes the masked bytes without their length, so sliced(2) removes the two
    // length bytes.
    QTest::newRow("with NUL") << encodePassword(QStringLiteral("par4"), 0x1234).sliced(2) << true
                              << QStringLiteral("par4");
    QTest::newRow("without NUL") << encodePassword(QStringLiteral("par4"), 0x1234).sliced(2).chopped(2) << true
                                 << QStringLiteral("par4");
    QTest::newRow("odd byte count") << encodePassword(QStringLiteral("par4"), 0x1234).sliced(2).chopped(1) << false
                                    << QString();
    // Unmasked with 0x34, the added 74 34 is 40 00, an @ sign. It follows the NUL that closes
    // "pa", and text after a NUL makes the password unreadable.
    QTest::newRow("NUL inside") << encodePassword(QStringLiteral("pa"), 0x1234).sliced(2) + hex("7434") << false
                                << QString();
}

void tst_LinkHandshake::passwordReadByTheDevice()
{
    QFETCH(QByteArray, masked);
    QFETCH(bool, readable);
    QFETCH(QString, password);
    const auto read = decodePassword(masked, 0x1234);
    QCOMPARE(bool(read), readable);
    // The result may be dereferenced only when a password was read, so the text is compared for
    // readable rows alone.
    if (readable)
        QCOMPARE(*read, password);
}

// The choice is not a simple minimum version: 5.1 and 5.2 give Rapi2, yet 6.0 gives Rapi1 like
// 5.0. The 4.20 row shows that a high minor number alone does not count.
void tst_LinkHandshake::dialect_data()
{
    QTest::addColumn<quint32>("major");
    QTest::addColumn<quint32>("minor");
    QTest::addColumn<Dialect>("dialect");
    QTest::newRow("WM5 5.1") << 5u << 1u << Dialect::Rapi2;
    QTest::newRow("WM6 5.2") << 5u << 2u << Dialect::Rapi2;
    QTest::newRow("CE 4.20") << 4u << 20u << Dialect::Rapi1;
    QTest::newRow("CE 5.0") << 5u << 0u << Dialect::Rapi1;
    QTest::newRow("CE 6.0") << 6u << 0u << Dialect::Rapi1;
}

void tst_LinkHandshake::dialect()
{
    QFETCH(quint32, major);
    QFETCH(quint32, minor);
    QFETCH(Dialect, dialect);
    QCOMPARE(dialectForNewerDevice(major, minor), dialect);
}

// No application object is created, since nothing here needs an event loop.
QTEST_APPLESS_MAIN(tst_LinkHandshake)
#include "tst_LinkHandshake.moc"
