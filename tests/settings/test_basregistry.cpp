/*
 * Exercises the free functions of basRegistry that read, write, create and delete keys and values,
 * once on a memory store and once on a file store. The global data row picks the kind of store,
 * init() builds a fresh fixture of that kind before a test row and cleanup() drops it, so no row
 * sees what another stored. Each _data slot feeds the test of the same name. The tests act through
 * store() and turn to the fixture itself to plant raw data or to make the store read-only. Two
 * helpers treat the values Course1, Course2 and so on under one key as a list.
 */
#include "StoreFixture.h"

#include "settings/basRegistry.h"

#include <QTest>

#include <optional>

using namespace basRegistry;
using namespace Qt::Literals::StringLiterals;

// Lets Value pass through QVariant, which addColumn<Value> and QFETCH rely on. The macro
// specialises a template and has to stay at global scope.
Q_DECLARE_METATYPE(basRegistry::Value)

namespace {

const QByteArray kCourses = productSubkey(kCoursesSubkey);

// Reads prefix1, prefix2 and so on until a number gives no value, so entries behind a gap do not
// come back: with Course1 and Course3 stored, the result is Course1 alone.
QByteArrayList readList(Store &store, const QByteArray &keyPath, const QByteArray &prefix)
{
    QByteArrayList entries;
    if (!KeyExists(store, Root::LocalMachine, keyPath))
        return entries;
    for (int n = 1;; ++n) {
        const Value value = QueryValue(store, Root::LocalMachine, keyPath, prefix + QByteArray::number(n));
        // A missing value and a stored empty text both count as empty, so either one ends the
        // list.
        if (value.isEmpty())
            return entries;
        entries.append(value.text());
    }
}

// Removes the whole key before writing. Without that, putting 4 entries over 10 would leave
// Course5 to Course10 in place and readList would still return 10.
void replaceList(Store &store, const QByteArrayList &entries)
{
    // The answer is ignored because a first list has no key to delete, which is no failure here.
    // With no entries the loop below writes nothing and the key stays absent.
    DeleteKey(store, Root::LocalMachine, kProductKey, kCoursesSubkey);
    for (qsizetype i = 0; i < entries.size(); ++i)
        SetValue(store, Root::LocalMachine, kCourses, "Course" + QByteArray::number(i + 1), entries[i]);
}

} // namespace

// Every test runs against both stores, so the two agree.
class BasRegistryTest : public QObject {
    Q_OBJECT

    std::optional<StoreFixture> fixture_;
    // Valid only between init() and cleanup(); outside them the optional holds no fixture.
    Store &store() { return fixture_->store(); }

private slots:
    // Global rows make QTest run each test function, with all of its own rows, once per kind of
    // store.
    void initTestCase_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("memory") << int(StoreFixture::Memory);
        QTest::newRow("file") << int(StoreFixture::File);
    }

    void init()
    {
        QFETCH_GLOBAL(int, kind);
        fixture_.emplace(StoreFixture::Kind(kind));
    }

    // QTest calls this after a failed row too, so a failure leaves no store behind for the next
    // one.
    void cleanup() { fixture_.reset(); }

    // asNumber picks whether number or text gets written; the other column is filler.
    void valueReadBack_data()
    {
        QTest::addColumn<bool>("asNumber");
        QTest::addColumn<qint32>("number");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Value>("expected");

        QTest::newRow("text") << false << 0 << "Nederland"_ba << Value::fromText("Nederland"_ba);
        QTest::newRow("blanks at both ends removed") << false << 0 << "  Hello  "_ba << Value::fromText("Hello"_ba);
        QTest::newRow("digits and comma stay text") << false << 0 << "12,34"_ba << Value::fromText("12,34"_ba);
        QTest::newRow("digit stays text") << false << 0 << "3"_ba << Value::fromText("3"_ba);
        // The _ba literal keeps the bytes behind the zero, so the store is handed 7 bytes and has
        // to give back 3.
        QTest::newRow("zero byte ends the text") << false << 0 << "abc\0def"_ba << Value::fromText("abc"_ba);
        QTest::newRow("quote and backslash") << false << 0 << "a\"b\\c"_ba << Value::fromText("a\"b\\c"_ba);
        QTest::newRow("line breaks kept") << false << 0 << "a\r\nb"_ba << Value::fromText("a\r\nb"_ba);
        // The bytes above 0x7f are not valid UTF-8 here, so a store that recoded its text would
        // change them.
        QTest::newRow("Windows-1252 bytes as they are")
            << false << 0 << "Z\xfcrich \x80 \xe9t\xe9"_ba << Value::fromText("Z\xfcrich \x80 \xe9t\xe9"_ba);
        // Trimming leaves nothing, and the result equals a default Value, just as for a value that
        // was never stored.
        QTest::newRow("only blanks: empty text") << false << 0 << "   "_ba << Value();
        QTest::newRow("number 3") << true << 3 << QByteArray() << Value::fromNumber(3);
        // Zero is a stored number and must not read as empty.
        QTest::newRow("number 0") << true << 0 << QByteArray() << Value::fromNumber(0);
        QTest::newRow("negative number") << true << -2 << QByteArray() << Value::fromNumber(-2);
        QTest::newRow("largest number") << true << 2147483647 << QByteArray() << Value::fromNumber(2147483647);
    }

    void valueReadBack()
    {
        QFETCH(bool, asNumber);
        QFETCH(qint32, number);
        QFETCH(QByteArray, text);
        QFETCH(Value, expected);

        if (asNumber)
            SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, number);
        else
            SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, text);

        const Value read = QueryValue(store(), Root::LocalMachine, kProductKey, "Language"_ba);
        QCOMPARE(read, expected);
        QCOMPARE(read.isNumber(), asNumber);
        // A number is never empty, not even 0; a text is empty when trimming or a leading zero
        // byte leaves nothing.
        QCOMPARE(read.isEmpty(), !asNumber && expected.text().isEmpty());
        // Holds for the row of blanks too: the write makes the key even when the value reads back
        // empty.
        QVERIFY(KeyExists(store(), Root::LocalMachine, kProductKey));
    }

    // A write replaces type and data together, from number to text and back to number.
    void laterWriteReplacesValue()
    {
        SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, 5);
        SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, "Suomi"_ba);
        QCOMPARE(QueryValue(store(), Root::LocalMachine, kProductKey, "Language"_ba), Value::fromText("Suomi"_ba));
        // Another letter case names the same value, so this must overwrite "Suomi" instead of
        // adding a second value.
        SetValue(store(), Root::LocalMachine, kProductKey, "LANGUAGE"_ba, 8);
        QCOMPARE(QueryValue(store(), Root::LocalMachine, kProductKey, "language"_ba), Value::fromNumber(8));
    }

    // keyExists tells a missing value in a present key from a missing key; the value reads as
    // empty in both cases.
    void nothingStored_data()
    {
        QTest::addColumn<int>("root");
        QTest::addColumn<QByteArray>("keyPath");
        QTest::addColumn<QByteArray>("valueName");
        QTest::addColumn<bool>("keyExists");

        QTest::newRow("missing value") << int(Root::LocalMachine) << kProductKey << "FirstRun"_ba << true;
        QTest::newRow("missing key") << int(Root::LocalMachine) << productSubkey("Countries") << "List1"_ba << false;
        QTest::newRow("missing parent") << int(Root::LocalMachine) << "Software\\Nobody\\Here"_ba
                                        << "List1"_ba << false;
        QTest::newRow("other root") << int(Root::CurrentUser) << kProductKey << "Language"_ba << false;
        // Names have to match in full: "Lang" must not find "Language".
        QTest::newRow("value name is a prefix") << int(Root::LocalMachine) << kProductKey << "Lang"_ba << true;
    }

    void nothingStored()
    {
        QFETCH(int, root);
        QFETCH(QByteArray, keyPath);
        QFETCH(QByteArray, valueName);
        QFETCH(bool, keyExists);

        // Proves that the store starts blank, so the single write below is what makes the product
        // key exist.
        QVERIFY(QueryValue(store(), Root::LocalMachine, kProductKey, "Language"_ba).isEmpty());
        QVERIFY(!KeyExists(store(), Root::LocalMachine, kProductKey));
        SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, 2);

        QCOMPARE(KeyExists(store(), Root(root), keyPath), keyExists);
        const Value read = QueryValue(store(), Root(root), keyPath, valueName);
        QVERIFY(read.isEmpty());
        QVERIFY(!read.isNumber());
    }

    void letterCaseIgnored_data()
    {
        QTest::addColumn<QByteArray>("keyPath");
        QTest::addColumn<QByteArray>("valueName");

        QTest::newRow("same case") << kProductKey << "Language"_ba;
        QTest::newRow("upper case") << "SOFTWARE\\MIROVEX LTD\\CORVANE RIDE"_ba
                                    << "LANGUAGE"_ba;
        QTest::newRow("lower case") << "software\\mirovex ltd\\corvane ride"_ba
                                    << "language"_ba;
        // The leading, doubled and trailing backslashes yield empty path parts, which are skipped,
        // so this names the product key as well.
        QTest::newRow("blank parts of the path") << "\\Software\\\\Mirovex Ltd\\Corvane Ride\\"_ba
                                                 << "Language"_ba;
    }

    void letterCaseIgnored()
    {
        QFETCH(QByteArray, keyPath);
        QFETCH(QByteArray, valueName);

        SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, 7);
        QVERIFY(KeyExists(store(), Root::LocalMachine, keyPath));
        QCOMPARE(QueryValue(store(), Root::LocalMachine, keyPath, valueName), Value::fromNumber(7));
    }

    // Creating a key also creates its parents, under the given root alone.
    void createKeyMakesThePath()
    {
        const QByteArray countries = productSubkey(kCountriesSubkey);
        CreateKey(store(), Root::LocalMachine, countries);
        QVERIFY(KeyExists(store(), Root::LocalMachine, countries));
        QVERIFY(KeyExists(store(), Root::LocalMachine, kProductKey));
        QVERIFY(KeyExists(store(), Root::LocalMachine, "Software\\Mirovex Ltd"_ba));
        QVERIFY(!KeyExists(store(), Root::CurrentUser, countries));

        SetValue(store(), Root::LocalMachine, countries, "List1"_ba, "1,Belgium"_ba);
        // Creating a key that exists must leave its values alone.
        CreateKey(store(), Root::LocalMachine, countries);
        QCOMPARE(QueryValue(store(), Root::LocalMachine, countries, "List1"_ba), Value::fromText("1,Belgium"_ba));
    }

    // keyThere says whether parent and subkey joined name an existing key after the refused
    // delete.
    void deleteKeyAnswersNo_data()
    {
        QTest::addColumn<QByteArray>("parent");
        QTest::addColumn<QByteArray>("subkey");
        QTest::addColumn<bool>("keyThere");

        QTest::newRow("missing subkey") << kProductKey << "Countries"_ba << false;
        QTest::newRow("missing parent") << productSubkey("Nothing") << "Courses"_ba << false;
        QTest::newRow("missing parent and root part") << "Hardware\\Nothing"_ba
                                                      << "Courses"_ba << false;
        // This key still has Courses below it, so the delete must be refused and not take the
        // subtree along.
        QTest::newRow("key with subkeys") << "Software\\Mirovex Ltd"_ba
                                          << "Corvane Ride"_ba << true;
        // Courses has no subkeys, so the empty name is the sole ground for refusing. The joined
        // path then ends in a backslash, whose empty part is skipped, and the key is found.
        QTest::newRow("empty subkey name") << kCourses << QByteArray() << true;
    }

    void deleteKeyAnswersNo()
    {
        QFETCH(QByteArray, parent);
        QFETCH(QByteArray, subkey);
        QFETCH(bool, keyThere);

        SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, 1);
        SetValue(store(), Root::LocalMachine, kCourses, "Course1"_ba, "12,Old Course"_ba);

        QVERIFY(!DeleteKey(store(), Root::LocalMachine, parent, subkey));
        // A refused delete must leave both the parent's value and the subkey's value as they were.
        QCOMPARE(QueryValue(store(), Root::LocalMachine, kProductKey, "Language"_ba), Value::fromNumber(1));
        QCOMPARE(QueryValue(store(), Root::LocalMachine, kCourses, "Course1"_ba), Value::fromText("12,Old Course"_ba));
        QCOMPARE(KeyExists(store(), Root::LocalMachine, parent + '\\' + subkey), keyThere);
    }

    void deleteKeyRemovesValues()
    {
        SetValue(store(), Root::LocalMachine, kCourses, "Course1"_ba, "12,Old Course"_ba);
        QVERIFY(DeleteKey(store(), Root::LocalMachine, "SOFTWARE\\mirovex ltd\\Corvane Ride"_ba, "courses"_ba));
        QVERIFY(!KeyExists(store(), Root::LocalMachine, kCourses));
        QVERIFY(QueryValue(store(), Root::LocalMachine, kCourses, "Course1"_ba).isEmpty());
        QVERIFY(KeyExists(store(), Root::LocalMachine, kProductKey));
        // The key is gone by now, so a second delete answers false.
        QVERIFY(!DeleteKey(store(), Root::LocalMachine, kProductKey, kCoursesSubkey));
    }

    void listReplaced_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");

        QTest::newRow("10 by 4") << 10 << 4;
        QTest::newRow("4 by 10") << 4 << 10;
        QTest::newRow("10 by none") << 10 << 0;
        QTest::newRow("first list") << 0 << 3;
    }

    void listReplaced()
    {
        QFETCH(int, before);
        QFETCH(int, after);

        // Old entries count from 101 and new ones from 201, so a leftover can't pass for a new
        // entry.
        QByteArrayList first;
        for (int i = 1; i <= before; ++i)
            first.append(QByteArray::number(100 + i) + ",Old " + QByteArray::number(i));
        QByteArrayList second;
        for (int i = 1; i <= after; ++i)
            second.append(QByteArray::number(200 + i) + ",New " + QByteArray::number(i));

        replaceList(store(), first);
        QCOMPARE(readList(store(), kCourses, "Course"_ba), first);
        replaceList(store(), second);
        QCOMPARE(readList(store(), kCourses, "Course"_ba), second);
        // After an empty list the key itself is gone, since replaceList deletes it and then writes
        // nothing.
        QCOMPARE(KeyExists(store(), Root::LocalMachine, kCourses), after > 0);
        // readList stops at the first gap and would miss leftovers behind it, so the numbers past
        // the new list are asked one by one: for 10 by 4 these are Course5 to Course11.
        for (int i = after + 1; i <= qMax(before, after) + 1; ++i)
            QVERIFY(QueryValue(store(), Root::LocalMachine, kCourses, "Course" + QByteArray::number(i)).isEmpty());
    }

    void listEndsAtGap()
    {
        replaceList(store(), {"1,A"_ba, "2,B"_ba, "3,C"_ba});
        // Empty text at number 2 makes the gap; "3,C" stays stored but is out of readList's reach.
        SetValue(store(), Root::LocalMachine, kCourses, "Course2"_ba, ""_ba);
        QCOMPARE(readList(store(), kCourses, "Course"_ba), QByteArrayList{"1,A"_ba});
    }

    // Types other than string and dword read as empty. A string ends at its first zero byte, or at
    // the end of its data if it has none.
    void otherTypesReadEmpty_data()
    {
        QTest::addColumn<quint32>("type");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<Value>("expected");

        QTest::newRow("expandable string") << RegType::ExpandString << "%TEMP%\0"_ba << Value();
        QTest::newRow("binary") << RegType::Binary << "\x01\xff"_ba << Value();
        QTest::newRow("multiple strings") << RegType::MultiString << "a\0b\0\0"_ba << Value();
        QTest::newRow("no type") << RegType::None << QByteArray() << Value();
        QTest::newRow("string with zero inside") << RegType::String << "Golf\0Club\0"_ba << Value::fromText("Golf"_ba);
        QTest::newRow("string without zero byte") << RegType::String << "Golf"_ba << Value::fromText("Golf"_ba);
    }

    void otherTypesReadEmpty()
    {
        QFETCH(quint32, type);
        QFETCH(QByteArray, data);
        QFETCH(Value, expected);

        // Raw data goes in through the fixture because SetValue is used here with numbers and text
        // and takes no type.
        fixture_->putRaw(Root::LocalMachine, kProductKey, {"FirstRun"_ba, type, data});
        QCOMPARE(QueryValue(store(), Root::LocalMachine, kProductKey, "FirstRun"_ba), expected);
        QVERIFY(!QueryValue(store(), Root::LocalMachine, kProductKey, "FirstRun"_ba).isNumber());
    }

    // Writes and creates on a read-only store change nothing and report nothing; a delete answers
    // false.
    void readOnlyStoreTakesNoChange()
    {
        replaceList(store(), {"1,A"_ba, "2,B"_ba});
        SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, 4);
        fixture_->makeReadOnly();

        SetValue(store(), Root::LocalMachine, kProductKey, "Language"_ba, 6);
        CreateKey(store(), Root::LocalMachine, productSubkey(kCountriesSubkey));
        QVERIFY(!DeleteKey(store(), Root::LocalMachine, kProductKey, kCoursesSubkey));
        // Both halves of the replacement must fail: a delete that went through would lose the
        // list, a write that went through would turn Course1 into "9,Z".
        replaceList(store(), {"9,Z"_ba});

        QCOMPARE(QueryValue(store(), Root::LocalMachine, kProductKey, "Language"_ba), Value::fromNumber(4));
        QVERIFY(!KeyExists(store(), Root::LocalMachine, productSubkey(kCountriesSubkey)));
        // The outer parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(readList(store(), kCourses, "Course"_ba), (QByteArrayList{"1,A"_ba, "2,B"_ba}));
    }
};

// Runs the tests under QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(BasRegistryTest)
#include "test_basregistry.moc"
