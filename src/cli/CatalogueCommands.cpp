#include "Updater.h"

#include "catalogue/CountryLists.h"
#include "catalogue/CourseLists.h"
#include "cli/ReportText.h"
#include "cli/ServerExchange.h"

#include <QJsonArray>

#include <limits>

namespace cli {

using namespace Qt::Literals::StringLiterals;

int Updater::countries()
{
    base::MemoryList countryRows, regionRows, courseRows, transferRows;
    catalogue::CountryLists lists(services_.store, session_, base::Turn(), messages_, countryRows, regionRows);
    catalogue::CourseLists courses(services_.store, session_, base::Turn(), messages_, courseRows, transferRows);
    CatalogueSteps steps(lists, courses, services_.store, session_, messages_);
    Exchange exchange{session_, steps, messages_, status_, progress_, {}, {}};
    runExchange(exchange, services_.endpoint, {1, 0, {}});

    QJsonObject report{{u"command"_s, u"countries"_s}};
    report.insert(u"messages"_s, jsonList(messages_.shown));
    if (!steps.stored) {
        QStringList problems;
        for (const QString &shown : messages_.shown)
            problems.append(oneLine(shown));
        if (!exchange.fetchFailureCause.isEmpty())
            problems.append(exchange.fetchFailureCause);
        if (steps.notAList)
            problems.append(u"the server's answer is not a country list; the stored list stays as it was"_s);
        else
            problems.append(captionLines(status_.caption()));
        return failWork(report, problems);
    }

    QJsonArray countriesJson;
    QStringList text;
    lists.LoadCombos(0);
    for (const base::MemoryList::Row &country : countryRows.rows) {
        QJsonArray regionsJson;
        text.append(QString::number(country.itemData) + u' ' + country.text);
        if (country.itemData > 0 && country.itemData <= std::numeric_limits<qint16>::max()) {
            lists.LoadCombos(qint16(country.itemData));
            for (const base::MemoryList::Row &region : regionRows.rows) {
                regionsJson.append(QJsonObject{{u"id"_s, region.itemData}, {u"name"_s, region.text}});
                text.append(u"    "_s + QString::number(region.itemData) + u' ' + region.text);
            }
        }
        countriesJson.append(
            QJsonObject{{u"id"_s, country.itemData}, {u"name"_s, country.text}, {u"regions"_s, regionsJson}});
    }
    report.insert(u"countries"_s, countriesJson);
    return finish(ExitCode::Success, report, text);
}

int Updater::courses()
{
    base::MemoryList countryRows, regionRows, courseRows, transferRows;
    catalogue::CountryLists lists(services_.store, session_, base::Turn(), messages_, countryRows, regionRows);
    catalogue::CourseLists courses(services_.store, session_, base::Turn(), messages_, courseRows, transferRows);
    CatalogueSteps steps(lists, courses, services_.store, session_, messages_);
    Exchange exchange{session_, steps, messages_, status_, progress_, {}, {}};
    runExchange(exchange, services_.endpoint, {2, call_.regionId, {}});

    QJsonObject report{{u"command"_s, u"courses"_s}, {u"region"_s, call_.regionId}};
    report.insert(u"messages"_s, jsonList(messages_.shown));
    if (!steps.filled) {
        QStringList problems;
        for (const QString &shown : messages_.shown)
            problems.append(oneLine(shown));
        if (!exchange.fetchFailureCause.isEmpty())
            problems.append(exchange.fetchFailureCause);
        problems.append(captionLines(status_.caption()));
        return failWork(report, problems);
    }
    QJsonArray coursesJson;
    QStringList text;
    for (const base::MemoryList::Row &course : courseRows.rows) {
        coursesJson.append(QJsonObject{{u"id"_s, course.itemData}, {u"name"_s, course.text}});
        text.append(QString::number(course.itemData) + u' ' + course.text);
    }
    report.insert(u"courses"_s, coursesJson);
    return finish(ExitCode::Success, report, text);
}

} // namespace cli
