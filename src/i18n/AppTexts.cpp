#include "AppTexts.h"

#include "FormTexts.h"
#include "ServerTexts.h"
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

std::optional<QString> mainButtonCaption(MainButtonStep step, int code)
{
    switch (step) {
    case MainButtonStep::Connect:
        if (const std::optional<FormTexts::MainButtonText> connect = formTexts(code).mainButton)
            return connect->caption;
        return std::nullopt;
    case MainButtonStep::Update:
        return updateButtonCaption(code);
    case MainButtonStep::Close:
        return pick(kCloseProgramButton, code);
    }
    return std::nullopt;
}

} // namespace i18n
