/*
 * Keeps the wordings of the server exchange as constant tables with one row per language, from
 * which pick(table, code) takes the text to show. The kOtherCodes row carries the English text and
 * serves English as well as the codes that have no row in that table. The error headings come
 * first because several tables below name them in place of a wording. The two-line statuses are
 * split over a pair of tables and joined by a function, so both tables of a pair have to cover the
 * same languages. Nothing here holds state, so the texts can be asked for in any order.
 */
#pragma once

#include "i18n/TextTable.h"

#include <QString>
#include <QStringView>

// The texts of the server exchange: the fetch failures, the download status and
// the outcome of a download run.
namespace i18n {

// The heading of an error response. Several outcome texts show it for the codes
// that have no wording of their own for them.
namespace ErrorHeading {
// Stands in kErrorResponseHeading alone. French has full wordings for an empty transfer list, a
// failed download and a lost device, so a change here alters what is shown for an error response
// and leaves those outcomes as they are.
inline constexpr QStringView French = u"*** Une erreur est survenue ***";
// Named by three tables: kErrorResponseHeading, kNoCoursesSelected and kDeviceDisconnected. A
// change here therefore shows in all three outcomes. The Dutch row of kDownloadFailed is a literal
// of its own and does not follow.
inline constexpr QStringView Dutch = u"*** Er is een fout opgetreden ***";
// Like its neighbours, a view that owns no characters. It points at a string literal, which lives
// as long as the program, so the tables can hold it without a copy. A view of a temporary QString
// in its place would be left pointing at freed memory.
inline constexpr QStringView Finnish = u"*** Virhe on tapahtunut ***";
// Has to stay constexpr: the table that names it is itself constexpr and is built while compiling.
// For the same reason the headings are declared above the tables.
inline constexpr QStringView Swedish = u"*** Ett fel uppstod ***";
// To give Spanish a wording of its own for one outcome, replace the heading in that table's row
// and leave this constant alone. Rewording it here for an empty transfer list, for example, would
// also change the text for an error response and for a disconnected device.
inline constexpr QStringView Spanish = u"*** Se ha producido un error ***";
// Stands in for missing wordings of outcomes that went wrong, not of those that went well. With
// the Portuguese code kNoCoursesSelected gives this heading, while kCoursesDownloadedFirstLine has
// no Portuguese row and gives the English "Courses Downloaded, ".
inline constexpr QStringView Portuguese = u"*** Ocorreu um erro ***";
// In kDeviceDisconnected this one line takes the place of a text that has a CR LF in the middle
// for English, French, Finnish and Swedish. Code that shows or splits that text must accept one
// line as well as two.
inline constexpr QStringView German = u"*** Es ist ein Fehler aufgetreten ***";
// Reached through the kOtherCodes row of kErrorResponseHeading, so it serves English, code 0, and
// also code 6, which has a flag button but no row in these tables. The other tables put a full
// English wording in their kOtherCodes row and do not need this heading.
inline constexpr QStringView English = u"*** An Error has occurred ***";
} // namespace ErrorHeading

// Fetch failure 520: no connection to the Internet could be opened.
inline constexpr Row kConnectionFailure[] = {
    {kOtherCodes,
     u"An error has occurred whilst trying to connect to the Internet. "
     u"You may not have established an Internet connection or there may "
     u"be a problem with your Internet Browser. Please check your internet"
     u"connection and browser settings before attempting another download."},
    {Language::French,
     u"Une erreur est survenue lors de la tentative de connexion à l'Internet. "
     u"Vous n 'êtes peut-être pas connecté à l'Internet, ou il y a un "
     u"problème avec votre Navigateur Internet. Merci de vérifier votre "
     u"connexion et les réglages de votre Navigateur Internet avant "
     u"d'essayer un nouveau téléchargement."},
    {Language::Dutch,
     u"Er is een fout opgetreden bij het maken van een internetverbinding. "
     u"De internetverbinding is niet gemaakt of er is een probleem met uw "
     u"internetbrowser. Controleer uw internetverbinding en "
     u"browserinstellingen voordat u nogmaals probeert te downloaden. "},
    {Language::Finnish,
     u"Virhe tapahtunut yrittäessä yhdistää Internettiin. "
     u"Internet yhteytesi saattaa olla vajaa tai selaimessasi "
     u"olla ongelmia. Tarkista internet Yhteytesi ennen kuin "
     u"yrität seuraavaa latausta."},
    {Language::Swedish,
     u"Ett fel uppstod vid anslutningen till internet. Du är "
     u"kanske inte ansluten till internet eller så är det fel "
     u"på webbläsaren. Kolla din internet anslutning och "
     u"webbläsar inställningarna innan du prövar ladda pånytt."},
    {Language::Spanish,
     u"Se ha producido un error al intentar conectar con Internet. "
     u"Puede que no haya establecido la conexión de Internet o que "
     u"haya un problema en su navegador de Internet. Compruebe su "
     u"conexión de Internet y la configuración del navegador antes "
     u"de intentar una nueva descarga. "},
    {Language::Portuguese,
     u"Ocorreu um erro ao tentar efectuar ligação à Internet. "
     u"Poderá não estabelecido ligação à Internet, ou poderá haver "
     u"algum problema com o seu programa de navegação na Internet. "
     u"Por favor, verifique a sua ligação à Internet, e as configurações "
     u"do software de navegação na Internet, antes de tentar nova ligação. "},
    {Language::German,
     u"Es ist ein Fehler beim Herstellen einer Verbindung zum "
     u"Internet aufgetreten. Sie haben möglicherweise keine "
     u"Internetverbindung eingerichtet, oder es liegt ein Problem mit "
     u"Ihrem Internet-Browser vor. Bitte überprüfen Sie Ihre Internet-"
     u"verbindung und die Browser-Einstellungen, bevor Sie "
     u"einen weiteren Download versuchen."},
};

// Fetch failure 521: the server gave no response.
inline constexpr Row kUrlFailure[] = {
    {kOtherCodes,
     u"An error has occurred whilst downloading the data "
     u"from the Mirovex Server. This error may "
     u"occur if you are not connected to the internet, your "
     u"firewall software has blocked the download process or "
     u"the Vantrel server is offline due to essential "
     u"maintenance. Please check your internet connection "
     u"and your firewall settings."},
    {Language::French,
     u"Une erreur est survenue pendant le téléchargement des données "
     u"du serveur de Mirovex. Cette erreur peut se produire "
     u"si vous n'êtes pas connecté à l'Internet ou si votre logiciel "
     u"pare feu bloque le téléchargement. Merci de vérifier votre "
     u"connection Internet et les réglages de votre pare feu."},
    {Language::Dutch,
     u"Er is een fout opgetreden bij het downloaden van de "
     u"gegevens van de server. Deze fout "
     u"kan optreden als u geen internetverbinding, als uw "
     u"firewallsoftware het downloadproces blokkeert of als de "
     u"Vantrel-server offline is vanwege noodzakelijk onderhoud. "
     u"Controleer uw internetverbinding en de firewallinstellingen."},
    {Language::Finnish,
     u"Virhe tapahtunut yrittäessä ladata tietokantaa Palvelimelta. "
     u"Tämä virhe saattaa ilmetä jos et ole yhdistettynä internettiin, "
     u"palomuurisi estää tietokannan lataamisen tai Vantrel tietokannan "
     u"palvelin on väliaikaisesti suljettu päivitysten johdosta. "
     u"Tarkista Internet ja palomuuri asetuksesi."},
    {Language::Swedish,
     u"Ett fel uppstod vid nedladdningen av information från server. "
     u"Detta kan bero på att du inte är ansluten till internet, din "
     u"brandmur har hindrat nedladdningen eller att Vantrel databasen "
     u"tillfälligt är avstängd av väsentliga skäl. Kolla internet- och "
     u"brandmur inställningarna."},
    {Language::Spanish,
     u"Se ha producido un error al descargar los datos del servidor "
     u"de Mirovex. Este error puede deberse a que no "
     u"está conectado a Internet, a que el software de cortafuegos ha "
     u"bloqueado el proceso de descarga o a que el servidor de Vantrel "
     u"no está en línea por motivos de mantenimiento. Compruebe su "
     u"conexión de Internet y la configuración del cortafuegos."},
    {Language::Portuguese,
     u"Ocorreu um erro ao descarregar dados do servidor Mirovex. "
     u"Este erro pode ocorrer se não estiver ligado à Internet, se o seu "
     u"software de 'firewall' tiver bloqueado o processo de descarregamento, "
     u"ou seu o servidor Vantrel não estiver a funcionar, devido a "
     u"manutenção essencial. Por favor, verifique a sua ligação à "
     u"Internet e as configurações do seu software de firewall."},
};

// The status while a run connects: two lines joined by CR LF.
inline constexpr Row kConnectingFirstLine[] = {
    {kOtherCodes, u"Please wait... "},
    {Language::French, u"Patientez SVP... "},
    {Language::Dutch, u"Even geduld a.u.b... "},
    {Language::Finnish, u"Ole hyvä ja odota... "},
    {Language::Swedish, u"Var god och vänta... "},
    {Language::Spanish, u"Espere un momento... "},
    {Language::Portuguese, u"Aguarde, por favor... "},
    {Language::German, u"Bitte warten... "},
};
// Covers the same languages as kConnectingFirstLine, and must go on doing so: connectingStatus
// picks from each table separately, so a language with a row in just one of them would get a
// status half in its own wording and half in English. The line break is added by that function and
// does not belong in a row. For French the result is "Patientez SVP... ", CR LF, "Connexion au
// serveur.", the blank at the end of the first line included.
inline constexpr Row kConnectingSecondLine[] = {
    {kOtherCodes, u"Connecting To Server"},
    {Language::French, u"Connexion au serveur."},
    {Language::Dutch, u"Verbinding met server wordt gemaakt"},
    {Language::Finnish, u"Yhdistää palvelimeen"},
    {Language::Swedish, u"Ansluter till servern"},
    {Language::Spanish, u"Conectando con el servidor"},
    {Language::Portuguese, u"A efectuar ligação ao servidor"},
    {Language::German, u"Verbindung zum Server"},
};

// The title of the message box of a failed download.
inline constexpr Row kDownloadErrorTitle[] = {
    {kOtherCodes, u"Corvane Ride Golf Error"},
    {Language::French, u"Problème de logiciel Corvane Ride Golf"},
    {Language::Dutch, u"Corvane Update Fout"},
    {Language::Finnish, u"Corvane Ride Rizeza Golf"},
    {Language::Swedish, u"Corvane Ride Rizeza Golf"},
    {Language::Spanish, u"Error del programa de actualización de Corvane"},
    {Language::Portuguese, u"Erro de actualização do Corvane"},
    {Language::German, u"Corvane Ride Golf-Fehler"},
};

// The description of the copy message for a course database that holds nothing.
inline constexpr char16_t kEmptyCourseDatabase[] = u"The course database from the server is empty.";

// The transfer to the device failed. English, French, Finnish and Swedish tell the owner how to
// reconnect and try again; Dutch, Spanish, Portuguese and German have a short line that names the
// failure, more exact than the general error heading. The compiler joins the pieces of a text with
// nothing between them, so the blank between two words has to stand inside one of the pieces:
// "Please disconnect Corvane " followed by "from USB lead". The text has no line breaks, so where
// it wraps is left to the control that shows it.
inline constexpr Row kDownloadFailed[] = {
    {kOtherCodes,
     u"Download Failed. Please disconnect Corvane "
     u"from USB lead, wait until the ‘Information’ screen is "
     u"displayed, then reconnect the Corvane to perform another "
     u"download"},
    {Language::French,
     u"Échec du téléchargement. Déconnecter "
     u"le Corvane du câble USB, attendre que l'écran "
     u"d'informations apparaisse, puis reconnecter le "
     u"Corvane pour tenter un nouveau téléchargement."},
    {Language::Dutch, u"*** Download mislukt ***"},
    {Language::Finnish,
     u"Lataus epäonnistui. Ole hyvä ja "
     u"irroita puhlimesi USB-johdosta, odota kunnes 'Informaatio' "
     u"ikkuna tulee näkyviin ja sitten yhdistä ouhelimesi "
     u"suorittaaksesi uuden latauksen."},
    {Language::Swedish,
     u"Laddningen.misslyckades. Koppla ur "
     u"mobilen från USB-kabeln och vänta tills ´Information´ "
     u"rutan visas. Anslut mobilen pånytt och börja om uppdateringen."},
    {Language::Spanish, u"*** Error de descarga ***"},
    {Language::Portuguese, u"*** Foi impossível efectuar o descarregamento ***"},
    {Language::German, u"*** Download fehlgeschlagen ***"},
};

// Gives each heading under its own language, with English in the kOtherCodes row so that a code
// without a row still gets a heading. The rows name the shared constants and do not repeat their
// text, which keeps this heading and the outcomes that borrow it word for word the same.
inline constexpr Row kErrorResponseHeading[] = {
    {kOtherCodes, ErrorHeading::English},
    {Language::French, ErrorHeading::French},
    {Language::Dutch, ErrorHeading::Dutch},
    {Language::Finnish, ErrorHeading::Finnish},
    {Language::Swedish, ErrorHeading::Swedish},
    {Language::Spanish, ErrorHeading::Spanish},
    {Language::Portuguese, ErrorHeading::Portuguese},
    {Language::German, ErrorHeading::German},
};

// A course list was received. Dutch, Spanish, Portuguese and German have no wording
// of their own for it and show the English text: the error heading in their place
// would tell the owner that a list which arrived whole had failed.
inline constexpr Row kCourseListReceived[] = {
    {kOtherCodes,
     u"Club list downloaded. Select which "
     u"golf courses are required and add to the list for "
     u"transfer to the Corvane+. If you wish to see "
     u"other golf courses available "
     u"select another county/region and click List Courses. "
     u"When you have chosen the courses to download "
     u"click Update Corvane+"},
    {Language::French,
     u"Liste des terrains téléchargée. "
     u"Choisissez les terrains de Golf requis et ajoutez "
     u"les à la liste de droite. Si vous voulez voir "
     u"d'autres terrains disponibles, choisissez "
     u"une autre région et cliquez sur Liste des Golfs. "
     u"Lorsque vous avez choisi tous les terrains "
     u"que vous désirez, cliquez sur Mise à jour du Corvane+."},
    {Language::Finnish,
     u"Kenttä lista ladattu. "
     u"Valitse haluamasi kentät ja lisää ne oikealla "
     u"sijaitsevaan listaan. Jos haluat nähdä muita "
     u"golfkenttiä saatavilla valitse toinen lääni ja "
     u"paina Listaa kentät.Kun olet valinnut haluamasi "
     u"kentät paina Päivitä Corvane+"},
    {Language::Swedish,
     u"Klubblistan är laddad. "
     u"Välj de banor du vill ladda ner och lägg banorna till "
     u"listan på högra sidan. Om du vill se andra tillgängliga "
     u"banor, välj en annat land och tryck på ´Lista banor´. "
     u"När du är klar, välj ´Uppdatera Corvane+´."},
};

// The transfer list is empty.
inline constexpr Row kNoCoursesSelected[] = {
    {kOtherCodes,
     u"No courses selected to download. "
     u"Select which golf courses are required and add to "
     u"the list for transferring to the Corvane+. "
     u"If you wish to see other "
     u"golf courses available select another county/region and "
     u"click List Courses. When you have chosen the courses "
     u"to download click Update Corvane+"},
    {Language::French,
     u"Aucun terrain sélectionné. "
     u"Choisissez les terrains de Golf requis et ajoutez "
     u"les à la liste de droite. Si vous voulez voir "
     u"d'autres terrains disponibles, choisissez une "
     u"autre région et cliquez sur Liste des Golfs. "
     u"Lorsque vous avez choisi tous les terrains "
     u"que vous désirez, cliquez sur Mise à "
     u"jour du Corvane+."},
    {Language::Dutch, ErrorHeading::Dutch},
    {Language::Finnish,
     u"Ei kenttiä valittuna ladattavaksi. "
     u"Valitse haluamasi kentät ja siirrä ne oikealla "
     u"sijaitsevaan listaan. Jos haluat nähdä muita "
     u"golfkenttiä saatavilla valitse toinen lääni ja "
     u"paina Listaa kentät. Kun olet valinnut kentät "
     u"paina Päivitä Corvane+ suorittaaksesi lataus."},
    {Language::Swedish,
     u"Du har inte valt banor att "
     u"nedladda .Välj de banor du vill ladda ner och "
     u"lägg banorna till listan på högra sidan. Om du "
     u"vill se andra tillgängliga banor, välj en annat "
     u"land och tryck på ´Lista banor´. När du är klar, "
     u"välj ´Uppdatera Corvane+´."},
    {Language::Spanish, ErrorHeading::Spanish},
    {Language::Portuguese, ErrorHeading::Portuguese},
    {Language::German, ErrorHeading::German},
};

// The transfer ended well: two status lines joined by CR LF, and the caption of
// the main button as the Close button.
inline constexpr Row kCoursesDownloadedFirstLine[] = {
    {kOtherCodes, u"Courses Downloaded, "},
    {Language::French, u"Terrains téléchargés, "},
    {Language::Finnish, u"Kentät ladattu, "},
    {Language::Swedish, u"Banorna är laddade. "},
};
// Has rows for the same languages as kCoursesDownloadedFirstLine, and a language added to one must
// be added to the other, since coursesDownloadedStatus picks the two lines separately. Dutch,
// Spanish, Portuguese and German are absent from both and so get both lines in English. An error
// heading in their place would report a finished transfer as a failure.
inline constexpr Row kCoursesDownloadedSecondLine[] = {
    {kOtherCodes, u"Disconnect Corvane Ride and exit program"},
    {Language::French, u"Déconnecter le Corvane Ride et fermer le programme"},
    {Language::Finnish, u"Irroita puhelimesi ja poistu ohjelmasta"},
    {Language::Swedish, u"Koppla ur mobilen och stäng uppdateringsprogrammet."},
};
// Covers the languages of the two status lines above, so the button and the status beside it
// change language together: with German both are English. The connect caption of the main button
// is kept elsewhere, in FormTexts::MainButtonText, so a new wording for the button may have to be
// made in both places. A single ampersand in a Qt button caption marks a shortcut letter; one that
// is meant to be read must be doubled.
inline constexpr Row kCloseProgramButton[] = {
    {kOtherCodes, u"Close Program"},
    {Language::French, u"Fermer l'application"},
    {Language::Finnish, u"Sulje Ohjelma"},
    {Language::Swedish, u"Stäng programmet"},
};

// The transfer did not go through.
inline constexpr Row kDeviceDisconnected[] = {
    {kOtherCodes,
     u"Corvane+ has been disconnected, "
     u"\r\n"
     u"Please restart the program and reconnect device."},
    {Language::French,
     u"Le Corvane+ a été déconnecté, "
     u"\r\n"
     u"Redémarrer l 'application et reconnecter le Corvane Ride."},
    {Language::Dutch, ErrorHeading::Dutch},
    {Language::Finnish,
     u"Corvane+ on irroitettu, "
     u"\r\n"
     u"Ole hyvä ja käynnistä ohjelma uudestaan ja yhdistä laite uudelleen."},
    {Language::Swedish,
     u"Corvane+ anslutning avkopplad, "
     u"\r\n"
     u"anslut Corvane pånytt och starta om uppdateringsprogrammet."},
    {Language::Spanish, ErrorHeading::Spanish},
    {Language::Portuguese, ErrorHeading::Portuguese},
    {Language::German, ErrorHeading::German},
};

// The two-line texts, joined by CR LF.
QString connectingStatus(int code);
// Accepts any code, since one without rows ends at the English text. The result has one CR LF
// between its lines and none after the last: Finnish gives "Kentät ladattu, ", CR LF, "Irroita
// puhelimesi ja poistu ohjelmasta". It is a new string on each call and does not follow a later
// change of language, so a status already on show has to be asked for again.
QString coursesDownloadedStatus(int code);
// The description of the failure of a body longer than limitBytes; the same English
// text in every language.
QString bodyTooLargeText(qint64 limitBytes);

} // namespace i18n
