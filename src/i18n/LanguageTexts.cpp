/*
 * Supplies the wording of the language dialog and of the message about a language that could not
 * be stored. The caption follows the language code through pick, while the tooltips are found by
 * array position and stay English.
 */
#include "LanguageTexts.h"

#include "TextTable.h"

#include <iterator>

namespace i18n {
namespace {

constexpr Row kLanguageDialogCaption[] = {
    {kOtherCodes, u"Please select language"},
    {Language::French, u"Langue"},
    {Language::Dutch, u"Taal"},
    {Language::Finnish, u"Kieli"},
    {Language::Swedish, u"Språk"},
    {Language::Spanish, u"Idioma"},
    {Language::Portuguese, u"língua"},
    {Language::German, u"Sprache"},
};

// By the language code each flag button selects.
constexpr QStringView kFlagTooltips[] = {
    u"English",   u"French", u"Dutch", u"Finnish", u"Swedish", u"Spanish", u"South Africa (English)",
    u"Portugese", u"German",
};

// The message functions pass kOtherCodes itself to pick, so a translated row added here or to the
// title would not be used.
constexpr Row kLanguageNotStoredMessage[] = {
    {kOtherCodes, u"The language could not be stored in the registry"},
};
constexpr Row kLanguageNotStoredTitle[] = {
    {kOtherCodes, u"Corvane Ride Updater Error"},
};

} // namespace

QString languageDialogCaption(int code)
{
    return pick(kLanguageDialogCaption, code);
}

QString flagTooltip(int index)
{
    if (index < 0 || index >= int(std::size(kFlagTooltips)))
        return {};
    return kFlagTooltips[index].toString();
}

QString languageNotStoredMessage()
{
    return pick(kLanguageNotStoredMessage, kOtherCodes);
}

QString languageNotStoredTitle()
{
    return pick(kLanguageNotStoredTitle, kOtherCodes);
}

} // namespace i18n
