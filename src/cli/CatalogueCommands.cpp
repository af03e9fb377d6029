/*
 * Carries out the two commands that print the catalogue: the countries with their regions, and the
 * courses of one region. Each makes one exchange through catalogueExchange and passes a failed one
 * to failWork as a list of problems. Otherwise it fills a JSON array and the text lines in the
 * same loop and hands both to finish.
 */
#include "Updater.h"

#include "base/Ansi.h"
#include "catalogue/CatalogueParse.h"
#include "cli/ReportText.h"

#include <QJsonArray>

namespace cli {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kRegionsListed = u"'corvane-update countries' lists the regions of the catalogue with their ids"_s;

} // namespace

int Updater::countries()
{
    const update::DownloadResult result = catalogueExchange({server::RequestType::CountryList});
    QJsonObject report{{u"command"_s, u"countries"_s}};
    // The list must be received and also stored. One that came but is not stored fails the
    // command, with its own problem added after those of the download.
    if (!result.countryList || !result.countryList->stored()) {
        QStringList problems = downloadProblems(result);
        if (result.countryList)
            problems.append(countryListProblem(*result.countryList, services_.storePath));
        return failWork(report, problems);
    }

    QJsonArray countriesJson;
    QStringList text;
    for (const catalogue::CountryEntry &country : catalogue::countriesOf(result.countryList->lines)) {
        QJsonArray regionsJson;
        const QString countryName = Ansi::toText(country.country.name);
        text.append(QString::number(country.country.id) + u' ' + countryName);
        for (const catalogue::IdName &region : country.regions) {
            const QString regionName = Ansi::toText(region.name);
            regionsJson.append(QJsonObject{{u"id"_s, region.id}, {u"name"_s, regionName}});
            text.append(u"    "_s + QString::number(region.id) + u' ' + regionName);
        }
        countriesJson.append(
            QJsonObject{{u"id"_s, country.country.id}, {u"name"_s, countryName}, {u"regions"_s, regionsJson}});
    }
    report.insert(u"countries"_s, countriesJson);
    return finish(ExitCode::Success, report, text);
}

int Updater::courses()
{
    const update::DownloadResult result = catalogueExchange({server::RequestType::CourseList, call_.regionId});
    QJsonObject report{{u"command"_s, u"courses"_s}, {u"region"_s, call_.regionId}};
    // Success hangs on the outcome, not on the number of courses: a list received without courses
    // gives an empty array and ExitCode::Success.
    if (result.outcome != update::DownloadOutcome::CourseListReceived) {
        QStringList problems = downloadProblems(result);
        // The server refuses a region it does not have.
        if (result.outcome == update::DownloadOutcome::ErrorResponse)
            problems.append(kRegionsListed);
        return failWork(report, problems);
    }
    QJsonArray coursesJson;
    QStringList text;
    for (const catalogue::Course &course : result.courses) {
        coursesJson.append(QJsonObject{{u"id"_s, course.id}, {u"name"_s, course.name}});
        text.append(QString::number(course.id) + u' ' + course.name);
    }
    report.insert(u"courses"_s, coursesJson);
    return finish(ExitCode::Success, report, text);
}

} // namespace cli
