#include "ProgressTexts.h"

#include "TextTable.h"

#include <QLocale>

#include <algorithm>

namespace i18n {
namespace {

constexpr Row kDownloadStep[] = {
    {kOtherCodes, u"Downloading"},
    {Language::French, u"Téléchargement"},
    {Language::Finnish, u"Ladataan"},
    {Language::Swedish, u"Hämtar"},
};
constexpr Row kWriteToHandheldStep[] = {
    {kOtherCodes, u"Writing to the handheld"},
    {Language::French, u"Écriture sur l'appareil"},
    {Language::Finnish, u"Kirjoitetaan laitteeseen"},
    {Language::Swedish, u"Skriver till enheten"},
};
constexpr Row kReadBackStep[] = {
    {kOtherCodes, u"Checking the handheld's copy"},
    {Language::French, u"Vérification de la copie"},
    {Language::Finnish, u"Tarkistetaan kopio"},
    {Language::Swedish, u"Kontrollerar kopian"},
};
constexpr Row kBackupStep[] = {
    {kOtherCodes, u"Keeping a copy on this PC"},
    {Language::French, u"Sauvegarde sur ce PC"},
    {Language::Finnish, u"Varmuuskopioidaan"},
    {Language::Swedish, u"Säkerhetskopierar"},
};

// The step's name, then how far it is: %1 the name, %2 the figure. French sets a
// blank before the colon and the percent sign, Finnish and Swedish before the
// percent sign.
constexpr Row kPercentForm[] = {
    {kOtherCodes, u"%1: %2%"},
    {Language::French, u"%1 : %2 %"},
    {Language::Finnish, u"%1: %2 %"},
    {Language::Swedish, u"%1: %2 %"},
};
constexpr Row kAmountForm[] = {
    {kOtherCodes, u"%1: %2"},
    {Language::French, u"%1 : %2"},
};

std::span<const Row> stepNames(base::ProgressStep step)
{
    switch (step) {
    case base::ProgressStep::Download:
        return kDownloadStep;
    case base::ProgressStep::WriteToHandheld:
        return kWriteToHandheldStep;
    case base::ProgressStep::ReadBack:
        return kReadBackStep;
    case base::ProgressStep::Backup:
        return kBackupStep;
    }
    return kDownloadStep;
}

// The language's own way of writing amounts of data, in units of 1000 bytes as
// their names say ("123,5 ko" in French).
QLocale localeOf(int code)
{
    switch (code) {
    case Language::French:
        return QLocale(QLocale::French, QLocale::France);
    case Language::Finnish:
        return QLocale(QLocale::Finnish, QLocale::Finland);
    case Language::Swedish:
        return QLocale(QLocale::Swedish, QLocale::Sweden);
    default:
        return QLocale(QLocale::English, QLocale::UnitedKingdom);
    }
}

} // namespace

QString progressText(base::ProgressStep step, qint64 done, qint64 total, int code)
{
    const QString name = pick(stepNames(step), code);
    const qint64 soFar = std::max<qint64>(done, 0);
    if (total > 0) {
        // Rounded down, so that 100 is shown only when everything is there.
        const qint64 percent = std::clamp<qint64>(soFar * 100 / total, 0, 100);
        return pick(kPercentForm, code).arg(name, QString::number(percent));
    }
    const QString amount = localeOf(code).formattedDataSize(soFar, 1, QLocale::DataSizeSIFormat);
    return pick(kAmountForm, code).arg(name, amount);
}

} // namespace i18n
