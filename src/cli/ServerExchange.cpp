#include "ServerExchange.h"

#include "base/Failure.h"
#include "base/LocalFile.h"
#include "catalogue/CatalogueParse.h"
#include "i18n/CatalogueTexts.h"

#include <QFile>

namespace cli {

using namespace Qt::Literals::StringLiterals;

QByteArray readLocalFile(const QString &path)
{
    QFile file(path);
    // A FIFO named like one of the program's files must not hold the program.
    base::LocalFile::openRegular(file, QIODevice::ReadOnly);
    return file.readAll();
}

CatalogueSteps::CatalogueSteps(catalogue::CountryLists &countries, catalogue::CourseLists &courses,
                               basRegistry::Store &store, base::Session &session, base::MessageBoxes &messages)
    : countries_(countries)
    , courses_(courses)
    , store_(store)
    , session_(session)
    , messages_(messages)
{
}

void CatalogueSteps::storeCountryList()
{
    const QString copyPath = session_.strTempFolder + session_.strCountyFile;
    QList<QByteArray> lines;
    try {
        lines = readLocalFile(copyPath).split('\n');
    } catch (const base::Failure &) {
    }
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    lines.removeIf([](const QByteArray &line) { return line.isEmpty(); });
    if (lines.isEmpty() || catalogue::isRejectedCountryListHead(lines.first())) {
        notAList = true;
        return;
    }
    countries_.StoreCountryList();
    if (!storedAsReceived(lines)) {
        messages_.show(
            i18n::countryListStoreFailure(copyPath, base::FailureCode::PathFileAccess,
                                          base::Failure::classicDescription(base::FailureCode::PathFileAccess)),
            QString(), base::MessageIcon::None);
        return;
    }
    stored = true;
}

void CatalogueSteps::fillCourseList(const QString &cleanedPath)
{
    courses_.FillCourseList(cleanedPath);
    filled = true;
}

bool CatalogueSteps::storedAsReceived(const QList<QByteArray> &lines)
{
    const QByteArray key = basRegistry::productSubkey(basRegistry::kCountriesSubkey);
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const basRegistry::Value value = basRegistry::QueryValue(store_, basRegistry::Root::LocalMachine, key,
                                                                 "List"_ba + QByteArray::number(n + 1));
        if (value.isNumber() || value.text() != lines[n])
            return false;
    }
    return true;
}

void runExchange(Exchange &exchange, const server::Endpoint &endpoint, const server::WindowRequest &request)
{
    server::DownloadDriver driver(server::DriverSeams{exchange.session,
                                                      base::Turn(),
                                                      exchange.messages,
                                                      exchange.status,
                                                      exchange.button,
                                                      exchange.progress,
                                                      exchange.steps,
                                                      {}},
                                  endpoint);
    driver.DownloadData(request);
    exchange.fetchFailureCause = driver.fetchFailureCause();
}

} // namespace cli
