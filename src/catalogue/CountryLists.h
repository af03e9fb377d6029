#pragma once

#include "base/Controls.h"
#include "base/Failure.h"
#include "base/MessageBoxes.h"
#include "base/Session.h"
#include "base/Turn.h"
#include "settings/basRegistry.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace catalogue {

// What became of a country-list response.
struct CountryListStore {
    enum class Outcome {
        // The stored list now holds exactly the lines of the response.
        Stored,
        // An empty response, an error text or a web page: the stored list stays.
        NotAList,
        // The copy could not be read; the store-failure message has been shown.
        CopyUnreadable,
        // The store took the list only in part, or not at all (a read error in the
        // middle of the copy, a store that cannot be written). Nothing is shown.
        NotStoredWhole,
    };

    Outcome outcome = Outcome::NotAList;
    // What stopped the store, for CopyUnreadable and NotStoredWhole.
    std::optional<base::Failure> failure;
    // The lines as stored (blanks at both ends removed), in order; Stored only.
    QList<QByteArray> lines;

    bool stored() const { return outcome == Outcome::Stored; }
};

// Stores the copy of a good country-list response at copyPath as the new country
// list, unless its first line marks it as no list. Failures of the copy's first
// opening are shown; everything else is told only in the result.
CountryListStore StoreCountryList(basRegistry::Store &store, const QString &copyPath, const base::Turn &turn,
                                  base::MessageBoxes &messages);

// The country and region drop-down lists and the stored country list.
class CountryLists {
public:
    CountryLists(basRegistry::Store &store, base::Session &session, base::Turn turn, base::MessageBoxes &messages,
                 base::ListControl &cboCountry, base::ListControl &cboCounty);

    // 0 fills the countries afresh; a country id fills that country's regions.
    void LoadCombos(qint16 intCountry);
    // The user chose the current row of cboCountry; also during the turns of an
    // earlier choice's refill, which then gives way to this one.
    void cboCountryClick();

private:
    void refillForChosenCountry();

    basRegistry::Store &store_;
    base::Session &session_;
    base::Turn turn_;
    base::MessageBoxes &messages_;
    base::ListControl &cboCountry_;
    base::ListControl &cboCounty_;
    bool refilling_ = false;
    bool choiceWaiting_ = false;
};

} // namespace catalogue
