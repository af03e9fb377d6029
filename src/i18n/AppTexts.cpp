/*
 * Supplies the main button's caption by looking the language code up in a table of four rows,
 * kOtherCodes among them.
 */
#include "AppTexts.h"

#include "TextTable.h"

namespace i18n {

namespace {
constexpr Row kUpdateButton[] = {
    {kOtherCodes, u"Update Corvane+"},
    {Language::French, u"Mise à jour du Corvane+"},
    {Language::Finnish, u"Päivitä Corvane+"},
    {Language::Swedish, u"Uppdatera Corvane+"},
};
} // namespace

QString updateButtonCaption(int code)
{
    return pick(kUpdateButton, code);
}

} // namespace i18n
