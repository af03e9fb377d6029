/*
 * Checks how RegFile turns REGEDIT4 text into keys and values and back again. Some tests parse
 * fixed text and look at the types and raw bytes, others build keys with createKey and compare
 * serialize() byte for byte, and the round trips chain both directions. Further tests cover text
 * that parse must refuse, the tie between keys and their parents, and the cost of reading a very
 * deep key.
 */
#include "settings/RegFile.h"

#include <QTest>

#include <ctime>
#include <limits>

using namespace basRegistry;
using namespace Qt::Literals::StringLiterals;

namespace {

// CPU time used by the calling thread, so time spent waiting for the processor is left out. The
// starting point means nothing; use differences between two calls on the same thread.
qint64 threadCpuNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // The seconds are widened before the multiplication, since the product would not fit in 32
    // bits.
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Gives nullptr for a missing key as well as for a missing value. Keep file alive and unchanged
// while the result is in use.
const RegValue *valueAt(const RegFile &file, Root root, const QByteArray &keyPath, const QByteArray &name)
{
    const RegKey *key = file.findKey(root, keyPath);
    return key ? key->findValue(name) : nullptr;
}

// Ends every line with CR LF, the last one included, so an empty last entry becomes a blank line
// at the end of the text.
QByteArray lines(const QByteArrayList &list)
{
    return list.join("\r\n") + "\r\n";
}

} // namespace

// Each test builds its own RegFile objects, so the tests share no state and may run in any order.
class RegFileTest : public QObject {
    Q_OBJECT

private slots:
    // A file as regedit exports it and as a person edits it.
    void readsRegeditText()
    {
        // The C++ literals double each backslash of the file. "Path" thus has proper escapes in
        // the file, while "Loose" has a single backslash before the G, which must be kept as it
        // stands. The bytes of "Expand" run over three lines with a comment in between: 4, 2 and 8
        // bytes make 14.
        const QByteArray text = lines({
            "REGEDIT4"_ba,
            ""_ba,
            "; exported by hand"_ba,
            "[HKEY_LOCAL_MACHINE\\Software\\Mirovex Ltd\\Corvane Ride]"_ba,
            "\"Language\"=dword:0000002a"_ba,
            "@=\"default\""_ba,
            "  \"Path\" = \"C:\\\\Golf \\\"Club\\\"\"   ; comment after a value"_ba,
            "\"Loose\"=\"C:\\Golf\""_ba,
            "\"Expand\"=hex(2):25,00,54,00,\\"_ba,
            "  ; a comment between continuation lines"_ba,
            "  45,00,\\"_ba,
            "  4d,00,50,00,25,00,00,00"_ba,
            "\"Bin\"=hex:01,FF,7f"_ba,
            "\"Multi\"=hex(7):61,00,62,00,00"_ba,
            "\"Qword\"=hex(b):01,00,00,00,00,00,00,00"_ba,
            "\"Empty\"=hex:"_ba,
            "\"Upper\"=DWORD:FFFFFFFF"_ba,
            "\"Short\"=dword:7"_ba,
            ""_ba,
            "[hkey_current_user\\Other]"_ba,
            "\"Text\"=\"Z\xfcrich\""_ba,
        });
        const std::optional<RegFile> file = RegFile::parse(text);
        QVERIFY(file);
        const QByteArray product = kProductKey;

        // Data is expected as raw bytes. Strings carry their closing zero, and a dword is stored
        // low byte first, so 0000002a becomes 2a 00 00 00 and the short form 7 is filled up to 07
        // 00 00 00. The @ line has an empty name, plain hex means binary, and a type without a
        // name here, such as b, keeps its number.
        const struct {
            QByteArray name;
            quint32 type;
            QByteArray data;
        } expected[] = {
            {"Language"_ba, RegType::Dword, "\x2a\0\0\0"_ba},
            {QByteArray(), RegType::String, "default\0"_ba},
            {"Path"_ba, RegType::String, "C:\\Golf \"Club\"\0"_ba},
            {"Loose"_ba, RegType::String, "C:\\Golf\0"_ba},
            {"Expand"_ba, RegType::ExpandString, "%\0T\0E\0M\0P\0%\0\0\0"_ba},
            {"Bin"_ba, RegType::Binary, "\x01\xff\x7f"_ba},
            {"Multi"_ba, RegType::MultiString, "a\0b\0\0"_ba},
            {"Qword"_ba, 0xb, "\x01\0\0\0\0\0\0\0"_ba},
            {"Empty"_ba, RegType::Binary, QByteArray()},
            {"Upper"_ba, RegType::Dword, "\xff\xff\xff\xff"_ba},
            {"Short"_ba, RegType::Dword, "\x07\0\0\0"_ba},
        };
        const RegKey *key = file->findKey(Root::LocalMachine, product);
        QVERIFY(key);
        // Together with the lookups below, the count shows that no line produced an extra value.
        QCOMPARE(key->values.size(), qsizetype(std::size(expected)));
        for (const auto &e : expected) {
            const RegValue *value = key->findValue(e.name);
            QVERIFY2(value, e.name.constData());
            QCOMPARE(value->type, e.type);
            QCOMPARE(value->data, e.data);
        }
        // No section of the text names these two parents; parse has to create them.
        QVERIFY(file->findKey(Root::LocalMachine, "Software"_ba));
        QVERIFY(file->findKey(Root::LocalMachine, "Software\\Mirovex Ltd"_ba));
        // The section spells its root in lower case and the lookup uses other letter case than the
        // file, and both must match.
        const RegValue *text2 = valueAt(*file, Root::CurrentUser, "other"_ba, "text"_ba);
        QVERIFY(text2);
        QCOMPARE(text2->data, "Z\xfcrich\0"_ba);
    }

    void lineEndsAndRepeats()
    {
        // LF alone, a repeated section and a repeated name in other letter case.
        const QByteArray text = "REGEDIT4\n[HKEY_USERS\\A]\n\"Name\"=\"one\"\n\"Other\"=\"x\"\n"
                                "[HKEY_USERS\\a]\n\"NAME\"=\"two\"\n"_ba;
        const std::optional<RegFile> file = RegFile::parse(text);
        QVERIFY(file);
        const RegKey *key = file->findKey(Root::Users, "A"_ba);
        QVERIFY(key);
        // The spelling met first stays, for the key as for the value name below.
        QCOMPARE(key->path, "A"_ba);
        QCOMPARE(key->values.size(), 2);
        // The later "NAME" replaces the data in place: the value keeps its first spelling and its
        // position ahead of "Other".
        QCOMPARE(key->values[0], (RegValue{"Name"_ba, RegType::String, "two\0"_ba}));
        QCOMPARE(key->values[1].name, "Other"_ba);
    }

    // From the row with a value before any key on, the header is right, and the later rows open a
    // valid section before the faulty line, so each one fails for the reason in its name.
    void rejectsWhatIsNotAStoreFile_data()
    {
        QTest::addColumn<QByteArray>("text");

        QTest::newRow("empty") << QByteArray();
        // The length is given because the bytes contain zeros, at which a plain C string would
        // end. The literal is split because the E after \x7f would be read as another hex digit.
        QTest::newRow("binary") << QByteArray("\x7f"
                                              "ELF\x02\x01\x01\0\0\0\0\xff\xfe",
                                              13);
        QTest::newRow("no header") << "[HKEY_LOCAL_MACHINE\\Software]\r\n"_ba;
        QTest::newRow("other header") << "Windows Registry Editor Version 5.00\r\n"_ba;
        QTest::newRow("value before any key") << "REGEDIT4\r\n\"Name\"=\"x\"\r\n"_ba;
        QTest::newRow("unknown root") << "REGEDIT4\r\n[HKEY_NOWHERE\\A]\r\n"_ba;
        // A known root name must be followed by a backslash or the closing bracket, so a mere
        // prefix match is not enough.
        QTest::newRow("root name run on") << "REGEDIT4\r\n[HKEY_USERSX]\r\n"_ba;
        QTest::newRow("section not closed") << "REGEDIT4\r\n[HKEY_USERS\\A\r\n"_ba;
        // Regedit uses a minus sign to delete keys and values. A store file has no use for that,
        // and parse refuses the file instead of skipping the line.
        QTest::newRow("deleting section") << "REGEDIT4\r\n[-HKEY_USERS\\A]\r\n"_ba;
        QTest::newRow("quote not closed") << "REGEDIT4\r\n[HKEY_USERS\\A]\r\n\"Name\"=\"x\r\n"_ba;
        QTest::newRow("name not closed") << "REGEDIT4\r\n[HKEY_USERS\\A]\r\n\"Name=\"x\"\r\n"_ba;
        QTest::newRow("no equals sign") << "REGEDIT4\r\n[HKEY_USERS\\A]\r\n\"Name\" \"x\"\r\n"_ba;
        QTest::newRow("deleting value") << "REGEDIT4\r\n[HKEY_USERS\\A]\r\n\"Name\"=-\r\n"_ba;
        QTest::newRow("text after a string") << "REGEDIT4\r\n[HKEY_USERS\\A]\r\n\"Name\"=\"x\" y\r\n"_ba;
        // The limit is on digits and not on the value: this is only 1, yet nine digits are
        // refused.
        QTest::newRow("dword of 9 digits") << "REGEDIT4\r\n[HKEY_USERS\\A]\r\n\"N\"=dword:000000001\r\n"_ba;
        QTest::newRow("dword without digits") << "REGEDIT4\r\n[HKEY_USERS\\A]\r\n\"N\"=dword:\r\n"_ba;
        QTest::newRow("dword not hex") << "REGEDIT4\r\n[HKEY_USERS\\A]\r\n\"N\"=dword:0000002g\r\n"_ba;
        QTest::newRow("hex byte of 3 digits") << "REGEDIT4\r\n[HKEY_USERS\\A]\r\n\"N\"=hex:001\r\n"_ba;
        QTest::newRow("hex bytes without comma") << "REGEDIT4\r\n[HKEY_USERS\\A]\r\n\"N\"=hex:00 01\r\n"_ba;
        QTest::newRow("hex type not closed") << "REGEDIT4\r\n[HKEY_USERS\\A]\r\n\"N\"=hex(2:00\r\n"_ba;
        QTest::newRow("hex without colon") << "REGEDIT4\r\n[HKEY_USERS\\A]\r\n\"N\"=hex 00\r\n"_ba;
        // The closing backslash promises another line, so the end of the text here means a cut
        // file.
        QTest::newRow("truncated continuation") << "REGEDIT4\r\n[HKEY_USERS\\A]\r\n\"N\"=hex:00,01,\\\r\n"_ba;
        // A comment may stand between continuation lines but can't serve as the missing line.
        QTest::newRow("truncated after a comment")
            << "REGEDIT4\r\n[HKEY_USERS\\A]\r\n\"N\"=hex:00,01,\\\r\n; cut here\r\n"_ba;
        QTest::newRow("unknown value form") << "REGEDIT4\r\n[HKEY_USERS\\A]\r\n\"N\"=str(2):\"x\"\r\n"_ba;
        QTest::newRow("stray line") << "REGEDIT4\r\n[HKEY_USERS\\A]\r\nName=x\r\n"_ba;
    }

    void rejectsWhatIsNotAStoreFile()
    {
        QFETCH(QByteArray, text);
        // One bad line fails the whole text; there is no partial result.
        QVERIFY(!RegFile::parse(text));
    }

    // What the store writes: regedit's layout, parents as sections of their own.
    void writesRegeditText()
    {
        RegFile file;
        // Its values are all appended before the next createKey, so the test does not depend on
        // the reference outliving a change to the file.
        RegKey &product = file.createKey(Root::LocalMachine, kProductKey);
        product.values.append({"Language"_ba, RegType::Dword, "\x2a\0\0\0"_ba});
        product.values.append({"Path"_ba, RegType::String, "C:\\Golf \"Club\"\0"_ba});
        product.values.append({QByteArray(), RegType::String, "\0"_ba});
        // The quoted form fits a string that has one zero, at its end, and no line break. This
        // value and the next two break that rule and are written as hex(1), which keeps their
        // bytes exact.
        product.values.append({"Zero"_ba, RegType::String, "a\0b\0"_ba});
        product.values.append({"Break"_ba, RegType::String, "a\r\n\0"_ba});
        product.values.append({"Unended"_ba, RegType::String, "ab"_ba});
        product.values.append({"Expand"_ba, RegType::ExpandString, "%\0"_ba});
        product.values.append({"Bin"_ba, RegType::Binary, "\x01\xff"_ba});
        // The dword form stands for four bytes, so two bytes have to be written as hex(4).
        product.values.append({"Odd dword"_ba, RegType::Dword, "\x01\x02"_ba});
        file.createKey(Root::CurrentUser, "Z"_ba);
        file.createKey(Root::LocalMachine, "Software\\Mirovex Ltd\\Corvane Ride\\Courses"_ba)
            .values.append({"Course1"_ba, RegType::String, "12,Old Course\0"_ba});
        // Must come after the Courses subkey of "Corvane Ride". Comparing whole paths byte by byte
        // would put it first, because a blank sorts below a backslash.
        file.createKey(Root::LocalMachine, "Software\\Mirovex Ltd\\Corvane Ride A"_ba);

        // Roots follow a fixed order and not the order of creation: Z was made later, yet its root
        // comes first.
        QCOMPARE(file.serialize(),
                 lines({
                     "REGEDIT4"_ba,
                     ""_ba,
                     "[HKEY_CURRENT_USER\\Z]"_ba,
                     ""_ba,
                     "[HKEY_LOCAL_MACHINE\\Software]"_ba,
                     ""_ba,
                     "[HKEY_LOCAL_MACHINE\\Software\\Mirovex Ltd]"_ba,
                     ""_ba,
                     "[HKEY_LOCAL_MACHINE\\Software\\Mirovex Ltd\\Corvane Ride]"_ba,
                     "\"Language\"=dword:0000002a"_ba,
                     "\"Path\"=\"C:\\\\Golf \\\"Club\\\"\""_ba,
                     "@=\"\""_ba,
                     "\"Zero\"=hex(1):61,00,62,00"_ba,
                     "\"Break\"=hex(1):61,0d,0a,00"_ba,
                     "\"Unended\"=hex(1):61,62"_ba,
                     "\"Expand\"=hex(2):25,00"_ba,
                     "\"Bin\"=hex:01,ff"_ba,
                     "\"Odd dword\"=hex(4):01,02"_ba,
                     ""_ba,
                     "[HKEY_LOCAL_MACHINE\\Software\\Mirovex Ltd\\Corvane Ride\\Courses]"_ba,
                     "\"Course1\"=\"12,Old Course\""_ba,
                     ""_ba,
                     "[HKEY_LOCAL_MACHINE\\Software\\Mirovex Ltd\\Corvane Ride A]"_ba,
                     ""_ba,
                 }));
    }

    // Keys created in any order are written as a tree: the root's own key first, each
    // key followed by all of its subkeys, siblings by name without regard to case.
    void writesKeysInTreeOrderWhateverTheCreationOrder()
    {
        RegFile file;
        // Creates "b" in lower case, and that spelling stays when "B\a\x" is added below it later.
        file.createKey(Root::Users, "b\\Z"_ba);
        file.createKey(Root::Users, "ab"_ba);
        file.createKey(Root::Users, "A\\c"_ba);
        file.createKey(Root::Users, "B\\a\\x"_ba);
        // Sorts behind "A\c" although "!" is a lower byte than the backslash, because a key's
        // subkeys come before its next sibling.
        file.createKey(Root::Users, "a!"_ba);
        // The empty path means the root's own key, which therefore gets a section;
        // HKEY_CLASSES_ROOT, where just "z" was created, gets none.
        file.createKey(Root::Users, {}).values.append({"Top"_ba, RegType::String, "1\0"_ba});
        file.createKey(Root::ClassesRoot, "z"_ba);

        QCOMPARE(file.serialize(),
                 lines({
                     "REGEDIT4"_ba,
                     ""_ba,
                     "[HKEY_CLASSES_ROOT\\z]"_ba,
                     ""_ba,
                     "[HKEY_USERS]"_ba,
                     "\"Top\"=\"1\""_ba,
                     ""_ba,
                     "[HKEY_USERS\\A]"_ba,
                     ""_ba,
                     "[HKEY_USERS\\A\\c]"_ba,
                     ""_ba,
                     "[HKEY_USERS\\a!]"_ba,
                     ""_ba,
                     "[HKEY_USERS\\ab]"_ba,
                     ""_ba,
                     "[HKEY_USERS\\b]"_ba,
                     ""_ba,
                     "[HKEY_USERS\\b\\a]"_ba,
                     ""_ba,
                     "[HKEY_USERS\\b\\a\\x]"_ba,
                     ""_ba,
                     "[HKEY_USERS\\b\\Z]"_ba,
                     ""_ba,
                 }));
    }

    void longHexWrapsAndReadsBack()
    {
        RegFile file;
        QByteArray data;
        // Written as two digits and a comma each, 256 bytes take 767 characters, so the value
        // can't fit on one line.
        for (int i = 0; i < 256; ++i)
            data += char(i);
        file.createKey(Root::LocalMachine, "Software\\Blob"_ba).values.append({"Blob"_ba, RegType::Binary, data});
        const QByteArray text = file.serialize();

        const QList<QByteArray> textLines = text.split('\n');
        QVERIFY(textLines.size() > 10);
        // Splitting at LF leaves the CR on each line, so 81 allows for 80 visible characters.
        for (const QByteArray &line : textLines)
            QVERIFY2(line.size() <= 81, line.constData());
        const std::optional<RegFile> back = RegFile::parse(text);
        QVERIFY(back);
        const RegValue *value = valueAt(*back, Root::LocalMachine, "Software\\Blob"_ba, "Blob"_ba);
        QVERIFY(value);
        QCOMPARE(value->data, data);
    }

    // Names and data that need care keep every byte through a write and a read.
    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("keyPath");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<quint32>("type");
        QTest::addColumn<QByteArray>("data");

        // Zero is left out because it ends a string; the row that needs one appends it.
        QByteArray everyByte;
        for (int i = 1; i < 256; ++i)
            everyByte += char(i);
        // The string ends in a backslash, which must not be taken as escaping the closing quote.
        QTest::newRow("quotes and backslashes") << "A\\B"_ba
                                                << "\"\\\\\""_ba << RegType::String << "\\\"\\\0"_ba;
        QTest::newRow("every byte in a string") << "A"_ba
                                                << "N"_ba << RegType::String << everyByte + '\0';
        // Starts at byte 21, which leaves out the control bytes 1 to 20 and with them CR and LF.
        QTest::newRow("every byte in a name") << "A"_ba << everyByte.mid(20) << RegType::Binary << "\x01"_ba;
        // A closing bracket inside the name must not end the section line early. The dword is
        // 0x80000000, which has the top bit set.
        QTest::newRow("bracket in a key name") << "A]\\[B]"_ba
                                               << "N"_ba << RegType::Dword << "\0\0\0\x80"_ba;
        QTest::newRow("blanks around key names") << " A \\ B"_ba
                                                 << " N "_ba << RegType::String << " x \0"_ba;
        QTest::newRow("high type number") << "A"_ba
                                          << "N"_ba << quint32(0xffffffff) << "\xde\xad"_ba;
        QTest::newRow("semicolon and at sign") << ";A"_ba
                                               << "@"_ba << RegType::String << ";\0"_ba;
        // A string without any bytes differs from one that holds just its closing zero, and must
        // not gain that zero on the way.
        QTest::newRow("empty data") << "A"_ba
                                    << "N"_ba << RegType::String << QByteArray();
    }

    void roundTrip()
    {
        QFETCH(QByteArray, keyPath);
        QFETCH(QByteArray, name);
        QFETCH(quint32, type);
        QFETCH(QByteArray, data);

        RegFile file;
        file.createKey(Root::ClassesRoot, keyPath).values.append({name, type, data});
        const std::optional<RegFile> back = RegFile::parse(file.serialize());
        QVERIFY(back);
        const RegKey *key = back->findKey(Root::ClassesRoot, keyPath);
        QVERIFY(key);
        // Compares the exact spelling, which findKey alone would not show as it ignores letter
        // case.
        QCOMPARE(key->path, keyPath);
        QCOMPARE(key->values.size(), 1);
        QCOMPARE(key->values[0], (RegValue{name, type, data}));
        // Writing what was read must give the same text, so repeated saves do not drift.
        QCOMPARE(back->serialize(), file.serialize());
    }

    void keysFollowTheirParents()
    {
        RegFile file;
        file.createKey(Root::LocalMachine, "SOFTWARE\\Mirovex"_ba);
        RegKey &child = file.createKey(Root::LocalMachine, "software\\mirovex\\Child"_ba);
        // The existing parents keep their spelling and only the new last part takes the caller's.
        QCOMPARE(child.path, "SOFTWARE\\Mirovex\\Child"_ba);
        QVERIFY(file.hasSubkeys(Root::LocalMachine, "software"_ba));
        // Refused while Child exists; once Child is removed below, the same call succeeds.
        QVERIFY(!file.removeKey(Root::LocalMachine, "Software\\Mirovex"_ba));
        QVERIFY(file.removeKey(Root::LocalMachine, "Software\\Mirovex\\child"_ba));
        QVERIFY(!file.findKey(Root::LocalMachine, "Software\\Mirovex\\Child"_ba));
        QVERIFY(file.removeKey(Root::LocalMachine, "Software\\Mirovex"_ba));
        QVERIFY(!file.hasSubkeys(Root::LocalMachine, "Software"_ba));
        // The key is already gone, so there is nothing left to remove.
        QVERIFY(!file.removeKey(Root::LocalMachine, "Software\\Mirovex"_ba));
    }

    // A hand-edited file with one very deep key: the written form names every key on
    // the path in full, and reading it back must not cost a full walk of the path per
    // key (that took tens of seconds at a depth of 3000). The text grows with the
    // square of the depth, so a read that costs what its text costs takes about as
    // long per byte at four times the depth; a walk per key takes four times as long
    // per byte there. Compared in one run on the CPU time of this thread, so a slow
    // or busy machine cancels out.
    void deepKeyReadsBackInTimeOfItsText()
    {
        // The second step uses 1600 levels. At about 4 characters a level the written paths come
        // to some 320,000 bytes at 400 levels and 5,120,000 at 1600, sixteen times as much.
        constexpr int kDepth = 400;
        double nanosecondsPerByte[2] = {};
        for (int step = 0; step < 2; ++step) {
            const int depth = step == 0 ? kDepth : 4 * kDepth;
            QByteArray path;
            // Spelling alternates between "kEY" and "Key" from level to level, so the read also
            // has to match parts with mixed letter case.
            for (int level = 0; level < depth; ++level)
                path += (level > 0 ? "\\" : "") + (level % 2 ? "Key"_ba : "kEY"_ba);
            // A single section line is enough, since parse creates each parent; hence one key per
            // level in the count below.
            const std::optional<RegFile> file = RegFile::parse(lines({"REGEDIT4"_ba, "[HKEY_USERS\\"_ba + path + ']'}));
            QVERIFY(file);
            QCOMPARE(file->keys().size(), depth);
            QVERIFY(file->findKey(Root::Users, path.toLower()));

            const QByteArray written = file->serialize();
            qint64 fastest = std::numeric_limits<qint64>::max();
            // The fastest of three runs counts, which sheds disturbances such as a cold cache.
            for (int run = 0; run < 3; ++run) {
                const qint64 started = threadCpuNanoseconds();
                const std::optional<RegFile> back = RegFile::parse(written);
                // The clock is read before the checks, so their cost stays out of the measurement.
                fastest = qMin(fastest, threadCpuNanoseconds() - started);
                QVERIFY(back);
                QCOMPARE(back->keys().size(), depth);
                // The written form is compared in one run only, as the input is the same each
                // time.
                if (run == 0)
                    QCOMPARE(back->serialize(), written);
            }
            // At least one nanosecond is assumed, in case the clock did not advance, so the
            // division below never has a zero divisor.
            nanosecondsPerByte[step] = double(qMax(fastest, qint64(1))) / double(written.size());
        }
        const double growth = nanosecondsPerByte[1] / nanosecondsPerByte[0];
        // The limit lies between the two outcomes: a ratio near 1 if the cost follows the text,
        // near 4 if each key walks its whole path.
        QVERIFY2(growth < 2.0, QByteArray::number(growth, 'f', 2).constData());
    }
};

// The moc output is included below because the class with Q_OBJECT is defined in a source file and
// not in a header.
QTEST_GUILESS_MAIN(RegFileTest)
#include "test_regfile.moc"
