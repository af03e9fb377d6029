#include "BackupTexts.h"

#include "TextTable.h"

namespace i18n {

namespace {
// Each mnemonic differs from those of the other entries of the menu in the same
// language (Language, About, Exit).
constexpr Row kHandheldCoursesMenu[] = {
    {kOtherCodes, u"Courses on the &Handheld"},     {Language::French, u"&Golfs sur l'appareil"},
    {Language::Dutch, u"&Banen op het toestel"},    {Language::Finnish, u"&Laitteen kentät"},
    {Language::Swedish, u"&Banor på enheten"},      {Language::Spanish, u"&Campos en el dispositivo"},
    {Language::Portuguese, u"&Campos no aparelho"}, {Language::German, u"&Golfplätze auf dem Gerät"},
};
constexpr Row kRestoreMenu[] = {
    {kOtherCodes, u"&Restore Earlier Courses"},          {Language::French, u"&Restaurer des golfs précédents"},
    {Language::Dutch, u"Eerdere banen &herstellen"},     {Language::Finnish, u"&Palauta aiemmat kentät"},
    {Language::Swedish, u"Åte&rställ tidigare banor"},   {Language::Spanish, u"&Restaurar campos anteriores"},
    {Language::Portuguese, u"&Repor campos anteriores"}, {Language::German, u"Frühere Golfplätze &wiederherstellen"},
};
} // namespace

QString handheldCoursesMenuCaption(int code)
{
    return pick(kHandheldCoursesMenu, code);
}

QString restoreMenuCaption(int code)
{
    return pick(kRestoreMenu, code);
}

} // namespace i18n
