/*
 * Drives the country and region boxes against an in-memory registry, so a test can state exactly
 * which rows, selections, messages and stored lines result. A test builds a Fixture, seeds List1,
 * List2 and so on or writes a copy file, then loads, chooses or stores and compares. The catalogue
 * code reports outcomes as return values, and the fixture turns them into recorded messages as the
 * window would. One turn probe serves both the box fills and the store step, which lets a test act
 * in the middle of either.
 */
#include "CatalogueTestSupport.h"

#include "base/Failure.h"
#include "base/MessageBoxes.h"
#include "base/Session.h"
#include "catalogue/CatalogueParse.h"
#include "catalogue/CountryLists.h"
#include "support/MemoryStore.h"
#include "support/RecordingSeams.h"
#include "WindowSink.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;
using basRegistry::Root;
using catalogue_test::CheckedList;
using catalogue_test::Row;
using catalogue_test::Rows;
using catalogue_test::rowsOf;
using catalogue_test::TurnProbe;

namespace {

const QByteArray kCountriesKey = basRegistry::productSubkey(basRegistry::kCountriesSubkey);

// Records the value names asked for, to show where a list read stops.
class QueryLog : public basRegistry::MemoryStore {
public:
    // The name is logged before the lookup, so a name without a value is logged too and the end of
    // a read shows as the last entry.
    basRegistry::Value queryValue(Root root, const QByteArray &keyPath, const QByteArray &valueName) override
    {
        asked.append(valueName);
        return MemoryStore::queryValue(root, keyPath, valueName);
    }
    // Holds the names in the order asked. Seeding adds nothing here, which is why
    // stopsReadingAtFirstMissingEntry can count 150 names after storing 200 lines.
    QList<QByteArray> asked;
};

} // namespace

namespace QTest {
// QCOMPARE picks this up when rows differ and prints, for example, "Kent / 101" instead of bare
// indexes. It has to be declared before the first comparison that needs it. Qt Test frees the
// returned text.
template <> char *toString(const Row &row)
{
    return toString(row.text + u" / "_s + QString::number(row.id));
}
} // namespace QTest

// Qt Test runs the private slots. A slot whose name ends in _data supplies rows for the slot
// without that ending, which then runs once per row with a Fixture of its own, so no row sees what
// an earlier one left behind.
class CountryListsTest : public QObject {
    Q_OBJECT

private:
    // Members are built in the order declared, so lists stands last: it is built from the store,
    // the probe and both boxes. The probe's turns hold its address, so a fixture has to stay where
    // it was built.
    struct Fixture {
        QueryLog store;
        base::Session session;
        TurnProbe turns;
        base::RecordingMessageBoxes messages;
        CheckedList cboCountry;
        CheckedList cboCounty;
        QTemporaryDir temp;
        catalogue::CountryLists lists{store, turns.turn(), cboCountry, cboCounty};

        // The closing slash is needed because copyPath joins folder and file name by plain
        // concatenation.
        Fixture()
        {
            session.strTempFolder = temp.path() + u"/"_s;
            session.strCountyFile = u"County.mx"_s;
        }
        // Computed anew at each call, so a test that changes the session's folder moves the place
        // where storeCopy looks as well.
        QString copyPath() const { return session.strTempFolder + session.strCountyFile; }
        // Stores the copy, shows the message if the result calls for one, and hands the result
        // back so that outcome and message can be checked apart. An exception thrown in a turn,
        // such as Cancelled, leaves before any message is shown.
        catalogue::CountryListStore storeCopy()
        {
            const catalogue::CountryListStore result = catalogue::StoreCountryList(store, copyPath(), turns.turn());
            if (const std::optional<app::WindowMessage> message = app::countryListMessage(result))
                show(*message);
            return result;
        }
        // Entry names count from 1, so lines[0] becomes List1. Nothing is cleared first: a shorter
        // second call would leave the tail of the earlier list in place.
        void storeList(const QList<QByteArray> &lines)
        {
            for (int n = 0; n < lines.size(); ++n)
                store.setRawString(Root::LocalMachine, kCountriesKey, "List" + QByteArray::number(n + 1), lines[n]);
        }
        // Reads up to the first empty value, so entries behind a gap are not returned. These reads
        // go through the log as well and lengthen asked.
        QList<QByteArray> storedList()
        {
            QList<QByteArray> lines;
            for (int n = 1;; ++n) {
                const basRegistry::Value value
                    = store.queryValue(Root::LocalMachine, kCountriesKey, "List" + QByteArray::number(n));
                if (value.isEmpty())
                    return lines;
                lines.append(value.text());
            }
        }
        // No handler is wired to the box, so the click is made by hand. The row has to be set
        // first, because the click acts on the current row.
        void choose(int row)
        {
            cboCountry.setCurrentIndex(row);
            click();
        }
        // The choice and the fill as the window takes them, which shows the hint when
        // it is due.
        void click() { tell(lists.cboCountryClick()); }
        // Unlike a direct call of lists.LoadCombos, whose result the tests drop, this shows the
        // hint when the fill says it is due.
        void load(qint16 country) { tell(lists.LoadCombos(country)); }
        // The language is read at the moment of telling, so a test may set it after the fixture is
        // built.
        void tell(catalogue::ComboFill fill)
        {
            if (fill == catalogue::ComboFill::HintDue)
                show(app::countryListHintMessage(session.intLanguage));
        }
        void show(const app::WindowMessage &message) { messages.show(message.text, message.title, message.icon); }
    };

private slots:
    // Loading with country 0 fills the country box but chooses nothing, so the region box stays
    // empty until a row is clicked.
    void listsCountriesThenRegionsOfTheChosenOne()
    {
        Fixture f;
        f.storeList({"44,England,101,Kent,102,Surrey"});

        f.lists.LoadCombos(0);
        QCOMPARE(rowsOf(f.cboCountry), (Rows{{u"England"_s, 44}}));
        QCOMPARE(f.cboCountry.currentIndex(), -1);
        QCOMPARE(f.cboCounty.count(), 0);
        // One stored line with two regions gives three turns. The probe starts at 0 in a new
        // fixture, so this counts the load alone.
        QCOMPARE(f.turns.count, 3);

        f.choose(0);
        QCOMPARE(rowsOf(f.cboCounty), (Rows{{u"Kent"_s, 101}, {u"Surrey"_s, 102}}));
        QCOMPARE(f.cboCounty.currentIndex(), 0);
        // Filling the regions must leave the country rows as they were, neither doubled nor
        // cleared.
        QCOMPARE(rowsOf(f.cboCountry), (Rows{{u"England"_s, 44}}));
        QVERIFY(f.messages.shown.isEmpty());
    }

    // A command lists the countries of a stored response without the drop-down
    // lists: it must list what the lists would show after a restart, country by
    // country with the regions that choosing it gives.
    void countriesOfLinesAreWhatTheListsShow_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::newRow("two countries") << QList<QByteArray>{"44,England,101,Kent,102,Surrey", "33,France,201,Paris"};
        // The first and third lines share id 44 but not the name. Choosing either row has to give
        // the same regions, while each row keeps its own name.
        QTest::newRow("one id on two lines")
            << QList<QByteArray>{"44,England,101,Kent", "33,France", "44,England again,102,Surrey"};
        // The fields fail in different ways: a region id that is no number, a region id without a
        // name, a country id that is a word, ids outside 1 to 32767, and a line that is nothing
        // but an id.
        QTest::newRow("broken fields") << QList<QByteArray>{"44,England,x,Kent,102,Surrey,103", "UK,Nowhere,1,Lost",
                                                            "0,Zero,5,Five", "40000,Beyond,6,Six", "44"};
        // The country name is missing from the first line and empty in the third, while all three
        // lines carry id 7.
        QTest::newRow("regions of a line without a country name") << QList<QByteArray>{"7", "7,Seven", "7,,70,Seventy"};
        // Adds blanks around a padded id and a fractional region id. No result is written out: the
        // two readers have to agree.
        QTest::newRow("number forms") << QList<QByteArray>{" 007 ,Bond,9.5,Half", "7,Again"};
    }
    // The expected entries are taken from the boxes: each country row is chosen in turn and packed
    // with the regions that appear. This pins agreement between countriesOf and the boxes, while
    // the exact rows are pinned by readsMalformedLines.
    void countriesOfLinesAreWhatTheListsShow()
    {
        QFETCH(QList<QByteArray>, lines);
        Fixture f;
        f.storeList(lines);
        f.lists.LoadCombos(0);
        QList<catalogue::CountryEntry> shown;
        for (int row = 0; row < f.cboCountry.count(); ++row) {
            f.choose(row);
            // The boxes hold QString and the entries hold bytes. The names in these rows are plain
            // ASCII, so the way back through Latin-1 loses nothing.
            catalogue::CountryEntry entry{{f.cboCountry.itemData(row), f.cboCountry.text(row).toLatin1()}, {}};
            for (const auto &region : f.cboCounty.rows)
                entry.regions.append({region.itemData, region.text.toLatin1()});
            shown.append(entry);
        }
        // With no rows at all, two empty lists would compare equal and prove nothing.
        QVERIFY(!shown.isEmpty());
        QCOMPARE(catalogue::countriesOf(lines), shown);
    }

    // Each row gives the stored lines, the country rows they must produce, the country to load and
    // the regions expected for it.
    void readsMalformedLines_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<Rows>("countries");
        QTest::addColumn<qint16>("chosen");
        QTest::addColumn<Rows>("regions");

        // 101 has no name after it, so the pair is dropped while the country itself stays.
        QTest::newRow("region id without a name")
            << QList<QByteArray>{"44,England,101"} << Rows{{u"England"_s, 44}} << qint16(44) << Rows{};
        // Fields are taken in pairs, so a bad id drops its own name with it. Skipping x alone
        // would shift the rest and pair Kent with 102.
        QTest::newRow("region id not a number") << QList<QByteArray>{"44,England,x,Kent,102,Surrey"}
                                                << Rows{{u"England"_s, 44}} << qint16(44) << Rows{{u"Surrey"_s, 102}};
        // The country box gets one row per line, three here, but the regions are gathered from
        // every line with id 44: Kent from List1 and Surrey from List3, passing over Paris.
        QTest::newRow("same country twice")
            << QList<QByteArray>{"44,England,101,Kent", "33,France,75,Paris", "44,England,102,Surrey"}
            << Rows{{u"England"_s, 44}, {u"France"_s, 33}, {u"England"_s, 44}} << qint16(44)
            << Rows{{u"Kent"_s, 101}, {u"Surrey"_s, 102}};
        // A bad country id drops the whole line, its regions included, and reading goes on with
        // the next line.
        QTest::newRow("country id not a number adds nothing")
            << QList<QByteArray>{"UK,England,101,Kent", "33,France,75,Paris"} << Rows{{u"France"_s, 33}} << qint16(33)
            << Rows{{u"Paris"_s, 75}};
        // 007 is read as 7, so loading country 7 finds the line. A comparison of the text would
        // miss it.
        QTest::newRow("ids compare as numbers")
            << QList<QByteArray>{"007,Bond,1,Island"} << Rows{{u"Bond"_s, 7}} << qint16(7) << Rows{{u"Island"_s, 1}};
        // LoadCombos takes a 16-bit country, so 32767 is the highest id it can be given, and 0
        // already stands for no choice.
        QTest::newRow("country ids outside 1 to 32767 are not offered")
            << QList<QByteArray>{"0,Zero,1,A", "-4,Negative,2,B", "40000,Wide,3,C", "9,Nine"} << Rows{{u"Nine"_s, 9}}
            << qint16(9) << Rows{};
        // Names are kept as stored, blanks included, so " England " stays different from
        // "England".
        QTest::newRow("names keep blanks next to commas")
            << QList<QByteArray>{"44, England ,101, Kent "} << Rows{{u" England "_s, 44}} << qint16(44)
            << Rows{{u" Kent "_s, 101}};
        // Each high byte becomes one letter: D6 gives Ö and E4 gives ä. When adding names, mind
        // that a hex escape swallows every hex digit behind it, so a following a to f needs a
        // literal of its own.
        QTest::newRow("high bytes become their letters")
            << QList<QByteArray>{"43,\xD6sterreich,1,K\xE4rnten"} << Rows{{u"Österreich"_s, 43}} << qint16(43)
            << Rows{{u"Kärnten"_s, 1}};
    }
    void readsMalformedLines()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(Rows, countries);
        QFETCH(qint16, chosen);
        QFETCH(Rows, regions);
        Fixture f;
        f.storeList(lines);

        f.lists.LoadCombos(0);
        QCOMPARE(rowsOf(f.cboCountry), countries);
        // This load meets boxes that are already filled. The countries are compared again below,
        // so a refill that appends instead of replacing would show.
        f.lists.LoadCombos(chosen);
        QCOMPARE(rowsOf(f.cboCounty), regions);
        // The first region is selected when there is one; an empty box has no current row.
        QCOMPARE(f.cboCounty.currentIndex(), regions.isEmpty() ? -1 : 0);
        QCOMPARE(rowsOf(f.cboCountry), countries);
        QVERIFY(f.messages.shown.isEmpty());
    }

    // Of the codes tried, 1, 3 and 4 have their own text. The others, the unknown 42 among them,
    // fall back to English.
    void withoutStoredListShowsDefaultAndHint_data()
    {
        QTest::addColumn<qint16>("language");
        QTest::addColumn<QString>("hint");

        const QString english = u"Download any course to get the latest Country and Region lists"_s;
        QTest::newRow("English") << qint16(0) << english;
        QTest::newRow("French") << qint16(1)
                                << u"Téléchargez un terrain pour actualiser la liste des pays et des régions"_s;
        QTest::newRow("Dutch") << qint16(2) << english;
        QTest::newRow("Finnish") << qint16(3)
                                 << u"Lataa mikä tahansa kenttä saadaksesi näkyviin uusimmat kenttä listat"_s;
        QTest::newRow("Swedish") << qint16(4) << u"Nedladda en bana för att få den senaste listan av Land och Stad"_s;
        QTest::newRow("South Africa") << qint16(6) << english;
        QTest::newRow("German") << qint16(8) << english;
        QTest::newRow("unknown code") << qint16(42) << english;
    }
    // With nothing stored the boxes show one built-in country and one built-in region, both with
    // id 1 and neither selected.
    void withoutStoredListShowsDefaultAndHint()
    {
        QFETCH(qint16, language);
        QFETCH(QString, hint);
        Fixture f;
        f.session.intLanguage = language;

        f.lists.LoadCombos(0);
        QCOMPARE(rowsOf(f.cboCountry), (Rows{{u"UK"_s, 1}}));
        QCOMPARE(rowsOf(f.cboCounty), (Rows{{u"Aberdeenshire"_s, 1}}));
        QCOMPARE(f.cboCountry.currentIndex(), -1);
        QCOMPARE(f.cboCounty.currentIndex(), -1);
        QVERIFY(f.messages.shown.isEmpty());

        // The second round shows that the hint comes with every click, not just the first. The
        // region stays unselected here, whereas regions from a stored list get their first row
        // chosen.
        for (int click = 1; click <= 2; ++click) {
            f.choose(0);
            QCOMPARE(rowsOf(f.cboCountry), (Rows{{u"UK"_s, 1}}));
            QCOMPARE(rowsOf(f.cboCounty), (Rows{{u"Aberdeenshire"_s, 1}}));
            QCOMPARE(f.cboCounty.currentIndex(), -1);
            QCOMPARE(f.messages.shown.size(), click);
            QCOMPARE(f.messages.shown.last().text, hint);
            QCOMPARE(f.messages.shown.last().title, base::applicationTitle());
            QCOMPARE(f.messages.shown.last().icon, base::MessageIcon::Information);
        }
    }

    // After this load the current row is -1. The click has to stop before it asks the box for that
    // row, since CheckedList would count the access in outOfRange.
    void clickWithoutChosenRowDoesNothing()
    {
        Fixture f;
        f.lists.LoadCombos(0);
        f.click();
        QCOMPARE(rowsOf(f.cboCounty), (Rows{{u"Aberdeenshire"_s, 1}}));
        QVERIFY(f.messages.shown.isEmpty());
        QCOMPARE(f.cboCountry.outOfRange, 0);
    }

    void clickOnIdPast16BitsDoesNotWrap()
    {
        Fixture f;
        // 70000 would wrap to 4464.
        f.storeList({"4464,Wrapped,1,Wrong region"});
        // Appended by hand, because a load offers no id above 32767. 70000 - 65536 = 4464, so an
        // id cut to 16 bits would find the stored line and fill in its region.
        f.cboCountry.append(u"Wide"_s, 70000);
        f.choose(0);
        QCOMPARE(f.cboCounty.count(), 0);
        QCOMPARE(rowsOf(f.cboCountry), (Rows{{u"Wide"_s, 70000}}));
    }

    void stopsReadingAtFirstMissingEntry()
    {
        Fixture f;
        QList<QByteArray> lines;
        for (int n = 1; n <= 200; ++n)
            lines.append(QByteArray::number(n) + ",Country " + QByteArray::number(n));
        f.storeList(lines);
        // Emptying entry 150 makes the gap, while 151 to 200 stay in the store behind it and must
        // not be reached.
        f.store.setRawString(Root::LocalMachine, kCountriesKey, "List150", {});

        f.lists.LoadCombos(0);
        QCOMPARE(f.cboCountry.count(), 149);
        QCOMPARE(f.cboCountry.text(148), u"Country 149"_s);
        // 149 lines plus the one query that finds the end make 150. Asking for a name twice, or
        // looking past the gap, would change the size.
        QCOMPARE(f.store.asked.size(), 150);
        QCOMPARE(f.store.asked.last(), "List150"_ba);
    }

    void storesGoodResponse_data()
    {
        QTest::addColumn<QByteArray>("copy");
        QTest::addColumn<QList<QByteArray>>("stored");

        QTest::newRow("CR LF lines") << "44,England,101,Kent\r\n33,France,75,Paris\r\n"_ba
                                     << QList<QByteArray>{"44,England,101,Kent", "33,France,75,Paris"};
        // LF, CR and CR LF each end a line, even when mixed in one copy.
        QTest::newRow("lone LF and CR") << "44,England\n33,France\r1,UK"_ba
                                        << QList<QByteArray>{"44,England", "33,France", "1,UK"};
        // Blanks go from the two ends of the line only; those around the inner comma stay.
        QTest::newRow("blanks at the ends trimmed")
            << "  44,England , 101,Kent  \r\n"_ba << QList<QByteArray>{"44,England , 101,Kent"};
        // The check for an error reply respects letter case: "Error" rejects a copy, "error" and
        // "ERROR" do not.
        QTest::newRow("other letter case of error")
            << "error,ERROR\r\n44,England\r\n"_ba << QList<QByteArray>{"error,ERROR", "44,England"};
        // An angle bracket alone does not make a web page, unlike the <html> and <!DOCTYPE
        // openings that are rejected below.
        QTest::newRow("lone angle first") << "<\r\n44,England\r\n"_ba << QList<QByteArray>{"<", "44,England"};
        // Only the first line decides whether the copy is an error reply, so a later "Error" is
        // stored like any other line.
        QTest::newRow("Error after the first line")
            << "44,England\r\nError\r\n"_ba << QList<QByteArray>{"44,England", "Error"};
        QTest::newRow("high bytes kept") << "43,\xD6sterreich\r\n"_ba << QList<QByteArray>{"43,\xD6sterreich"};
    }
    void storesGoodResponse()
    {
        QFETCH(QByteArray, copy);
        QFETCH(QList<QByteArray>, stored);
        Fixture f;
        // Five old entries outnumber the lines of every response above, so any that were not
        // removed would be left over.
        f.storeList({"1,Old", "2,Older", "3,Oldest", "4,Ancient", "5,Antique"});
        QVERIFY(catalogue_test::writeFile(f.copyPath(), copy));
        f.lists.LoadCombos(0);
        // Storing must not touch the boxes; they keep the old countries until the next load.
        const Rows shownBefore = rowsOf(f.cboCountry);
        // The load above used the same probe, so the count is reset to leave the turns of the
        // store step alone.
        f.turns.count = 0;

        const catalogue::CountryListStore result = f.storeCopy();
        QCOMPARE(result.outcome, catalogue::CountryListStore::Outcome::Stored);
        QCOMPARE(result.lines, stored);
        QCOMPARE(f.storedList(), stored);
        QCOMPARE(rowsOf(f.cboCountry), shownBefore);
        // Asks directly for the entry after the last new line. With two lines stored that is
        // List3, which held "3,Oldest" before.
        QCOMPARE(f.store.queryValue(Root::LocalMachine, kCountriesKey, "List" + QByteArray::number(stored.size() + 1)),
                 basRegistry::Value());
        QCOMPARE(f.turns.count, stored.size());
        QVERIFY(f.messages.shown.isEmpty());
    }

    void keepsOldListForRejectedResponse_data()
    {
        QTest::addColumn<QByteArray>("copy");

        QTest::newRow("empty copy") << ""_ba;
        QTest::newRow("Error first") << "Error\r\n44,England\r\n"_ba;
        // "Error" counts anywhere in the first line, not just at its start.
        QTest::newRow("Error inside the first line") << "Database Error 17\r\n"_ba;
        QTest::newRow("web page") << "<html>\r\n<body>44,England</body>\r\n"_ba;
        // Leading blanks are passed over before the opening is judged.
        QTest::newRow("doctype after blanks") << "  <!DOCTYPE html>\n"_ba;
    }
    // The copy has to be judged before the old list is deleted, or a bad response would cost the
    // user the countries already there. The rejection is told by the outcome alone, without a
    // message.
    void keepsOldListForRejectedResponse()
    {
        QFETCH(QByteArray, copy);
        Fixture f;
        f.storeList({"1,Old", "2,Older"});
        QVERIFY(catalogue_test::writeFile(f.copyPath(), copy));

        const catalogue::CountryListStore result = f.storeCopy();
        QCOMPARE(result.outcome, catalogue::CountryListStore::Outcome::NotAList);
        QVERIFY(!result.stored());
        QCOMPARE(f.storedList(), (QList<QByteArray>{"1,Old", "2,Older"}));
        QVERIFY(f.messages.shown.isEmpty());
    }

    // A store that takes no write: the list is not stored, which the result tells
    // with the store's failure, and nothing is shown (the window passes over it).
    void storeThatTakesNoWriteIsTold()
    {
        Fixture f;
        f.storeList({"1,Old"});
        QVERIFY(catalogue_test::writeFile(f.copyPath(), "44,England,101,Kent\r\n"));
        // Set after the seeding, which writes to the same store.
        f.store.readOnly = true;

        const catalogue::CountryListStore result = f.storeCopy();
        QCOMPARE(result.outcome, catalogue::CountryListStore::Outcome::NotStoredWhole);
        QVERIFY(result.failure);
        QCOMPARE(result.failure->number(), int(base::FailureCode::PermissionDenied));
        // The result lists what reached the store, not what the copy held, so it is empty here.
        QVERIFY(result.lines.isEmpty());
        QVERIFY(f.messages.shown.isEmpty());
        QCOMPARE(f.storedList(), (QList<QByteArray>{"1,Old"}));
    }

    void missingCopyShowsStoreFailure_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("numberAndDescription");

        QTest::newRow("file missing") << QString() << u"53 : File not found"_s;
        // The added folder does not exist, so the path itself fails, which has another number than
        // a file missing from an existing folder.
        QTest::newRow("folder missing") << u"gone/"_s << u"76 : Path not found"_s;
        // Opening a FIFO would wait for a writer that never comes.
        QTest::newRow("a FIFO") << u"fifo"_s << u"75 : Path/File access error"_s;
    }
    // For the FIFO row the folder column is just a marker: the pipe is made at copyPath in the
    // existing folder. The other rows append the column to the folder.
    void missingCopyShowsStoreFailure()
    {
        QFETCH(QString, folder);
        QFETCH(QString, numberAndDescription);
        Fixture f;
        // French is set, yet the text expected below is English: this message does not follow the
        // language.
        f.session.intLanguage = 1;
        if (folder == u"fifo"_s)
            QVERIFY(::mkfifo(QFile::encodeName(f.copyPath()).constData(), 0600) == 0);
        else
            f.session.strTempFolder += folder;
        f.storeList({"1,Old"});

        const catalogue::CountryListStore result = f.storeCopy();
        QCOMPARE(result.outcome, catalogue::CountryListStore::Outcome::CopyUnreadable);
        QVERIFY(result.failure);
        QVERIFY(numberAndDescription.startsWith(QString::number(result.failure->number()) + u" : "_s));
        QCOMPARE(f.messages.shown.size(), 1);
        QCOMPARE(f.messages.shown[0].text,
                 u"An Error occured while trying to store the Country/County list \r\n"_s + f.copyPath() + u"\r\n"_s
                     + numberAndDescription);
        QCOMPARE(f.messages.shown[0].title, base::applicationTitle());
        QCOMPARE(f.messages.shown[0].icon, base::MessageIcon::None);
        QCOMPARE(f.storedList(), (QList<QByteArray>{"1,Old"}));
    }

    // A second country chosen during the turns of a refill: the refill gives way, and
    // the region box holds the regions of the country chosen last, and only those.
    void countryChosenDuringRegionRefill_data()
    {
        // The two counts add up to 7, so the turns tried run from the first to the last of a pass
        // over both lines.
        QTest::addColumn<int>("atTurn");
        // England gives four turns, France three.
        for (int turn : {1, 2, 3, 4, 5, 7})
            QTest::addRow("turn %d", turn) << turn;
    }

    void countryChosenDuringRegionRefill()
    {
        QFETCH(int, atTurn);
        Fixture f;
        f.storeList({"44,England,101,Kent,102,Surrey,103,Devon", "33,France,201,Normandie,202,Bretagne"});
        f.lists.LoadCombos(0);
        // The load has already used turns, so atTurn is counted from here, where England is
        // chosen.
        const int before = f.turns.count;
        bool chosen = false;
        // The count only grows, also during the nested fill, so the equality holds once and France
        // is chosen a single time.
        f.turns.onTurn = [&](int turn) {
            if (turn - before == atTurn) {
                chosen = true;
                f.choose(1);
            }
        };
        f.choose(0);
        // Fails when atTurn is never reached, in which case nothing would have interrupted the
        // refill.
        QVERIFY(chosen);
        // The outer fill has to notice that it was overtaken and stop; carrying on would add
        // England's regions behind these two.
        QCOMPARE(f.cboCounty.texts(), (QStringList{u"Normandie"_s, u"Bretagne"_s}));
        QCOMPARE(f.cboCounty.currentIndex(), 0);
        QCOMPARE(f.cboCounty.outOfRange + f.cboCountry.outOfRange, 0);
    }

    void countryChosenDuringStoreSeesLinesStoredSoFar()
    {
        Fixture f;
        f.storeList({"44,England,999,Old region"});
        QVERIFY(catalogue_test::writeFile(f.copyPath(), "44,England,101,Kent\r\n44,England,102,Surrey\r\n"));
        QList<QStringList> seen;
        // Loads England at each turn of the store step. The turns of that load do not run this
        // action again, so seen gets one entry per stored line.
        f.turns.onTurn = [&](int) {
            f.load(44);
            seen.append(f.cboCounty.texts());
        };

        f.storeCopy();
        // Before the first line the old list is already gone: the default and the hint.
        QCOMPARE(seen, (QList<QStringList>{{u"Aberdeenshire"_s}, {u"Kent"_s}}));
        // The one message is the hint from the first turn. By the second turn a line is stored,
        // and the completed store shows nothing.
        QCOMPARE(f.messages.shown.size(), 1);
        QCOMPARE(f.storedList(), (QList<QByteArray>{"44,England,101,Kent", "44,England,102,Surrey"}));
        QCOMPARE(f.cboCounty.outOfRange + f.cboCountry.outOfRange, 0);
    }

    void cancelledStoreKeepsLinesWrittenSoFar()
    {
        Fixture f;
        QVERIFY(catalogue_test::writeFile(f.copyPath(), "1,A\r\n2,B\r\n3,C\r\n"));
        // Each turn comes before its line is written, so throwing at the third leaves two lines.
        // They are kept, not rolled back, and the exception reaches the caller.
        f.turns.onTurn = [](int turn) {
            if (turn == 3)
                throw base::Cancelled();
        };

        QVERIFY_THROWS_EXCEPTION(base::Cancelled, f.storeCopy());
        QCOMPARE(f.storedList(), (QList<QByteArray>{"1,A", "2,B"}));
    }
};

// The boxes are plain memory lists, so an application object without a GUI is enough. The moc
// include below is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(CountryListsTest)
#include "test_country_lists.moc"
