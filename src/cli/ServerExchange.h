#pragma once

#include "base/Session.h"
#include "cli/TerminalSeams.h"
#include "server/DownloadDriver.h"
#include "server/UpdateSteps.h"
#include "settings/basRegistry.h"

#include <QByteArray>
#include <QString>

namespace cli {

// The whole content of a local file; throws base::Failure.
QByteArray readLocalFile(const QString &path);

// The catalogue's steps for a command: the window's, without a course list control
// or a device. A country list that the store did not take whole is told in a
// message, which the window passes over in silence: a script must learn it.
class CatalogueSteps : public server::UpdateSteps {
public:
    CatalogueSteps(basRegistry::Store &store, base::Session &session, base::MessageBoxes &messages);

    catalogue::CountryListStore storeCountryList() override;

private:
    base::Session &session_;
    base::MessageBoxes &messages_;
};

// One exchange with the server through the window's download driver.
struct Exchange {
    base::Session &session;
    server::DownloadSteps &steps;
    TerminalMessages &messages;
    TerminalStatus &status;
    TerminalProgress &progress;
};

server::DownloadResult runExchange(Exchange &exchange, const server::Endpoint &endpoint,
                                   const server::WindowRequest &request);

// What a script is told of a run that did not end well: the messages shown, the
// fetch's technical cause (libcurl's words, or the status the server answered
// with, so that a refused connection can be told from a bad certificate).
QStringList exchangeProblems(const TerminalMessages &messages, const server::DownloadResult &result);

} // namespace cli
