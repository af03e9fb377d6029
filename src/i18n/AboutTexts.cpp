#include "AboutTexts.h"

#include "TextTable.h"

using namespace Qt::Literals::StringLiterals;

namespace i18n {

namespace {
// Each mnemonic differs from those of the other two entries of the menu in the same
// language.
constexpr Row kAboutMenu[] = {
    {kOtherCodes, u"&About"},          {Language::French, u"À &propos"}, {Language::Dutch, u"&Over"},
    {Language::Finnish, u"&Tietoja"},  {Language::Swedish, u"&Om"},      {Language::Spanish, u"&Acerca de"},
    {Language::Portuguese, u"S&obre"}, {Language::German, u"&Über"},
};
} // namespace

QString aboutMenuCaption(int code)
{
    return pick(kAboutMenu, code);
}

QString aboutTitle()
{
    return u"About Corvane Ride"_s;
}

QString aboutText(const AboutFacts &facts)
{
    QString text = u"Corvane Ride Rizeza course updater\n"_s;
    text += u"Version "_s + facts.version + u" (the window's title shows it as v"_s + facts.captionVersion + u")\n\n"_s;
    text += u"Course server: "_s + QString::fromLatin1(facts.endpoint);
    text += facts.testServer ? u" (a test server)\n"_s : u"\n"_s;
    text += u"Settings: "_s + facts.settingsFile + u"\n"_s;
    text += u"Backups of the handheld's courses: "_s
        + (facts.backupFolder.isEmpty() ? u"none are kept"_s : facts.backupFolder) + u"\n"_s;
    text += u"Temporary files: "_s + facts.tempFolder + u"\n"_s;
    text += u"Logs: this program writes none; the USB link service logs to\n"_s;
    text += u"the system journal: journalctl -u 'corvane-linkd@*'"_s;
    return text;
}

} // namespace i18n
