#pragma once

#include "TextTable.h"

#include <QString>

// The messages of the country and region lists and of the transfer list.
namespace i18n {

inline constexpr Row kCountryListHint[] = {
    {kOtherCodes, u"Download any course to get the latest Country and Region lists"},
    {Language::French, u"Téléchargez un terrain pour actualiser la liste des pays et des régions"},
    {Language::Finnish, u"Lataa mikä tahansa kenttä saadaksesi näkyviin uusimmat kenttä listat"},
    {Language::Swedish, u"Nedladda en bana för att få den senaste listan av Land och Stad"},
};

// The same under every language code.
inline constexpr Row kCountryListStoreFailure[] = {
    {kOtherCodes, u"An Error occured while trying to store the Country/County list "},
};

// The transfer list did not reach the store whole; the same under every language code.
inline constexpr Row kTransferListStoreFailure[] = {
    {kOtherCodes, u"An error occurred while trying to store the transfer list "},
};

// %1 is the transfer limit in decimal.
inline constexpr Row kTransferLimitAdd[] = {
    {kOtherCodes,
     u"Maximum of %1 Courses reached, "
     u"remove some courses before adding new ones."},
    {Language::French,
     u"Maximum de %1 terrains atteints, "
     u"supprimez des terrains avant d'en rajouter."},
    {Language::Finnish,
     u"Kenttien maksimilukumäärä %1 saavutettu, ole hyvä ja poista joitain kenttiä "
     u"ennen kuin lisäät uusia."},
    {Language::Swedish, u"Maximal kvantitet %1 av banor vald, radera banor innan du väljer fler."},
};

inline constexpr Row kTransferLimitAddAll[] = {
    {kOtherCodes,
     u"Maximum of %1 Courses reached, "
     u"remove some courses before adding new ones."},
    {Language::French,
     u"%1 terrains maximum atteints, "
     u"supprimez des terrains avant d'en rajouter."},
    {Language::Finnish,
     u"Kenttien maksimilukumäärä %1 saavutettu, ole hyvä ja poista joitain kenttiä "
     u"ennen kuin lisäät uusia."},
    {Language::Swedish, u"Maximal kvantitet %1 av banor vald, radera banor innan du väljer fler."},
};

QString countryListHint(int code);
// The heading, CR LF, the path, CR LF, the number, " : " and the description.
QString countryListStoreFailure(const QString &path, int number, const QString &description);
QString transferLimitMessage(int code, bool addAll, int limit);
// The heading, CR LF, the store's path, CR LF, the number, " : " and the description.
QString transferListStoreFailure(const QString &path, int number, const QString &description);

} // namespace i18n
