#include "LanguageSettings.h"

#include "LanguageTexts.h"
#include "TextTable.h"

#include <QByteArray>

#include <algorithm>

#include <cmath>
#include <limits>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace i18n {
namespace {

const QByteArray kFirstRunValue = "FirstRun"_ba;
const QByteArray kLanguageValue = "Language"_ba;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// A plain decimal number with blanks around it: an optional sign, digits with an
// optional fraction, an optional exponent ("7", " -2 ", "1.5", ".5", "1e1").
bool readsAsNumber(const QByteArray &text)
{
    qsizetype i = 0;
    qsizetype end = text.size();
    while (i < end && isBlank(text[i]))
        ++i;
    while (end > i && isBlank(text[end - 1]))
        --end;
    if (i < end && (text[i] == '+' || text[i] == '-'))
        ++i;
    qsizetype digits = 0;
    while (i < end && isDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < end && text[i] == '.') {
        ++i;
        while (i < end && isDigit(text[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < end && (text[i] == '+' || text[i] == '-'))
            ++i;
        qsizetype exponentDigits = 0;
        while (i < end && isDigit(text[i])) {
            ++i;
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return false;
    }
    return i == end;
}

std::optional<qint16> toLanguageCode(double number)
{
    // Halves go to the even neighbour, as the classic integer conversion does.
    const double rounded = std::nearbyint(number);
    if (!std::isfinite(rounded) || rounded < std::numeric_limits<qint16>::min()
        || rounded > std::numeric_limits<qint16>::max())
        return std::nullopt;
    return qint16(rounded);
}

// The stored language as a code; nothing for an empty or non-numeric value, and
// for a number that a 16-bit code cannot hold.
std::optional<qint16> storedLanguageCode(const basRegistry::Value &value)
{
    if (value.isNumber())
        return toLanguageCode(double(value.number()));
    const QByteArray text = value.text();
    if (!readsAsNumber(text))
        return std::nullopt;
    bool ok = false;
    const double number = text.trimmed().toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return toLanguageCode(number);
}

} // namespace

LanguageSettings::LanguageSettings(basRegistry::Store &store, base::Session &session,
                                   std::function<void()> tellNotStored)
    : store_(store)
    , session_(session)
    , tellNotStored_(std::move(tellNotStored))
{
}

void LanguageSettings::LoadLanguage(const std::function<void()> &showDialogModal)
{
    using basRegistry::Root;
    const basRegistry::Value firstRun
        = basRegistry::QueryValue(store_, Root::LocalMachine, basRegistry::kProductKey, kFirstRunValue);
    // A start with no language stored is a first start as well: on Windows the
    // installer marks it with "FirstRun", here nothing does, and the owner would get
    // the English window without being asked.
    const bool noLanguageStored
        = basRegistry::QueryValue(store_, Root::LocalMachine, basRegistry::kProductKey, kLanguageValue).isEmpty();
    if (!firstRun.isEmpty() || noLanguageStored) {
        basRegistry::CreateKey(store_, Root::LocalMachine, basRegistry::kProductKey);
        session_.intLanguage = 0;
        if (showDialogModal)
            showDialogModal();
        basRegistry::SetValue(store_, Root::LocalMachine, basRegistry::kProductKey, kLanguageValue,
                              qint32(session_.intLanguage));
        return;
    }
    ReadStoredLanguage();
}

void LanguageSettings::ReadStoredLanguage()
{
    if (const std::optional<qint16> code = storedLanguage())
        session_.intLanguage = *code;
}

std::optional<qint16> LanguageSettings::storedLanguage()
{
    using basRegistry::Root;
    return storedLanguageCode(
        basRegistry::QueryValue(store_, Root::LocalMachine, basRegistry::kProductKey, kLanguageValue));
}

std::optional<qint16> desktopLanguage(const QStringList &uiLanguages, std::span<const qint16> offered)
{
    // By the language alone: English of any country is the English button.
    struct Tag {
        QStringView language;
        qint16 code;
    };
    static constexpr Tag kTags[] = {
        {u"en", Language::English},    {u"fr", Language::French},  {u"nl", Language::Dutch},
        {u"fi", Language::Finnish},    {u"sv", Language::Swedish}, {u"es", Language::Spanish},
        {u"pt", Language::Portuguese}, {u"de", Language::German},
    };
    for (const QString &uiLanguage : uiLanguages) {
        qsizetype end = 0;
        while (end < uiLanguage.size() && uiLanguage[end] != u'-' && uiLanguage[end] != u'_')
            ++end;
        const QStringView language = QStringView(uiLanguage).left(end);
        for (const Tag &tag : kTags) {
            if (language.compare(tag.language, Qt::CaseInsensitive) == 0
                && std::find(offered.begin(), offered.end(), tag.code) != offered.end())
                return tag.code;
        }
    }
    return std::nullopt;
}

void LanguageSettings::SaveLanguage(qint16 intLang, const std::function<void()> &setFormText)
{
    using basRegistry::Root;
    // The language may be chosen while a list operation holds a batch of the store
    // open: the write goes past it, and the read-back asks the store's medium, so a
    // store that cannot be written is told here and not hidden by the batch's copy.
    basRegistry::SetValueAtOnce(store_, Root::LocalMachine, basRegistry::kProductKey, kLanguageValue, qint32(intLang));
    const basRegistry::Value readBack
        = basRegistry::QueryStoredValue(store_, Root::LocalMachine, basRegistry::kProductKey, kLanguageValue);
    if ((!readBack.isNumber() || readBack.number() != intLang) && tellNotStored_)
        tellNotStored_();
    session_.intLanguage = intLang;
    if (setFormText)
        setFormText();
}

} // namespace i18n
