#pragma once

#include "base/Session.h"
#include "catalogue/CountryLists.h"
#include "catalogue/CourseLists.h"
#include "cli/TerminalSeams.h"
#include "server/DownloadDriver.h"
#include "settings/basRegistry.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace cli {

// The whole content of a local file; throws base::Failure.
QByteArray readLocalFile(const QString &path);

// The catalogue consumers of the country-list and course-list requests. A country
// list is only stored when it is one; what was stored is read back, because the
// store takes no change silently when its file cannot be written.
class CatalogueSteps : public server::DownloadSteps {
public:
    CatalogueSteps(catalogue::CountryLists &countries, catalogue::CourseLists &courses, basRegistry::Store &store,
                   base::Session &session, base::MessageBoxes &messages);

    void storeCountryList() override;
    void fillCourseList(const QString &cleanedPath) override;
    void writeCourseDatabase(const QString &) override { }
    int transferRowCount() override { return 0; }

    bool stored = false;
    bool notAList = false;
    bool filled = false;

private:
    bool storedAsReceived(const QList<QByteArray> &lines);

    catalogue::CountryLists &countries_;
    catalogue::CourseLists &courses_;
    basRegistry::Store &store_;
    base::Session &session_;
    base::MessageBoxes &messages_;
};

// One exchange with the server through the window's download driver; the status
// caption it leaves and the button it turns tell how it ended.
struct Exchange {
    base::Session &session;
    server::DownloadSteps &steps;
    TerminalMessages &messages;
    TerminalStatus &status;
    TerminalProgress &progress;
    base::MemoryMainButton button;
    // Why the fetch failed, in libcurl's words (or the status the server answered
    // with): a script tells a refused connection from a bad certificate by it.
    QString fetchFailureCause;
};

void runExchange(Exchange &exchange, const server::Endpoint &endpoint, const server::WindowRequest &request);

} // namespace cli
