/*
 * Checks the MD5 helpers against published digests, against Qt's own hash and against each other.
 * Qt Test runs a slot whose name ends in _data first, then calls its partner once for each row,
 * which fetches the columns by name and type. Text is checked on its way through StringToBytes to
 * a digest, files through MD5FileAndText together with its turns and its byte observer, and the
 * incremental Digest against the one-call form. The rows share no state, since each file row
 * writes its own temporary folder.
 */
#include "base/MD5Driver.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

class TestMD5Driver : public QObject {
    Q_OBJECT
private slots:
    void md5String_data();
    void md5String();
    void bytesToHex_data();
    void bytesToHex();
    void stringToBytesIsOneWindows1252BytePerCharacter();
    void fileAndText_data();
    void fileAndText();
    void digestInPiecesIsTheDigestOfTheWhole();
};

void TestMD5Driver::md5String_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("digest");
    // The test suite of RFC 1321.
    QTest::newRow("empty") << QString() << "d41d8cd98f00b204e9800998ecf8427e"_ba;
    QTest::newRow("a") << u"a"_s << "0cc175b9c0f1b6a831c399e269772661"_ba;
    QTest::newRow("abc") << u"abc"_s << "900150983cd24fb0d6963f7d28e17f72"_ba;
    QTest::newRow("message digest") << u"message digest"_s << "f96b697d7cb7938d525a2f31aaf161d0"_ba;
    QTest::newRow("alphabet") << u"abcdefghijklmnopqrstuvwxyz"_s << "c3fcd3d76192e4007dfb496cca67e13b"_ba;
    // 62 characters plus the padding byte and the 8-byte length make 71 bytes, so the padding
    // spills into a second block of 64.
    QTest::newRow("alphanumeric") << u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"_s
                                  << "d174ab98d277d9f5a5611c2c9f419d9f"_ba;
    // The two literals join to 80 characters: one full block and a tail of 16.
    QTest::newRow("digits") << u"1234567890123456789012345678901234567890"
                               u"1234567890123456789012345678901234567890"_s
                            << "57edf4a22be3c955ac49da2e2107b67a"_ba;
}

void TestMD5Driver::md5String()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, digest);
    QCOMPARE(MD5Driver::MD5String(text), digest);
    // The two-step route must give the same digest as MD5String, which ties the conversion and the
    // hashing together.
    QCOMPARE(MD5Driver::MD5Bytes(MD5Driver::StringToBytes(text)), digest);
}

void TestMD5Driver::bytesToHex_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("hex");
    // The length is given because the bytes contain a zero, at which a plain C string would end
    // after one byte.
    QTest::newRow("10 0 255") << QByteArray("\x0a\x00\xff", 3) << "0a00ff"_ba;
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("leading zero digits") << QByteArray("\x01\x0f\x10\xab", 4) << "010f10ab"_ba;
}

void TestMD5Driver::bytesToHex()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, hex);
    QCOMPARE(MD5Driver::BytesToHex(bytes), hex);
}

void TestMD5Driver::stringToBytesIsOneWindows1252BytePerCharacter()
{
    // "é" is 0xE9 and "€" is 0x80 in Windows-1252: the digest is that of the bytes
    // E9 80, not of the UTF-8 form.
    const QString text = u"\u00e9\u20ac"_s;
    QCOMPARE(MD5Driver::StringToBytes(text), QByteArray("\xe9\x80", 2));
    QCOMPARE(MD5Driver::MD5String(text), MD5Driver::MD5Bytes(QByteArray("\xe9\x80", 2)));
    // In UTF-8 the same two characters take five bytes (C3 A9 E2 82 AC).
    QVERIFY(MD5Driver::MD5String(text) != MD5Driver::MD5Bytes(text.toUtf8()));
}

namespace {

QByteArray bytesOf(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The values run 3, 10, 17 and so on, and repeat only after 256 bytes because 7 is odd.
    // Neighbouring blocks of 64 therefore differ, and a block skipped, doubled or swapped with its
    // neighbour changes the input.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + 3) % 256);
    return bytes;
}

} // namespace

// The digest of golf.inf: a file's bytes followed by the serial number, the file fed
// in blocks of 64 bytes with a turn before each.
void TestMD5Driver::fileAndText_data()
{
    QTest::addColumn<QByteArray>("database");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QByteArray>("digest");
    QTest::addColumn<int>("turns");
    // RFC 1321 test values: MD5("") and MD5("abc").
    QTest::newRow("empty database and serial")
        << QByteArray() << QByteArray() << "d41d8cd98f00b204e9800998ecf8427e"_ba << 0;
    QTest::newRow("empty database") << QByteArray() << "abc"_ba
                                    << "900150983cd24fb0d6963f7d28e17f72"_ba << 0;
    QTest::newRow("empty serial") << "abc"_ba << QByteArray() << "900150983cd24fb0d6963f7d28e17f72"_ba << 0;
    // The digest is that of "abc", so the serial must continue the same running hash, with no
    // padding after the file's bytes. A file under 64 bytes has no full block and gives no turn.
    QTest::newRow("split across both") << "ab"_ba
                                       << "c"_ba
                                       << "900150983cd24fb0d6963f7d28e17f72"_ba << 0;
    const QByteArray block = bytesOf(128);
    QTest::newRow("multiple of 64") << block << "SN\r\n"_ba
                                    << QCryptographicHash::hash(block + "SN\r\n", QCryptographicHash::Md5).toHex() << 2;
    // 200000 / 64 is exactly 3125, so the file is all full blocks and the turn count shows whether
    // one was lost or split.
    const QByteArray large = bytesOf(200000);
    QTest::newRow("across read chunks") << large << "SN"_ba
                                        << QCryptographicHash::hash(large + "SN", QCryptographicHash::Md5).toHex()
                                        << 3125;
}

void TestMD5Driver::fileAndText()
{
    QFETCH(QByteArray, database);
    QFETCH(QByteArray, serial);
    QFETCH(QByteArray, digest);
    QFETCH(int, turns);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"db"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(database), database.size());
    // The file is read again by its path, so buffered bytes must reach the disk first.
    file.close();

    int turned = 0;
    QByteArray seen;
    QCOMPARE(MD5Driver::MD5FileAndText(path, serial, base::Turn([&] { ++turned; }),
                                       [&](QByteArrayView bytes) { seen.append(bytes); }),
             digest);
    QCOMPARE(turned, turns);
    // What is read beside the digest is every byte of the file once.
    QCOMPARE(seen, database);
}

void TestMD5Driver::digestInPiecesIsTheDigestOfTheWhole()
{
    const QByteArray bytes = bytesOf(1000);
    MD5Driver::Digest digest;
    // Pieces of 3 do not divide 64: the 22nd covers bytes 63 to 65 and straddles the first block
    // border. The last starts at 999 and has 1 byte, hence the minimum, as sliced must not reach
    // past the end.
    for (qsizetype at = 0; at < bytes.size(); at += 3)
        digest.MD5Update(QByteArrayView(bytes).sliced(at, std::min<qsizetype>(3, bytes.size() - at)));
    QCOMPARE(digest.MD5Final(), MD5Driver::MD5Bytes(bytes));
}

QTEST_GUILESS_MAIN(TestMD5Driver)
#include "test_md5driver.moc"
