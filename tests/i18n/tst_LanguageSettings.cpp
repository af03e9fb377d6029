/*
 * Loads and saves the language code against a registry held in memory, and in the batch case
 * against a real store file. A test seeds the store, runs LoadLanguage or SaveLanguage, then
 * compares the session, the messages and what was written. Seeding goes through the same recorded
 * path as the code under test, so the log of writes is cleared between the two. LoadLanguage takes
 * the dialog as a callback: a test plays a user who chooses by calling SaveLanguage in it, and the
 * close box by leaving that out.
 */
#include "base/MessageBoxes.h"
#include "base/Session.h"
#include "i18n/LanguageSettings.h"
#include "i18n/LanguageTexts.h"
#include "i18n/TextTable.h"
#include "settings/RegFileStore.h"
#include "support/MemoryStore.h"
#include "support/RecordingSeams.h"

#include <QFile>
#include <QTemporaryDir>

#include <QTest>

#include <limits>

using namespace Qt::Literals::StringLiterals;
using basRegistry::Root;
using basRegistry::Value;

// Value is a column type in storedLanguage_data and saveLanguage_data, and QFETCH takes it back
// through Qt's meta-type system.
Q_DECLARE_METATYPE(basRegistry::Value)

namespace {

const QByteArray kKey = basRegistry::kProductKey;

// A memory store that also remembers every value written, in order.
class RecordingStore : public basRegistry::MemoryStore {
public:
    void setValue(Root root, const QByteArray &keyPath, const QByteArray &valueName, const Value &value) override
    {
        // A write to a read-only store stays out of the log, so the log holds the writes the store
        // was open to. The call still goes on to the base class, which decides what becomes of it.
        if (!readOnly)
            written.append({valueName, value});
        MemoryStore::setValue(root, keyPath, valueName, value);
    }

    // Root and key path are not kept, so two writes of the same name under different keys look
    // alike in the log.
    struct Write {
        QByteArray name;
        Value value;
    };
    QList<Write> written;
};

// The forms a value can have before the start. Text is written through basRegistry::SetValue,
// RawText by the store's own setRawString.
enum class Stored { Missing, Text, Number, RawText, OtherType };

// Puts one value under the product key in the form asked for. The text counts for Text and RawText
// and the number for Number; the other kinds ignore both, and Missing leaves the store untouched.
void put(basRegistry::MemoryStore &store, const QByteArray &name, Stored kind, const QByteArray &text, qint32 number)
{
    switch (kind) {
    case Stored::Missing:
        break;
    case Stored::Text:
        basRegistry::SetValue(store, Root::LocalMachine, kKey, name, text);
        break;
    case Stored::Number:
        basRegistry::SetValue(store, Root::LocalMachine, kKey, name, number);
        break;
    case Stored::RawText:
        store.setRawString(Root::LocalMachine, kKey, name, text);
        break;
    case Stored::OtherType:
        store.setOtherType(Root::LocalMachine, kKey, name);
        break;
    }
}

// The window's message for a language that could not be stored, recorded.
std::function<void()> tellingIn(base::RecordingMessageBoxes &messages)
{
    // The function keeps a reference to the recorder, so the recorder must outlive the
    // LanguageSettings that is given it.
    return [&messages] {
        messages.show(i18n::languageNotStoredMessage(), i18n::languageNotStoredTitle(), base::MessageIcon::None);
    };
}

// Members are initialised in the order they are declared, and settings is built from store,
// session and messages. It has to stay below them.
struct Fixture {
    RecordingStore store;
    base::Session session;
    base::RecordingMessageBoxes messages;
    i18n::LanguageSettings settings{store, session, tellingIn(messages)};
    int formTextCalls = 0;
    // Starts at -1, a code that no test here chooses, so a form text function that never ran
    // cannot pass for one that saw the right language.
    qint16 languageSeenByFormText = -1;

    std::function<void()> setFormText()
    {
        // Reads the session at the moment of the call, not when the function is made. That shows
        // whether SaveLanguage had already set the new language when it asked for the texts. The
        // function holds this fixture's address and must not outlive it.
        return [this] {
            ++formTextCalls;
            languageSeenByFormText = session.intLanguage;
        };
    }
    Value stored(const QByteArray &name) { return store.queryValue(Root::LocalMachine, kKey, name); }
};

} // namespace

// Qt Test runs a slot once for each row that its namesake with _data adds. The Fixture is a local
// of the test, so no row sees the store or session of another.
class tst_LanguageSettings : public QObject {
    Q_OBJECT
private slots:
    void firstRunWhenFirstRunHoldsAnything_data();
    void firstRunWhenFirstRunHoldsAnything();
    void firstRunStoresTheChoiceAgain();
    void firstStartWithoutStoredLanguage_data();
    void firstStartWithoutStoredLanguage();
    void storedLanguage_data();
    void storedLanguage();
    void saveLanguage_data();
    void saveLanguage();
    void saveLanguageDuringBatch_data();
    void saveLanguageDuringBatch();
};

void tst_LanguageSettings::firstRunWhenFirstRunHoldsAnything_data()
{
    // The rows show that what "FirstRun" says is not weighed: "0", the number 0 and -1 all make a
    // first run. Empty text, no value and a value of another type do not.
    QTest::addColumn<Stored>("kind");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint32>("number");
    QTest::addColumn<bool>("firstRun");

    QTest::newRow("text 0") << Stored::Text << "0"_ba << 0 << true;
    QTest::newRow("number 0") << Stored::Number << QByteArray() << 0 << true;
    QTest::newRow("text yes") << Stored::Text << "yes"_ba << 0 << true;
    QTest::newRow("number -1") << Stored::Number << QByteArray() << -1 << true;
    // Written raw so that the two blanks are in the store as they stand; they count as something
    // and are not trimmed to empty text.
    QTest::newRow("blanks only") << Stored::RawText << "  "_ba << 0 << true;
    QTest::newRow("empty text") << Stored::Text << QByteArray() << 0 << false;
    QTest::newRow("missing") << Stored::Missing << QByteArray() << 0 << false;
    QTest::newRow("another type reads as empty") << Stored::OtherType << QByteArray() << 0 << false;
}

// On a first run the dialog opens with English current, and closing it with its
// close box stores 0. Otherwise the stored language decides and nothing is written.
void tst_LanguageSettings::firstRunWhenFirstRunHoldsAnything()
{
    QFETCH(Stored, kind);
    QFETCH(QByteArray, text);
    QFETCH(qint32, number);
    QFETCH(bool, firstRun);

    Fixture f;
    put(f.store, "FirstRun"_ba, kind, text, number);
    // A stored 4 sets the two outcomes apart: a first run has to pass over it and end at 0, any
    // other start has to end at 4.
    basRegistry::SetValue(f.store, Root::LocalMachine, kKey, "Language"_ba, 4);
    f.store.written.clear();

    int dialogs = 0;
    qint16 languageWhileOpen = -1;
    // The callback saves nothing, which is the close box. It only notes the language that was
    // current while the dialog was open.
    f.settings.LoadLanguage([&] {
        ++dialogs;
        languageWhileOpen = f.session.intLanguage;
    });

    if (firstRun) {
        QCOMPARE(dialogs, 1);
        QCOMPARE(languageWhileOpen, qint16(0));
        QCOMPARE(f.session.intLanguage, qint16(0));
        // The callback wrote nothing, so this one write is LoadLanguage's own, made with the
        // session's language. It also shows that "FirstRun" is not written here.
        QCOMPARE(f.store.written.size(), 1);
        QCOMPARE(f.store.written[0].name, "Language"_ba);
        QCOMPARE(f.store.written[0].value, Value::fromNumber(0));
    } else {
        QCOMPARE(dialogs, 0);
        QCOMPARE(f.session.intLanguage, qint16(4));
        QVERIFY(f.store.written.isEmpty());
    }
    QVERIFY(f.messages.shown.isEmpty());
    QCOMPARE(f.formTextCalls, 0);
}

void tst_LanguageSettings::firstRunStoresTheChoiceAgain()
{
    Fixture f;
    basRegistry::SetValue(f.store, Root::LocalMachine, kKey, "FirstRun"_ba, "1"_ba);
    f.store.written.clear();

    // SaveLanguage runs inside LoadLanguage here, as it does when the user chooses in the dialog.
    // It writes 1, and LoadLanguage writes the session's language once more after the dialog
    // returns, so the log holds two equal writes. Were the session not updated by SaveLanguage,
    // the second write would put back 0.
    f.settings.LoadLanguage([&] { f.settings.SaveLanguage(i18n::Language::French, f.setFormText()); });

    QCOMPARE(f.store.written.size(), 2);
    for (const auto &write : f.store.written) {
        QCOMPARE(write.name, "Language"_ba);
        QCOMPARE(write.value, Value::fromNumber(1));
    }
    QCOMPARE(f.session.intLanguage, qint16(1));
    QCOMPARE(f.formTextCalls, 1);
    QVERIFY(f.messages.shown.isEmpty());
    QVERIFY(f.store.keyExists(Root::LocalMachine, kKey));
}

void tst_LanguageSettings::firstStartWithoutStoredLanguage_data()
{
    QTest::addColumn<Stored>("kind");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("choice"); // -1: the dialog is closed with its close box

    QTest::newRow("nothing stored, French chosen") << Stored::Missing << QByteArray() << 1;
    QTest::newRow("nothing stored, dialog closed") << Stored::Missing << QByteArray() << -1;
    QTest::newRow("empty text, Swedish chosen") << Stored::Text << QByteArray() << 4;
    QTest::newRow("another type reads as empty, dialog closed") << Stored::OtherType << QByteArray() << -1;
}

// Without a stored language a start is a first start, also when nothing set
// "FirstRun": the dialog opens with English current, the choice (0 when the dialog
// is closed) is stored, and the next start takes it without a dialog.
void tst_LanguageSettings::firstStartWithoutStoredLanguage()
{
    QFETCH(Stored, kind);
    QFETCH(QByteArray, text);
    QFETCH(int, choice);

    Fixture f;
    put(f.store, "Language"_ba, kind, text, 0);
    f.store.written.clear();
    // Starts from a language other than 0, so that the 0 seen in the dialog must have been set by
    // LoadLanguage.
    f.session.intLanguage = 3;

    int dialogs = 0;
    qint16 languageWhileOpen = -1;
    f.settings.LoadLanguage([&] {
        ++dialogs;
        languageWhileOpen = f.session.intLanguage;
        if (choice >= 0)
            f.settings.SaveLanguage(qint16(choice), f.setFormText());
    });

    const qint16 chosen = qint16(choice >= 0 ? choice : 0);
    QCOMPARE(dialogs, 1);
    QCOMPARE(languageWhileOpen, qint16(0));
    QCOMPARE(f.session.intLanguage, chosen);
    QVERIFY(!f.store.written.isEmpty());
    // Only the last write is compared, as it decides what the store holds. The number of writes is
    // left open, since a choice in the dialog is stored more than once.
    QCOMPARE(f.store.written.last().name, "Language"_ba);
    QCOMPARE(f.store.written.last().value, Value::fromNumber(chosen));
    QVERIFY(f.store.keyExists(Root::LocalMachine, kKey));
    QVERIFY(f.messages.shown.isEmpty());

    // The next start.
    base::Session next;
    // A new session and new settings on the same store act as the program started again: the
    // stored value is all that carries over.
    i18n::LanguageSettings again(f.store, next, tellingIn(f.messages));
    f.store.written.clear();
    again.LoadLanguage([&] { ++dialogs; });
    // The count goes on from the first start, so 1 means that no second dialog opened.
    QCOMPARE(dialogs, 1);
    QCOMPARE(next.intLanguage, chosen);
    QVERIFY(f.store.written.isEmpty());
}

void tst_LanguageSettings::storedLanguage_data()
{
    QTest::addColumn<Value>("stored");
    QTest::addColumn<int>("expected"); // -99: the language stays as it was

    // A marker for the expected column. No row expects -99 as a language, so it cannot be mistaken
    // for one.
    const int unchanged = -99;
    // Codes need not belong to a known language: whatever fits in 16 bits is taken, up to both
    // ends, -32768 and 32767. The next three rows lie outside that range and leave the language
    // alone.
    for (int code : {0, 1, 2, 4, 5, 6, 7, 8, 12, -1, 32767, -32768})
        QTest::addRow("number %d", code) << Value::fromNumber(code) << code;
    QTest::newRow("number 32768") << Value::fromNumber(32768) << unchanged;
    QTest::newRow("number -32769") << Value::fromNumber(-32769) << unchanged;
    QTest::newRow("number max") << Value::fromNumber(std::numeric_limits<qint32>::max()) << unchanged;

    QTest::newRow("text 7") << Value::fromText("7"_ba) << 7;
    // Blanks around the number are passed over; a blank inside it, as in "1 2" below, makes the
    // text no number.
    QTest::newRow("text with blanks") << Value::fromText(" 8\t"_ba) << 8;
    QTest::newRow("text +3") << Value::fromText("+3"_ba) << 3;
    QTest::newRow("text -2") << Value::fromText("-2"_ba) << -2;
    QTest::newRow("text 1.4 rounds down") << Value::fromText("1.4"_ba) << 1;
    QTest::newRow("text 2.6 rounds up") << Value::fromText("2.6"_ba) << 3;
    // A half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Adding a half and cutting
    // off would give 3 for the first, so these two rows tell the ways of rounding apart.
    QTest::newRow("text 2.5 to even") << Value::fromText("2.5"_ba) << 2;
    QTest::newRow("text 3.5 to even") << Value::fromText("3.5"_ba) << 4;
    QTest::newRow("text .6") << Value::fromText(".6"_ba) << 1;
    QTest::newRow("text 1e1") << Value::fromText("1e1"_ba) << 10;
    // Rounding comes before the range check. 32767.4 becomes 32767 and still fits; 32767.5 goes to
    // the even 32768, one past the end, and is refused.
    QTest::newRow("text 32767.4") << Value::fromText("32767.4"_ba) << 32767;
    QTest::newRow("text 32767.5 beyond range") << Value::fromText("32767.5"_ba) << unchanged;
    QTest::newRow("text 99999") << Value::fromText("99999"_ba) << unchanged;
    QTest::newRow("text 1e400") << Value::fromText("1e400"_ba) << unchanged;

    // The whole text has to be a number. A number with something after it, such as 7x, is not read
    // up to the x, and the forms inf, nan and 0x10, which C's strtod would take, are refused.
    QTest::newRow("text abc") << Value::fromText("abc"_ba) << unchanged;
    QTest::newRow("text 7x") << Value::fromText("7x"_ba) << unchanged;
    QTest::newRow("text 1 2") << Value::fromText("1 2"_ba) << unchanged;
    QTest::newRow("text .") << Value::fromText("."_ba) << unchanged;
    QTest::newRow("text -") << Value::fromText("-"_ba) << unchanged;
    QTest::newRow("text 1e") << Value::fromText("1e"_ba) << unchanged;
    QTest::newRow("text inf") << Value::fromText("inf"_ba) << unchanged;
    QTest::newRow("text nan") << Value::fromText("nan"_ba) << unchanged;
    QTest::newRow("text 0x10") << Value::fromText("0x10"_ba) << unchanged;
}

void tst_LanguageSettings::storedLanguage()
{
    QFETCH(Value, stored);
    QFETCH(int, expected);

    Fixture f;
    // Texts are put in raw, so blanks and odd characters reach the reader as the row gives them.
    if (stored.isNumber())
        f.store.setValue(Root::LocalMachine, kKey, "Language"_ba, stored);
    else
        f.store.setRawString(Root::LocalMachine, kKey, "Language"_ba, stored.text());
    f.store.written.clear();
    f.session.intLanguage = 3;

    int dialogs = 0;
    f.settings.LoadLanguage([&] { ++dialogs; });

    // A text that cannot be read does not count as a missing language: the start goes on without a
    // dialog and keeps the session's language, 3 here.
    QCOMPARE(dialogs, 0);
    QCOMPARE(int(f.session.intLanguage), expected == -99 ? 3 : expected);
    QVERIFY(f.store.written.isEmpty());
    QVERIFY(f.messages.shown.isEmpty());
}

void tst_LanguageSettings::saveLanguage_data()
{
    // An empty alreadyStored means that nothing is put in the store first. The message column
    // tells whether the failure to store is expected to show.
    QTest::addColumn<qint16>("current");
    QTest::addColumn<qint16>("chosen");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<Value>("alreadyStored");
    QTest::addColumn<bool>("message");

    QTest::newRow("French") << qint16(0) << qint16(1) << false << Value() << false;
    QTest::newRow("the current language again") << qint16(3) << qint16(3) << false << Value::fromNumber(3) << false;
    QTest::newRow("over a text value") << qint16(0) << qint16(4) << false << Value::fromText("x"_ba) << false;
    QTest::newRow("read-only, nothing stored") << qint16(0) << qint16(1) << true << Value() << true;
    QTest::newRow("read-only, another number") << qint16(0) << qint16(4) << true << Value::fromNumber(3) << true;
    // The text "1" and the number 1 are different values to the read-back, so the old text does
    // not pass for a stored code.
    QTest::newRow("read-only, same code as text") << qint16(0) << qint16(1) << true << Value::fromText("1"_ba) << true;
    // The read-back cannot tell an unwritable store that already holds the code.
    QTest::newRow("read-only, same number") << qint16(0) << qint16(1) << true << Value::fromNumber(1) << false;
}

void tst_LanguageSettings::saveLanguage()
{
    QFETCH(qint16, current);
    QFETCH(qint16, chosen);
    QFETCH(bool, readOnly);
    QFETCH(Value, alreadyStored);
    QFETCH(bool, message);

    Fixture f;
    if (!alreadyStored.isEmpty())
        f.store.setValue(Root::LocalMachine, kKey, "Language"_ba, alreadyStored);
    f.store.written.clear();
    // Set after the seeding, since a read-only store would not take the row's earlier value.
    f.store.readOnly = readOnly;
    f.session.intLanguage = current;

    f.settings.SaveLanguage(chosen, f.setFormText());

    if (!readOnly)
        QCOMPARE(f.stored("Language"_ba), Value::fromNumber(chosen));
    if (message) {
        QCOMPARE(f.messages.shown.size(), 1);
        QCOMPARE(f.messages.shown[0].text, u"The language could not be stored in the registry"_s);
        QCOMPARE(f.messages.shown[0].title, u"Corvane Ride Updater Error"_s);
        QCOMPARE(f.messages.shown[0].icon, base::MessageIcon::None);
    } else {
        QVERIFY(f.messages.shown.isEmpty());
    }
    // The choice is used in any case, and the window texts follow it.
    QCOMPARE(f.session.intLanguage, chosen);
    // Once and no more, also when the current language is chosen again, and with the new language
    // already in the session.
    QCOMPARE(f.formTextCalls, 1);
    QCOMPARE(f.languageSeenByFormText, chosen);
}

void tst_LanguageSettings::saveLanguageDuringBatch_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("writable store file") << false;
    QTest::newRow("store file that cannot be written") << true;
}

// A language chosen while a list operation holds a batch of the store open: the
// read-back must see the store file, not the batch's copy.
void tst_LanguageSettings::saveLanguageDuringBatch()
{
    QFETCH(bool, readOnly);
    QTemporaryDir temp;
    const QString path = temp.filePath(u"registry.reg"_s);
    basRegistry::RegFileStore store(path);
    // The file has to exist before its permissions can be taken away, and this 0 is what the
    // read-only row must still find at the end.
    basRegistry::SetValue(store, Root::LocalMachine, kKey, "Language"_ba, 0);
    if (readOnly)
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
    base::Session session;
    base::RecordingMessageBoxes messages;
    i18n::LanguageSettings settings(store, session, tellingIn(messages));

    {
        // The batch lasts until the inner block ends. The checks inside it see the file while the
        // batch is open, those after it see what the batch left behind.
        const basRegistry::Batch batch(store);
        basRegistry::SetValue(store, Root::LocalMachine, basRegistry::productSubkey(basRegistry::kCoursesSubkey),
                              "Course1"_ba, "7,Seven"_ba);
        // There is no window here, so an empty function is passed in place of the one that sets
        // the texts.
        settings.SaveLanguage(1, {});
        if (readOnly) {
            QCOMPARE(messages.shown.size(), 1);
            QCOMPARE(messages.shown[0].text, u"The language could not be stored in the registry"_s);
        } else {
            QVERIFY(messages.shown.isEmpty());
            // On the file already, while the batch is still open.
            QCOMPARE(basRegistry::RegFileStore(path).queryValue(Root::LocalMachine, kKey, "Language"_ba),
                     Value::fromNumber(1));
        }
    }
    QCOMPARE(session.intLanguage, qint16(1));
    basRegistry::RegFileStore reader(path);
    // Read again after the batch has ended: its copy was taken while "Language" was 0, and writing
    // that copy back as it was would undo the 1.
    QCOMPARE(reader.queryValue(Root::LocalMachine, kKey, "Language"_ba), Value::fromNumber(readOnly ? 0 : 1));
    // In the writable row the list entry written in the batch arrives beside the language, so
    // neither write costs the other. In the read-only row it is absent.
    QCOMPARE(
        reader.queryValue(Root::LocalMachine, basRegistry::productSubkey(basRegistry::kCoursesSubkey), "Course1"_ba),
        readOnly ? Value() : Value::fromText("7,Seven"_ba));
}

// Gives the tests a QCoreApplication without a GUI; messages go to the recorder, so no window is
// opened.
QTEST_GUILESS_MAIN(tst_LanguageSettings)
#include "tst_LanguageSettings.moc"
