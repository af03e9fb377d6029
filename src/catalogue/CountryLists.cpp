#include "CountryLists.h"

#include "CatalogueParse.h"
#include "LineReader.h"
#include "StoredList.h"

#include "base/Ansi.h"

#include <QScopeGuard>

#include <limits>

namespace catalogue {

using namespace Qt::Literals::StringLiterals;
using basRegistry::Root;

namespace {

const QByteArray kListPrefix = QByteArrayLiteral("List");

} // namespace

CountryLists::CountryLists(basRegistry::Store &store, base::Turn turn, base::ListControl &cboCountry,
                           base::ListControl &cboCounty)
    : store_(store)
    , turn_(std::move(turn))
    , cboCountry_(cboCountry)
    , cboCounty_(cboCounty)
{
}

ComboFill CountryLists::LoadCombos(qint16 intCountry)
{
    if (intCountry == 0)
        cboCountry_.clear();
    cboCounty_.clear();

    // One reading of the store for the whole list.
    const basRegistry::Batch batch(store_);
    const QByteArray countriesKey = basRegistry::productSubkey(basRegistry::kCountriesSubkey);
    if (!basRegistry::KeyExists(store_, Root::LocalMachine, countriesKey)) {
        if (intCountry == 0)
            cboCountry_.append(u"UK"_s, 1);
        cboCounty_.append(u"Aberdeenshire"_s, 1);
        return intCountry > 0 ? ComboFill::HintDue : ComboFill::Done;
    }

    for (int n = 1;; ++n) {
        const basRegistry::Value value
            = basRegistry::QueryValue(store_, Root::LocalMachine, countriesKey, kListPrefix + QByteArray::number(n));
        if (value.isEmpty())
            break;
        const CountryLine line = parseCountryLine(value.text());
        const bool ofChosenCountry = intCountry > 0 && line.countryId == intCountry;
        for (qsizetype pair = 0; pair < line.pairs.size(); ++pair) {
            turn_();
            if (choiceWaiting_)
                return ComboFill::Done;
            const std::optional<IdName> &entry = line.pairs[pair];
            if (!entry)
                continue;
            if (pair == 0 && intCountry == 0)
                cboCountry_.append(Ansi::toText(entry->name), entry->id);
            else if (pair > 0 && ofChosenCountry)
                cboCounty_.append(Ansi::toText(entry->name), entry->id);
        }
        if (cboCounty_.count() > 0)
            cboCounty_.setCurrentIndex(0);
    }
    return ComboFill::Done;
}

ComboFill CountryLists::cboCountryClick()
{
    // A country chosen during the turns of a refill would fill the region box from two
    // loops at once: the running refill stops at its next turn and starts over for the
    // country chosen last.
    if (refilling_) {
        choiceWaiting_ = true;
        return ComboFill::Done;
    }
    refilling_ = true;
    const auto done = qScopeGuard([this] {
        refilling_ = false;
        choiceWaiting_ = false;
    });
    ComboFill fill = ComboFill::Done;
    do {
        choiceWaiting_ = false;
        fill = refillForChosenCountry();
    } while (choiceWaiting_);
    return fill;
}

ComboFill CountryLists::refillForChosenCountry()
{
    const int row = cboCountry_.currentIndex();
    if (row < 0 || row >= cboCountry_.count())
        return ComboFill::Done;
    const qint32 id = cboCountry_.itemData(row);
    // Only ids that fit the chosen-country code are chosen; a wrapped id would name
    // another country or refill the country list.
    if (id < std::numeric_limits<qint16>::min() || id > std::numeric_limits<qint16>::max())
        return ComboFill::Done;
    return LoadCombos(qint16(id));
}

namespace {

// The read-back can differ although the store holds no recorded failure; the path/file access
// error then stands in, so the result still carries a reason.
base::Failure notStoredFailure(basRegistry::Store &store)
{
    return store.lastChangeFailure().value_or(base::Failure(
        base::FailureCode::PathFileAccess, base::Failure::classicDescription(base::FailureCode::PathFileAccess)));
}

} // namespace

CountryListStore StoreCountryList(basRegistry::Store &store, const QString &copyPath, const base::Turn &turn)
{
    using Outcome = CountryListStore::Outcome;
    CountryListStore result;
    result.copyPath = copyPath;
    std::optional<QByteArray> firstLine;
    try {
        LineReader copy(copyPath);
        firstLine = copy.next();
    } catch (const base::Failure &failure) {
        return {Outcome::CopyUnreadable, failure, {}, copyPath};
    }
    if (!firstLine || isRejectedCountryListHead(*firstLine))
        return {Outcome::NotAList, std::nullopt, {}, copyPath};

    {
        // The whole replacement reaches the store file as one write; a reader during
        // the turns sees the lines stored so far all the same.
        const basRegistry::Batch batch(store);
        basRegistry::DeleteKey(store, Root::LocalMachine, basRegistry::kProductKey, basRegistry::kCountriesSubkey);

        std::optional<LineReader> copy;
        try {
            copy.emplace(copyPath);
        } catch (const base::Failure &failure) {
            return {Outcome::CopyUnreadable, failure, {}, copyPath};
        }
        const QByteArray countriesKey = basRegistry::productSubkey(basRegistry::kCountriesSubkey);
        // A read error in the middle ends the store silently; the lines written so far
        // are the new list.
        try {
            for (int n = 1; !copy->atEnd(); ++n) {
                turn();
                const std::optional<QByteArray> line = copy->next();
                if (!line)
                    break;
                basRegistry::SetValue(store, Root::LocalMachine, countriesKey, kListPrefix + QByteArray::number(n),
                                      *line);
                result.lines.append(basRegistry::StoredText(*line));
            }
        } catch (const base::Failure &failure) {
            result.outcome = Outcome::NotStoredWhole;
            result.failure = failure;
            result.lines.clear();
            return result;
        }
    }
    if (!isStoredList(store, basRegistry::productSubkey(basRegistry::kCountriesSubkey), kListPrefix, result.lines)) {
        result.lines.clear();
        return {Outcome::NotStoredWhole, notStoredFailure(store), {}, copyPath};
    }
    result.outcome = Outcome::Stored;
    return result;
}

} // namespace catalogue
