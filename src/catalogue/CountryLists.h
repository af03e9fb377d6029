#pragma once

#include "base/Controls.h"
#include "base/Failure.h"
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
        // The copy could not be read: the owner is to be told.
        CopyUnreadable,
        // The store took the list only in part, or not at all (a read error in the
        // middle of the copy, a store that cannot be written). The window says
        // nothing of it.
        NotStoredWhole,
    };

    Outcome outcome = Outcome::NotAList;
    // What stopped the store, for CopyUnreadable and NotStoredWhole.
    std::optional<base::Failure> failure;
    // The lines as stored (blanks at both ends removed), in order; Stored only.
    QList<QByteArray> lines;
    // The copy of the response the list was stored from.
    QString copyPath = {};

    bool stored() const { return outcome == Outcome::Stored; }
};

// Stores the copy of a good country-list response at copyPath as the new country
// list, unless its first line marks it as no list.
CountryListStore StoreCountryList(basRegistry::Store &store, const QString &copyPath, const base::Turn &turn);

// What a fill of the combo boxes has for the owner.
enum class ComboFill {
    Done,
    // No list is stored and a country was chosen: the hint that a download brings
    // the latest lists is due.
    HintDue,
};

// The country and region drop-down lists and the stored country list.
class CountryLists {
public:
    CountryLists(basRegistry::Store &store, base::Turn turn, base::ListControl &cboCountry,
                 base::ListControl &cboCounty);

    // 0 fills the countries afresh; a country id fills that country's regions.
    ComboFill LoadCombos(qint16 intCountry);
    // The user chose the current row of cboCountry; also during the turns of an
    // earlier choice's refill, which then gives way to this one (and answers Done).
    ComboFill cboCountryClick();

private:
    ComboFill refillForChosenCountry();

    basRegistry::Store &store_;
    base::Turn turn_;
    base::ListControl &cboCountry_;
    base::ListControl &cboCounty_;
    bool refilling_ = false;
    bool choiceWaiting_ = false;
};

} // namespace catalogue
