/*
 * Pins down how a backslash path of the device becomes a path relative to a local folder. A table
 * of accepted and refused inputs goes through mapping(), where a refused row's empty "relative" is
 * filler that is not compared. An exhaustive search over short paths then tests the result itself,
 * joined to a root, without listing what is expected.
 */
#include "device/DevicePath.h"

#include <QDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using device::localRelativePath;
using device::splitDevicePath;

class tst_DevicePath : public QObject {
    Q_OBJECT

private slots:
    void mapping_data();
    void mapping();
    void everyShortPathStaysInside();
};

void tst_DevicePath::mapping_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("relative");

    // Accepted with an empty result: the device's root is a value holding an empty string, which
    // callers must tell apart from no value.
    QTest::newRow("root") << u"\\"_s << true << QString();
    QTest::newRow("empty") << QString() << true << QString();
    QTest::newRow("doubled backslash") << u"\\DUVIRA\\DB\\\\golf.db"_s << true << u"DUVIRA/DB/golf.db"_s;
    QTest::newRow("only backslashes") << u"\\\\\\"_s << true << QString();
    QTest::newRow("without the root") << u"DUVIRA\\serial.inf"_s << true << u"DUVIRA/serial.inf"_s;
    QTest::newRow("letter case kept") << u"\\DuViRa\\Golf.DB"_s << true << u"DuViRa/Golf.DB"_s;
    QTest::newRow("accented names") << u"\\Clubs\\Sève\\été"_s << true << u"Clubs/Sève/été"_s;
    // Only the exact names "." and ".." are refused, not each name made of dots.
    QTest::newRow("three dots is a name") << u"\\...\\x"_s << true << u".../x"_s;
    // The limit counts one name without its backslash: 259 characters pass here, 260 are refused
    // in the last row.
    QTest::newRow("longest name") << u"\\"_s + QString(259, u'n') << true << QString(259, u'n');

    QTest::newRow("parent") << u"\\..\\etc\\passwd"_s << false << QString();
    QTest::newRow("parent after a folder") << u"\\DUVIRA\\..\\..\\x"_s << false << QString();
    QTest::newRow("parent at the end") << u"\\DUVIRA\\.."_s << false << QString();
    QTest::newRow("dot") << u"\\.\\x"_s << false << QString();
    QTest::newRow("absolute local path") << u"/etc/passwd"_s << false << QString();
    QTest::newRow("slash inside a name") << u"\\a/../../b"_s << false << QString();
    QTest::newRow("drive") << u"C:\\Windows"_s << false << QString();
    QTest::newRow("nul") << u"\\a"_s + QChar(0) + u"b"_s << false << QString();
    QTest::newRow("control character") << u"\\a\nb"_s << false << QString();
    QTest::newRow("wildcard") << u"\\DUVIRA\\*"_s << false << QString();
    // Half of a surrogate pair is not valid UTF-16, so it has no proper UTF-8 file name.
    QTest::newRow("lone surrogate") << u"\\a"_s + QChar(0xD800) << false << QString();
    QTest::newRow("name too long") << u"\\"_s + QString(260, u'n') << false << QString();
}

void tst_DevicePath::mapping()
{
    QFETCH(QString, path);
    QFETCH(bool, accepted);
    QFETCH(QString, relative);

    const std::optional<QString> mapped = localRelativePath(path);
    QCOMPARE(mapped.has_value(), accepted);
    if (accepted)
        QCOMPARE(*mapped, relative);
}

// Every path of up to six characters over the characters that could lead out of a
// folder: whatever is accepted stays below it.
void tst_DevicePath::everyShortPathStaysInside()
{
    // Six characters and lengths zero to six give 1 + 6 + 36 + ... + 46656 = 55987 paths.
    const QString alphabet = u"\\/.a:"_s + QChar(0);
    const QString root = u"/device/root"_s;
    qsizetype accepted = 0;
    QString path;
    // Each prefix is checked before it is extended. A failing QVERIFY2 returns from this call of
    // the lambda only, before anything was appended, so the shared path stays balanced.
    std::function<void(int)> visit = [&](int left) {
        if (const std::optional<QString> mapped = localRelativePath(path)) {
            ++accepted;
            // cleanPath resolves ".." first; otherwise "/device/root/../x" would pass the prefix
            // check. The slash in that check keeps out a sibling such as "/device/rootx".
            const QString local = QDir::cleanPath(root + u'/' + *mapped);
            QVERIFY2(local == root || local.startsWith(root + u'/'), qPrintable(path));
            QVERIFY2(!mapped->startsWith(u'/'), qPrintable(path));
            const QStringList names = mapped->split(u'/', Qt::SkipEmptyParts);
            QVERIFY2(!names.contains(u".."_s) && !names.contains(u"."_s), qPrintable(path));
            QVERIFY2(!mapped->contains(QChar(0)), qPrintable(path));
        }
        if (left == 0)
            return;
        for (QChar c : alphabet) {
            path.append(c);
            visit(left - 1);
            path.chop(1);
        }
    };
    visit(6);
    // Without this, a mapping that refused everything would pass.
    QVERIFY(accepted > 0);
}

QTEST_GUILESS_MAIN(tst_DevicePath)
#include "tst_DevicePath.moc"
