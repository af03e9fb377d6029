#pragma once

#include "base/Controls.h"
#include "base/Failure.h"
#include "base/MessageBoxes.h"
#include "base/Session.h"
#include "base/Turn.h"
#include "settings/basRegistry.h"

namespace catalogue {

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
    // Stores the copy of a good country-list response at strTempFolder + strCountyFile.
    void StoreCountryList();

private:
    void refillForChosenCountry();
    QString countyFilePath() const;
    void showStoreFailure(const base::Failure &failure);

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
