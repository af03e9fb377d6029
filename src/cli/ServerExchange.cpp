/*
 * Runs one exchange with the server for the command line and gathers what it has to say
 * afterwards. runExchange hands the caller's session, seams and steps to a download driver;
 * messages shown on the way pile up in the Exchange's TerminalMessages, and exchangeProblems later
 * turns them, with the result, into lines for the report.
 */
#include "ServerExchange.h"

#include "base/Failure.h"
#include "base/LocalFile.h"
#include "i18n/CatalogueTexts.h"

#include <QFile>

namespace cli {

QByteArray readLocalFile(const QString &path)
{
    QFile file(path);
    // A FIFO named like one of the program's files must not hold the program.
    base::LocalFile::openRegular(file, QIODevice::ReadOnly);
    return file.readAll();
}

CatalogueSteps::CatalogueSteps(basRegistry::Store &store, base::Session &session, base::MessageBoxes &messages)
    : UpdateSteps({store, session, base::Turn(), messages})
    , session_(session)
    , messages_(messages)
{
}

catalogue::CountryListStore CatalogueSteps::storeCountryList()
{
    // The base class does the storing; its result goes back unchanged, and the message is only an
    // addition.
    catalogue::CountryListStore stored = UpdateSteps::storeCountryList();
    if (stored.outcome == catalogue::CountryListStore::Outcome::NotStoredWhole && stored.failure) {
        messages_.show(i18n::countryListStoreFailure(session_.strTempFolder + session_.strCountyFile,
                                                     stored.failure->number(), stored.failure->description()),
                       QString(), base::MessageIcon::None);
    }
    return stored;
}

server::DownloadResult runExchange(Exchange &exchange, const server::Endpoint &endpoint,
                                   const server::WindowRequest &request)
{
    server::DownloadDriver driver(
        server::DriverSeams{
            exchange.session, base::Turn(), exchange.messages, exchange.status, exchange.progress, exchange.steps, {}},
        endpoint);
    return driver.DownloadData(request);
}

// Messages come first, each squeezed to one line; the cause follows only for a failed fetch that
// has one, so no blank cause appears.
QStringList exchangeProblems(const TerminalMessages &messages, const server::DownloadResult &result)
{
    QStringList problems;
    for (const QString &shown : messages.shown)
        problems.append(oneLine(shown));
    if (result.outcome == server::DownloadOutcome::FetchFailed && result.failure && !result.failure->cause().isEmpty())
        problems.append(result.failure->cause());
    return problems;
}

} // namespace cli
