/*
 * Carries out the two commands that need only the server and no handheld: fetching the country
 * list and fetching the courses of a region. Both build their steps on the shared session and
 * messages, run one exchange, and then turn its result into a JSON report and matching text lines.
 * The messages go into the report before the result is judged, so a failed run carries them too.
 */
#include "Updater.h"

#include "base/Ansi.h"
#include "catalogue/CatalogueParse.h"
#include "cli/ReportText.h"
#include "cli/ServerExchange.h"

#include <QJsonArray>

namespace cli {

using namespace Qt::Literals::StringLiterals;

int Updater::countries()
{
    CatalogueSteps steps(services_.store, session_, messages_);
    Exchange exchange{session_, steps, messages_, status_, progress_};
    const server::DownloadResult result = runExchange(exchange, services_.endpoint, {1, 0, {}});

    QJsonObject report{{u"command"_s, u"countries"_s}};
    report.insert(u"messages"_s, jsonList(messages_.shown));
    // A list that arrived but was not stored counts as a failure, since the command promises both.
    // Past this block result.countryList is set, which the loop below relies on.
    if (!result.countryList || !result.countryList->stored()) {
        QStringList problems = exchangeProblems(messages_, result);
        // This outcome gets a sentence of its own in place of the status caption; a missing list
        // or another failure to store falls back to the caption.
        if (result.countryList && result.countryList->outcome == catalogue::CountryListStore::Outcome::NotAList)
            problems.append(u"the server's answer is not a country list; the stored list stays as it was"_s);
        else
            problems.append(captionLines(result.status));
        return failWork(report, problems);
    }

    QJsonArray countriesJson;
    QStringList text;
    // The report is built from the lines of this exchange, not from a second read of the store.
    // Regions follow their country, indented by four spaces in the text.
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
    CatalogueSteps steps(services_.store, session_, messages_);
    Exchange exchange{session_, steps, messages_, status_, progress_};
    const server::DownloadResult result = runExchange(exchange, services_.endpoint, {2, call_.regionId, {}});

    QJsonObject report{{u"command"_s, u"courses"_s}, {u"region"_s, call_.regionId}};
    report.insert(u"messages"_s, jsonList(messages_.shown));
    // Only this outcome makes result.courses worth printing. A received list without courses is
    // still a success, with an empty array.
    if (result.outcome != server::DownloadOutcome::CourseListReceived) {
        QStringList problems = exchangeProblems(messages_, result);
        problems.append(captionLines(result.status));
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
