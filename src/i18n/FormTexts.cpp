/*
 * Builds the window texts of one language code from constant tables, for the caller to apply to
 * the main window. formTexts fills the menu and caption texts for every code, then decides group
 * by group, through sets(), whether the code gets that group at all; a group that is not set stays
 * std::nullopt. One table decides for its whole group, so the other tables of the group must list
 * the same codes. Button places follow a similar rule in placeFor. There is no shared state: every
 * call returns a fresh FormTexts.
 */
#include "FormTexts.h"

#include "TextTable.h"

#include <span>

using namespace Qt::Literals::StringLiterals;

namespace i18n {
namespace {

// Menus and window caption: every code.
constexpr Row kMnuMain[] = {
    {kOtherCodes, u"&Menu"},          {Language::French, u"&Menu"},  {Language::Dutch, u"&Menu"},
    {Language::Finnish, u"&Valikko"}, {Language::Swedish, u"&Meny"}, {Language::Spanish, u"&Menú"},
    {Language::Portuguese, u"&Menu"}, {Language::German, u"&Menü"},
};
// The & makes the letter after it the keyboard mnemonic when Qt shows the text in a menu, so each
// translation places its own: L in the English row, T in the Dutch one.
constexpr Row kMnuMainLanguage[] = {
    {kOtherCodes, u"&Language"},        {Language::French, u"&Langue"},  {Language::Dutch, u"&Taal"},
    {Language::Finnish, u"&Kieli"},     {Language::Swedish, u"&Språk"},  {Language::Spanish, u"&Idioma"},
    {Language::Portuguese, u"&Idioma"}, {Language::German, u"&Sprache"},
};
constexpr Row kMnuMainExit[] = {
    {kOtherCodes, u"&Exit"},          {Language::French, u"&Fermer"},  {Language::Dutch, u"&Afsluiten"},
    {Language::Finnish, u"&Ulos"},    {Language::Swedish, u"&Ut"},     {Language::Spanish, u"&Salir"},
    {Language::Portuguese, u"&Sair"}, {Language::German, u"&Beenden"},
};
constexpr Row kWindowCaption[] = {
    {kOtherCodes, u"Corvane Ride Rizeza Golf "},
    {Language::French, u"Corvane Ride Golf Rizeza"},
    {Language::Dutch, u"Corvane Ride Rizeza updateprogramma "},
    {Language::Finnish, u"Corvane Ride Rizeza Golf "},
    {Language::Swedish, u"Corvane Ride Rizeza Golf "},
    {Language::Spanish, u"Programa de actualización de Corvane Ride Rizeza "},
    {Language::Portuguese, u"Actualizador do Corvane Ride Rizeza "},
    {Language::German, u"Corvane Ride Rizeza Updater "},
};

// The four labels and the List Courses button.
constexpr Row kLblCountry[] = {
    {kOtherCodes, u"Country"},
    {Language::French, u"Pays"},
    {Language::Finnish, u"Maa"},
    {Language::Swedish, u"Land"},
};
// formTexts asks only kLblCountry whether the labels are set, then picks from this table and the
// next three without a check. They must have rows for the same codes: a Dutch row added here alone
// would not be reached, because sets(kLblCountry, code) stays false for Dutch.
constexpr Row kLblRegion[] = {
    {kOtherCodes, u"County/Region"},
    {Language::French, u"Région"},
    {Language::Finnish, u"Lääni"},
    {Language::Swedish, u"Stad"},
};
constexpr Row kLblClubList[] = {
    {kOtherCodes, u"Club List"},
    {Language::French, u"Liste des Golfs"},
    {Language::Finnish, u"Kenttä lista"},
    {Language::Swedish, u"Klubblista"},
};
constexpr Row kLblTransfer[] = {
    {kOtherCodes, u"For Transfer to Corvane+"},
    {Language::French, u"A transférer vers le Corvane+"},
    {Language::Finnish, u"Ladataan Corvane+"},
    {Language::Swedish, u"Flytta över till Corvane+"},
};
constexpr Row kCmdListCourses[] = {
    {kOtherCodes, u"List Courses"},
    {Language::French, u"Afficher les Golfs"},
    {Language::Finnish, u"Listaa kentät"},
    {Language::Swedish, u"List banor"},
};

// The main button's connect caption.
constexpr Row kCmdUpdateDevice[] = {
    {kOtherCodes, u"Connect"},
    {Language::French, u"Connecter le Corvane Ride"},
    {Language::Dutch, u"Verbinden"},
    {Language::Finnish, u"Yhdistä Corvane Ride"},
    {Language::Swedish, u"Koppla Corvane Ride"},
    {Language::German, u"Verbindung"},
};

// Tooltips of the arrow buttons.
constexpr Row kCmdAddTip[] = {
    {kOtherCodes, u"Add Selected Club to Transfer List"},
    {Language::French, u"Ajouter les terrains sélectionnés à la liste de transfert"},
    {Language::Finnish, u"Lisää valitut kentät siirtolistalle"},
    {Language::Swedish, u"Flytta över valda banor till laddningslistan "},
};
// kCmdAddTip decides for all four tooltips, so this table and the two remove tables keep to its
// codes.
constexpr Row kCmdAddAllTip[] = {
    {kOtherCodes, u"Add All Clubs to Transfer List"},
    {Language::French, u"Ajouter tous les terrains à la liste de transfert"},
    {Language::Finnish, u"Lisää kaikki kentät siirtolistalle"},
    {Language::Swedish, u"Flytta över alla banorna till laddningslistan"},
};
constexpr Row kCmdRemoveTip[] = {
    {kOtherCodes, u"Remove Selected Club from Transfer List"},
    {Language::French, u"Effacer les terrains sélectionnés de la liste de transfert"},
    {Language::Finnish, u"Poista valitut kentät siirtolistalta"},
    {Language::Swedish, u"Raddera valda banorna från laddningslistan"},
};
constexpr Row kCmdRemoveAllTip[] = {
    {kOtherCodes, u"Remove All Clubs from Transfer List"},
    {Language::French, u"Effacer tous les terrains de la liste de transfert"},
    {Language::Finnish, u"Poista kaikki kentät siirtolistalta"},
    {Language::Swedish, u"Raddera alla banorna från laddningslistan"},
};

// The numbered instructions of the status label, lines separated by CR LF.
constexpr Row kStatusInstructions[] = {
    {kOtherCodes,
     u"1. Make sure your phone is switched on, but with the Sat Nav\r\n"
     u"     software turned off.\r\n"
     u"2. Connect your phone to your PC.\r\n"
     u"3. If the Active Sync software automatically launches, \r\n"
     u"     close it before attempting a download.\r\n"
     u"4. Make sure you are connected to the internet and then \r\n"
     u"    click the 'Connect' button below."},
    {Language::French,
     u"1. S'assurer que le téléphone est allumé , mais que le logiciel \r\n"
     u"     de navigation GPS est  fermé.\r\n"
     u"2. Si le logiciel Active Sync se lance automatiquement, \r\n"
     u"     le fermer avant de commencer les mises à jour.\r\n"
     u"3. S'assurer que la connexion Internet est active et cliquer \r\n"
     u"     sur le bouton 'Connecter' ci-dessous."},
    {Language::Dutch,
     u"1.  Zet uw Corvane Ride aan.\r\n"
     u"2.  Selecteer de data die u wilt downloaden door op \r\n"
     u"     Menu en Download Instellingen te klikken\r\n"
     u"3.  Zodra u de data heeft geselecteerd, klikt u op 'OK'.\r\n"
     u"4.  Verbind de Corvane Ride met de computer.\r\n"
     u"5.  Selecteer 'Nee' als u gevraagd wordt of u een \r\n"
     u"     ActiveSync partner wilt opzetten..\r\n"
     u"6.  Wees er zeker van dat uw computer verbinding met het Internet heeft.\r\n"
     u"7.  Klik op 'Verbinden' om het downloaden te starten."},
    {Language::Finnish,
     u"1. Kytke puhelimeesi virta ja varmista että Corvane Ride Rizeza\r\n"
     u"     navigointiohjemisto on suljettuna.\r\n"
     u"2. Yhdistä puhelimesi tietokoneeseen USB-kaapelilla.\r\n"
     u"3. Jos Active Sync ohjelmisto käynnistyy automaattisesti sulje\r\n"
     u"     se ennen kuin yrität latausta.\r\n"
     u"4. Varmista että olet yhteydessä internettiin ja paina Yhdistä\r\n"
     u"     nappia aloittaaksesi latauksen."},
    {Language::Swedish,
     u"1. Sätt på din mobile och säkra dig om att Corvane Ride Rizeza \r\n"
     u"     navigationsprogrammet är avstängt.\r\n"
     u"2. Koppla din mobilen till datorn med USB-kabeln.\r\n"
     u"3. Om Active Sync programmet startar automatiskt, stäng det\r\n"
     u"     före laddningsförsöket.\r\n"
     u"4. Säkra dig om att du är kopplad till internet och tryck på\r\n"
     u"     koppla för att börja laddningen."},
    {Language::German,
     u"1.  Schalten Sie Ihr Corvane Ride ein\r\n"
     u"2.  Wählen Sie die zu herunterladenden Daten indem\r\n"
     u"     Sie Menü und dann Einstellungen herunterladen \r\n"
     u"     auswählen \r\n"
     u"3.  Nachdem Sie die daten gewählt haben, klicken Sie \r\n"
     u"     auf OK\r\n"
     u"4.  Verbinden Sie Ihr Corvane Ride mit dem PC\r\n"
     u"5.  Wählen Sie Nein, wenn Sie gefragt werden, ob eine\r\n"
     u"     Partnerschaft erstellt werden soll\r\n"
     u"6.  Vergewissern Sie sich, daß eine \r\n"
     u"     Internetverbindung besteht\r\n"
     u"7.  Klicken Sie auf Connect um das herunterladen\r\n"
     u"     zu starten"},
};

// Places in twips. Codes with wider texts move both buttons to the left and widen them.
struct PlaceRow {
    int code;
    ButtonPlace place;
};
// French, Finnish and Swedish start 210 twips further left and are 200 wider, so the right edge
// moves from 4440 + 1215 = 5655 to 4230 + 1415 = 5645.
constexpr PlaceRow kListCoursesPlace[] = {
    {kOtherCodes, {4440, 1215}},
    {Language::French, {4230, 1415}},
    {Language::Finnish, {4230, 1415}},
    {Language::Swedish, {4230, 1415}},
};
// The right edge stays put: 3960 + 1695 and 3460 + 2195 both give 5655, so the button grows by 500
// twips to the left only. Dutch and German have a connect caption but no row here, so only their
// caption is set.
constexpr PlaceRow kUpdateDevicePlace[] = {
    {kOtherCodes, {3960, 1695}},
    {Language::French, {3460, 2195}},
    {Language::Finnish, {3460, 2195}},
    {Language::Swedish, {3460, 2195}},
};

// Codes with a wording of their own somewhere; every other code shows the English rows.
bool usesEnglishRows(int code)
{
    // A new language needs its case here. Without it the code counts as English: sets() is true
    // for every group, even one whose table has no row for the language, and placeFor hands out
    // the kOtherCodes place.
    switch (code) {
    case Language::French:
    case Language::Dutch:
    case Language::Finnish:
    case Language::Swedish:
    case Language::Spanish:
    case Language::Portuguese:
    case Language::German:
        return false;
    default:
        return true;
    }
}

// A group is set for a code that has its own row in the group's table, and for
// every code that shows the English rows.
bool sets(std::span<const Row> table, int code)
{
    // Dutch has rows in kCmdUpdateDevice and kStatusInstructions but none in kLblCountry or
    // kCmdAddTip, so its labels and tooltips stay unset. Spanish has a row in none of the four and
    // sets the menus and the caption only.
    return usesEnglishRows(code) || hasOwnRow(table, code);
}

// The code's own row wins at once, while the kOtherCodes row is kept aside until the loop ends, so
// the order of the rows does not matter. A language without a row gets std::nullopt and not the
// English place: in kUpdateDevicePlace French gives {3460, 2195}, Dutch gives nothing.
std::optional<ButtonPlace> placeFor(std::span<const PlaceRow> table, int code)
{
    std::optional<ButtonPlace> other;
    for (const PlaceRow &row : table) {
        if (row.code == kOtherCodes)
            other = row.place;
        else if (row.code == code)
            return row.place;
    }
    if (usesEnglishRows(code))
        return other;
    return std::nullopt;
}

} // namespace

FormTexts formTexts(int code)
{
    FormTexts texts;
    texts.mnuMain = pick(kMnuMain, code);
    texts.mnuMainLanguage = pick(kMnuMainLanguage, code);
    texts.MnuMainExit = pick(kMnuMainExit, code);
    texts.windowCaption = pick(kWindowCaption, code);

    if (sets(kLblCountry, code)) {
        FormTexts::Labels labels;
        labels.lblCountry = pick(kLblCountry, code);
        labels.lblRegion = pick(kLblRegion, code);
        labels.lblClubList = pick(kLblClubList, code);
        labels.lblTransfer = pick(kLblTransfer, code);
        labels.cmdListCourses = pick(kCmdListCourses, code);
        // kListCoursesPlace lists the same codes as kLblCountry, so placeFor has a value whenever
        // this branch runs. If the two tables drifted apart, the fallback would give the button
        // left 0 and width 0.
        labels.listCoursesPlace = placeFor(kListCoursesPlace, code).value_or(ButtonPlace{});
        texts.labels = labels;
    }

    if (sets(kCmdUpdateDevice, code))
        texts.mainButton = FormTexts::MainButtonText{pick(kCmdUpdateDevice, code), placeFor(kUpdateDevicePlace, code)};

    if (sets(kCmdAddTip, code)) {
        // The values go by position into cmdAdd, cmdAddAll, cmdRemove and cmdRemoveAll. All four
        // are QString, so a swapped pair would still compile.
        texts.tooltips = FormTexts::Tooltips{pick(kCmdAddTip, code), pick(kCmdAddAllTip, code),
                                             pick(kCmdRemoveTip, code), pick(kCmdRemoveAllTip, code)};
    }

    // No text ends in CR LF, so the split leaves no empty last entry; it does not trim, so indents
    // and trailing spaces stay. English gives 7 entries, German 13.
    if (sets(kStatusInstructions, code))
        texts.statusLines = pick(kStatusInstructions, code).split(u"\r\n"_s);

    return texts;
}

} // namespace i18n
