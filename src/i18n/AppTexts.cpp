#include "AppTexts.h"

#include "FormTexts.h"
#include "ServerTexts.h"
#include "TextTable.h"

namespace i18n {

namespace {
// The main button's caption as the window is made.
constexpr QStringView kFirstConnectCaption = u"Connect Corvane+";

constexpr Row kUpdateButton[] = {
    {kOtherCodes, u"Update Corvane+"},
    {Language::French, u"Mise à jour du Corvane+"},
    {Language::Finnish, u"Päivitä Corvane+"},
    {Language::Swedish, u"Uppdatera Corvane+"},
};
} // namespace

QString firstConnectCaption()
{
    return kFirstConnectCaption.toString();
}

QString updateButtonCaption(int code)
{
    return pick(kUpdateButton, code);
}

QString mainButtonCaption(MainButtonStep step, int code)
{
    switch (step) {
    case MainButtonStep::Connect:
        if (const std::optional<FormTexts::MainButtonText> connect = formTexts(code).mainButton)
            return connect->caption;
        break;
    case MainButtonStep::Update:
        return updateButtonCaption(code);
    case MainButtonStep::Close:
        return pick(kCloseProgramButton, code);
    }
    return firstConnectCaption();
}

} // namespace i18n
