#include "CatalogueTexts.h"

namespace i18n {

using namespace Qt::Literals::StringLiterals;

QString countryListHint(int code)
{
    return pick(kCountryListHint, code);
}

QString countryListStoreFailure(const QString &path, int number, const QString &description)
{
    // The caller's language plays no part, as this table has only the kOtherCodes row.
    return pick(kCountryListStoreFailure, kOtherCodes) + u"\r\n"_s + path + u"\r\n"_s + QString::number(number)
        + u" : "_s + description;
}

QString transferListStoreFailure(const QString &path, int number, const QString &description)
{
    return pick(kTransferListStoreFailure, kOtherCodes) + u"\r\n"_s + path + u"\r\n"_s + QString::number(number)
        + u" : "_s + description;
}

QString transferLimitMessage(int code, bool addAll, int limit)
{
    // Spans give both branches one type, whatever their row counts.
    return pick(addAll ? std::span<const Row>(kTransferLimitAddAll) : std::span<const Row>(kTransferLimitAdd), code)
        .arg(limit);
}

} // namespace i18n
