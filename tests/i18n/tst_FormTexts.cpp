/*
 * Checks what i18n::formTexts returns for a language code. The builder functions spell out the
 * expected texts of each language, starting from menus() and filling further groups only where the
 * language has them; a group left out stays an empty optional. textsByCode compares the result
 * with those tables field by field, presence first and content second.
 * textsAreWholeLinesInTheAnsiCodePage needs no expected table: it flattens a result with allTexts
 * and tests properties that each text must have. The tests share no state, so a new language needs
 * a builder and a data row, and a higher last code in the second test.
 */
#include "base/Ansi.h"
#include "i18n/FormTexts.h"
#include "i18n/TextTable.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using i18n::ButtonPlace;
using i18n::FormTexts;

// Makes FormTexts known to Qt's meta type system, through which QTest passes the cells of a data
// column from the _data slot to QFETCH.
Q_DECLARE_METATYPE(i18n::FormTexts)

namespace {

// Fills just the four texts that each language in the tables has. The optional groups stay
// disengaged, and callers add them afterwards. All four parameters are QString, so two swapped
// arguments still compile and show up only as a failed comparison.
FormTexts menus(const QString &menu, const QString &language, const QString &exit, const QString &caption)
{
    FormTexts texts;
    texts.mnuMain = menu;
    texts.mnuMainLanguage = language;
    texts.MnuMainExit = exit;
    texts.windowCaption = caption;
    return texts;
}

FormTexts english()
{
    // The blank at the end of the caption is part of the expected text, because QCOMPARE on
    // strings is exact. The French caption ends without one, so captions must not be trimmed or
    // unified here.
    FormTexts t = menus(u"&Menu"_s, u"&Language"_s, u"&Exit"_s, u"Corvane Ride Rizeza Golf "_s);
    // The aggregate is filled by position: the five texts go in the order country, region, club
    // list, transfer, list button, and the place of that button comes last.
    t.labels
        = FormTexts::Labels{u"Country"_s,      u"County/Region"_s,     u"Club List"_s, u"For Transfer to Corvane+"_s,
                            u"List Courses"_s, ButtonPlace{4440, 1215}};
    // Left and width of this button add up to the same right edge in the languages that place it:
    // 3960 + 1695 = 5655 here and 3460 + 2195 = 5655 for the longer French, Finnish and Swedish
    // captions. A wider button therefore grows to the left.
    t.mainButton = FormTexts::MainButtonText{u"Connect"_s, ButtonPlace{3960, 1695}};
    t.tooltips
        = FormTexts::Tooltips{u"Add Selected Club to Transfer List"_s, u"Add All Clubs to Transfer List"_s,
                              u"Remove Selected Club from Transfer List"_s, u"Remove All Clubs from Transfer List"_s};
    // Each entry is one displayed line, not one instruction. Continuation lines carry their indent
    // as leading blanks, and these count in the comparison just as a single trailing blank does.
    t.statusLines = QStringList{
        u"1. Make sure your phone is switched on, but with the Sat Nav"_s,
        u"     software turned off."_s,
        u"2. Connect your phone to your PC."_s,
        u"3. If the Active Sync software automatically launches, "_s,
        u"     close it before attempting a download."_s,
        u"4. Make sure you are connected to the internet and then "_s,
        u"    click the 'Connect' button below."_s,
    };
    return t;
}

FormTexts french()
{
    FormTexts t = menus(u"&Menu"_s, u"&Langue"_s, u"&Fermer"_s, u"Corvane Ride Golf Rizeza"_s);
    // The list button is wider than in English, 1415 against 1215, and starts further left, 4230
    // against 4440. The Finnish and Swedish tables use the same pair.
    t.labels = FormTexts::Labels{u"Pays"_s,
                                 u"Région"_s,
                                 u"Liste des Golfs"_s,
                                 u"A transférer vers le Corvane+"_s,
                                 u"Afficher les Golfs"_s,
                                 ButtonPlace{4230, 1415}};
    t.mainButton = FormTexts::MainButtonText{u"Connecter le Corvane Ride"_s, ButtonPlace{3460, 2195}};
    t.tooltips = FormTexts::Tooltips{u"Ajouter les terrains sélectionnés à la liste de transfert"_s,
                                     u"Ajouter tous les terrains à la liste de transfert"_s,
                                     u"Effacer les terrains sélectionnés de la liste de transfert"_s,
                                     u"Effacer tous les terrains de la liste de transfert"_s};
    // Three numbered steps spread over six entries, where English has four steps over seven. The
    // number of lines thus differs by language, and code that shows them cannot count on a fixed
    // one.
    t.statusLines = QStringList{
        u"1. S'assurer que le téléphone est allumé , mais que le logiciel "_s,
        u"     de navigation GPS est  fermé."_s,
        u"2. Si le logiciel Active Sync se lance automatiquement, "_s,
        u"     le fermer avant de commencer les mises à jour."_s,
        u"3. S'assurer que la connexion Internet est active et cliquer "_s,
        u"     sur le bouton 'Connecter' ci-dessous."_s,
    };
    return t;
}

FormTexts dutch()
{
    FormTexts t = menus(u"&Menu"_s, u"&Taal"_s, u"&Afsluiten"_s, u"Corvane Ride Rizeza updateprogramma "_s);
    // Dutch has a caption for the main button but no place, which is a different case from having
    // no main button text at all. Labels and tooltips are never assigned, so the test expects
    // these two groups to be absent.
    t.mainButton = FormTexts::MainButtonText{u"Verbinden"_s, std::nullopt};
    // The order matters beyond the plain comparison: the last test looks up the entry at index 6,
    // the one ending in two full stops. Inserting a line above it means adjusting that index.
    t.statusLines = QStringList{
        u"1.  Zet uw Corvane Ride aan."_s,
        u"2.  Selecteer de data die u wilt downloaden door op "_s,
        u"     Menu en Download Instellingen te klikken"_s,
        u"3.  Zodra u de data heeft geselecteerd, klikt u op 'OK'."_s,
        u"4.  Verbind de Corvane Ride met de computer."_s,
        u"5.  Selecteer 'Nee' als u gevraagd wordt of u een "_s,
        u"     ActiveSync partner wilt opzetten.."_s,
        u"6.  Wees er zeker van dat uw computer verbinding met het Internet heeft."_s,
        u"7.  Klik op 'Verbinden' om het downloaden te starten."_s,
    };
    return t;
}

FormTexts finnish()
{
    FormTexts t = menus(u"&Valikko"_s, u"&Kieli"_s, u"&Ulos"_s, u"Corvane Ride Rizeza Golf "_s);
    t.labels = FormTexts::Labels{
        u"Maa"_s, u"Lääni"_s, u"Kenttä lista"_s, u"Ladataan Corvane+"_s, u"Listaa kentät"_s, ButtonPlace{4230, 1415}};
    t.mainButton = FormTexts::MainButtonText{u"Yhdistä Corvane Ride"_s, ButtonPlace{3460, 2195}};
    t.tooltips
        = FormTexts::Tooltips{u"Lisää valitut kentät siirtolistalle"_s, u"Lisää kaikki kentät siirtolistalle"_s,
                              u"Poista valitut kentät siirtolistalta"_s, u"Poista kaikki kentät siirtolistalta"_s};
    t.statusLines = QStringList{
        u"1. Kytke puhelimeesi virta ja varmista että Corvane Ride Rizeza"_s,
        u"     navigointiohjemisto on suljettuna."_s,
        u"2. Yhdistä puhelimesi tietokoneeseen USB-kaapelilla."_s,
        u"3. Jos Active Sync ohjelmisto käynnistyy automaattisesti sulje"_s,
        u"     se ennen kuin yrität latausta."_s,
        u"4. Varmista että olet yhteydessä internettiin ja paina Yhdistä"_s,
        u"     nappia aloittaaksesi latauksen."_s,
    };
    return t;
}

FormTexts swedish()
{
    FormTexts t = menus(u"&Meny"_s, u"&Språk"_s, u"&Ut"_s, u"Corvane Ride Rizeza Golf "_s);
    t.labels = FormTexts::Labels{u"Land"_s,       u"Stad"_s,
                                 u"Klubblista"_s, u"Flytta över till Corvane+"_s,
                                 u"List banor"_s, ButtonPlace{4230, 1415}};
    t.mainButton = FormTexts::MainButtonText{u"Koppla Corvane Ride"_s, ButtonPlace{3460, 2195}};
    t.tooltips = FormTexts::Tooltips{
        u"Flytta över valda banor till laddningslistan "_s, u"Flytta över alla banorna till laddningslistan"_s,
        u"Raddera valda banorna från laddningslistan"_s, u"Raddera alla banorna från laddningslistan"_s};
    t.statusLines = QStringList{
        u"1. Sätt på din mobile och säkra dig om att Corvane Ride Rizeza "_s,
        u"     navigationsprogrammet är avstängt."_s,
        u"2. Koppla din mobilen till datorn med USB-kabeln."_s,
        u"3. Om Active Sync programmet startar automatiskt, stäng det"_s,
        u"     före laddningsförsöket."_s,
        u"4. Säkra dig om att du är kopplad till internet och tryck på"_s,
        u"     koppla för att börja laddningen."_s,
    };
    return t;
}

FormTexts spanish()
{
    // With nothing added to the result of menus(), all four optional groups are expected to be
    // absent. Portuguese is built in the same way.
    return menus(u"&Menú"_s, u"&Idioma"_s, u"&Salir"_s, u"Programa de actualización de Corvane Ride Rizeza "_s);
}

FormTexts portuguese()
{
    return menus(u"&Menu"_s, u"&Idioma"_s, u"&Sair"_s, u"Actualizador do Corvane Ride Rizeza "_s);
}

FormTexts german()
{
    FormTexts t = menus(u"&Menü"_s, u"&Sprache"_s, u"&Beenden"_s, u"Corvane Ride Rizeza Updater "_s);
    // The same shape as Dutch: a caption without a place, status lines, and neither labels nor
    // tooltips.
    t.mainButton = FormTexts::MainButtonText{u"Verbindung"_s, std::nullopt};
    t.statusLines = QStringList{
        u"1.  Schalten Sie Ihr Corvane Ride ein"_s,
        u"2.  Wählen Sie die zu herunterladenden Daten indem"_s,
        u"     Sie Menü und dann Einstellungen herunterladen "_s,
        u"     auswählen "_s,
        u"3.  Nachdem Sie die daten gewählt haben, klicken Sie "_s,
        u"     auf OK"_s,
        u"4.  Verbinden Sie Ihr Corvane Ride mit dem PC"_s,
        u"5.  Wählen Sie Nein, wenn Sie gefragt werden, ob eine"_s,
        u"     Partnerschaft erstellt werden soll"_s,
        u"6.  Vergewissern Sie sich, daß eine "_s,
        u"     Internetverbindung besteht"_s,
        u"7.  Klicken Sie auf Connect um das herunterladen"_s,
        u"     zu starten"_s,
    };
    return t;
}

// Every text the tables give for a code, so that whole-table properties can be checked.
QStringList allTexts(const FormTexts &t)
{
    // These four are present in any result; the groups below add to them only if engaged. English
    // yields 4 + 5 + 1 + 4 + 7 = 21 texts, Spanish just these 4. A text field added to FormTexts
    // must be added here too, or the property checks will pass over it.
    QStringList texts{t.mnuMain, t.mnuMainLanguage, t.MnuMainExit, t.windowCaption};
    // Reading through an empty optional is undefined behaviour, so each group is tested before
    // use. The button places are left out because they hold numbers, not texts.
    if (t.labels)
        texts << t.labels->lblCountry << t.labels->lblRegion << t.labels->lblClubList << t.labels->lblTransfer
              << t.labels->cmdListCourses;
    if (t.mainButton)
        texts << t.mainButton->caption;
    if (t.tooltips)
        texts << t.tooltips->cmdAdd << t.tooltips->cmdAddAll << t.tooltips->cmdRemove << t.tooltips->cmdRemoveAll;
    // Streaming one list into another appends its elements singly, so each status line is later
    // checked on its own.
    if (t.statusLines)
        texts << *t.statusLines;
    return texts;
}

} // namespace

// QTest finds the private slots through the meta object and pairs them by name: the slot with the
// suffix _data runs first and builds the rows, then the plain slot runs once for each row.
// Renaming one of a pair without the other breaks the link.
class tst_FormTexts : public QObject {
    Q_OBJECT
private slots:
    void textsByCode_data();
    void textsByCode();
    void textsAreWholeLinesInTheAnsiCodePage_data();
    void textsAreWholeLinesInTheAnsiCodePage();
};

void tst_FormTexts::textsByCode_data()
{
    // Columns have to be declared before the first row, and each row streams its cells in this
    // order. QFETCH finds them by these names and types.
    QTest::addColumn<int>("code");
    QTest::addColumn<FormTexts>("expected");

    QTest::newRow("0 English") << 0 << english();
    QTest::newRow("1 French") << 1 << french();
    QTest::newRow("2 Dutch: menus, caption, main button caption, status") << 2 << dutch();
    QTest::newRow("3 Finnish") << 3 << finnish();
    QTest::newRow("4 Swedish") << 4 << swedish();
    QTest::newRow("5 Spanish: menus and caption only") << 5 << spanish();
    // Code 6 has no table of its own; its texts must equal the English ones in each field.
    QTest::newRow("6 English (South Africa)") << 6 << english();
    QTest::newRow("7 Portuguese: menus and caption only") << 7 << portuguese();
    QTest::newRow("8 German: menus, caption, main button caption, status") << 8 << german();
    // Codes without a table must give the English texts. The values cover the nearest neighbours
    // of the range 0 to 8, which are -1 and 9, and both ends of a 16-bit integer.
    for (int code : {-1, 9, 12, 32767, -32768})
        QTest::addRow("out of range %d", code) << code << english();
}

// Compares member by member instead of whole structures, so that a failure names the field that
// differs. A field added to FormTexts needs a line here to be covered.
void tst_FormTexts::textsByCode()
{
    QFETCH(int, code);
    QFETCH(FormTexts, expected);
    const FormTexts actual = i18n::formTexts(code);

    QCOMPARE(actual.mnuMain, expected.mnuMain);
    QCOMPARE(actual.mnuMainLanguage, expected.mnuMainLanguage);
    QCOMPARE(actual.MnuMainExit, expected.MnuMainExit);
    QCOMPARE(actual.windowCaption, expected.windowCaption);

    // This comparison must come before the block below: a failed QCOMPARE returns from the test,
    // so once past it an engaged expected group means that the actual one is engaged as well and
    // may be read.
    QCOMPARE(actual.labels.has_value(), expected.labels.has_value());
    if (expected.labels) {
        QCOMPARE(actual.labels->lblCountry, expected.labels->lblCountry);
        QCOMPARE(actual.labels->lblRegion, expected.labels->lblRegion);
        QCOMPARE(actual.labels->lblClubList, expected.labels->lblClubList);
        QCOMPARE(actual.labels->lblTransfer, expected.labels->lblTransfer);
        QCOMPARE(actual.labels->cmdListCourses, expected.labels->cmdListCourses);
        QCOMPARE(actual.labels->listCoursesPlace.left, expected.labels->listCoursesPlace.left);
        QCOMPARE(actual.labels->listCoursesPlace.width, expected.labels->listCoursesPlace.width);
    }

    QCOMPARE(actual.mainButton.has_value(), expected.mainButton.has_value());
    if (expected.mainButton) {
        QCOMPARE(actual.mainButton->caption, expected.mainButton->caption);
        // The place is an optional inside an optional, so the same two-step check is repeated one
        // level down. For Dutch and German both sides must be empty here, and the numbers are
        // skipped.
        QCOMPARE(actual.mainButton->place.has_value(), expected.mainButton->place.has_value());
        if (expected.mainButton->place) {
            QCOMPARE(actual.mainButton->place->left, expected.mainButton->place->left);
            QCOMPARE(actual.mainButton->place->width, expected.mainButton->place->width);
        }
    }

    QCOMPARE(actual.tooltips.has_value(), expected.tooltips.has_value());
    if (expected.tooltips) {
        QCOMPARE(actual.tooltips->cmdAdd, expected.tooltips->cmdAdd);
        QCOMPARE(actual.tooltips->cmdAddAll, expected.tooltips->cmdAddAll);
        QCOMPARE(actual.tooltips->cmdRemove, expected.tooltips->cmdRemove);
        QCOMPARE(actual.tooltips->cmdRemoveAll, expected.tooltips->cmdRemoveAll);
    }

    QCOMPARE(actual.statusLines.has_value(), expected.statusLines.has_value());
    // The lists are compared whole, which covers their length, the order of the lines and the
    // blanks in them.
    if (expected.statusLines)
        QCOMPARE(*actual.statusLines, *expected.statusLines);
}

void tst_FormTexts::textsAreWholeLinesInTheAnsiCodePage_data()
{
    QTest::addColumn<int>("code");
    // Covers the codes 0 to 8, including 6, which shares the English texts. A language added after
    // 8 needs a higher bound here.
    for (int code = 0; code <= 8; ++code)
        QTest::addRow("code %d", code) << code;
}

void tst_FormTexts::textsAreWholeLinesInTheAnsiCodePage()
{
    QFETCH(int, code);
    const FormTexts texts = i18n::formTexts(code);

    for (const QString &text : allTexts(texts)) {
        QVERIFY2(!text.isEmpty(), "an empty text would blank its control");
        // The label joins the lines itself; a break inside a line, or after the
        // last one, would show an extra empty line.
        QVERIFY2(!text.contains(u'\r') && !text.contains(u'\n'), qPrintable(text));
        // One trailing blank is accepted, since several captions and status lines end that way;
        // two or more are rejected.
        QVERIFY2(!text.endsWith(u"  "_s), qPrintable(text));
        // A text must come back unchanged from the trip to bytes and back. This guards accented
        // letters such as those in the Finnish and Swedish tables, which plain ASCII texts would
        // not exercise.
        QCOMPARE(Ansi::toText(Ansi::toBytes(text)), text);
    }
    // Pins the double full stop at the end of the seventh Dutch entry, index 6, so that it is not
    // tidied into a single one.
    if (code == i18n::Language::Dutch)
        QVERIFY(texts.statusLines->at(6).endsWith(u"opzetten.."_s));
}

// The texts are plain strings, so a core application without a display is enough to run these
// tests.
QTEST_GUILESS_MAIN(tst_FormTexts)
#include "tst_FormTexts.moc"
