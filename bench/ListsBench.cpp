/*
 * Times four steps, storing and loading a country list, then saving and loading a transfer list,
 * against one store that the runs share. A run writes a new country file, stores it, loads it into
 * lists in memory, and then does a round trip with the transfer rows. Row counts are checked after
 * the loads, so a fast but incomplete load ends the benchmark with an error. Timings are gathered
 * per step and reported as medians.
 */
#include "ListsBench.h"

#include "app/ProgramTurn.h"
#include "base/Controls.h"
#include "base/Session.h"
#include "BenchSupport.h"
#include "catalogue/CountryLists.h"
#include "catalogue/CourseLists.h"
#include "settings/RegFileStore.h"
#include "support/RecordingSeams.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace bench {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kCountryLines = 200;
constexpr int kRegionsPerCountry = 6;
constexpr int kTransferRows = 100;

// Country 2 gives a line that begins "2,Country 2,201,Region 1 of", and its regions run from 201
// to 206. Region numbers stay unique as long as a country has fewer than 100 regions. The byte c9
// is a single-byte É as in Latin-1, not UTF-8.
QByteArray countryListResponse()
{
    QByteArray text;
    for (int country = 1; country <= kCountryLines; ++country) {
        text += QByteArray::number(country) + ",Country " + QByteArray::number(country);
        for (int region = 1; region <= kRegionsPerCountry; ++region)
            text += ',' + QByteArray::number(country * 100 + region) + ",Region " + QByteArray::number(region)
                + " of \xc9tat " + QByteArray::number(country);
        text += "\r\n";
    }
    return text;
}

double elapsedMs(const QElapsedTimer &clock)
{
    return clock.nsecsElapsed() / 1e6;
}

} // namespace

int runLists(const QString &workFolder, int runs)
{
    // The slash at the end is needed because file names are appended to this string directly.
    const QString work = QDir(workFolder).absolutePath() + u"/"_s;
    QDir().mkpath(work);
    // The old file must be gone before the store is created, so that the first run does not start
    // with lists from an earlier benchmark.
    QFile::remove(work + u"registry.reg"_s);
    basRegistry::RegFileStore store(work + u"registry.reg"_s);

    base::Session session;
    session.strTempFolder = work;
    session.strCountyFile = u"County.mx"_s;
    app::Operations operations;
    const base::Turn turn = app::makeProgramTurn(operations);
    bool failed = false;

    QList<double> storeCountries, loadCountries, saveTransfer, loadTransfer;
    for (int run = 0; run < runs; ++run) {
        // StoreCountryList reads the copy that the download run leaves.
        QFile copy(session.strTempFolder + session.strCountyFile);
        if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate) || copy.write(countryListResponse()) < 0)
            return 1;
        // StoreCountryList opens the file by its path, so the buffered text must be written out
        // first.
        copy.close();

        base::MemoryList cboCountry, cboCounty;
        catalogue::CountryLists countries(store, turn, cboCountry, cboCounty);
        QElapsedTimer clock;
        clock.start();
        // The operator |= does not short-circuit, so the call is made and timed even after an
        // earlier failure, which is then reported once the runs are over.
        failed |= !catalogue::StoreCountryList(store, session.strTempFolder + session.strCountyFile, turn).stored();
        storeCountries.append(elapsedMs(clock));
        clock.restart();
        countries.LoadCombos(0);
        loadCountries.append(elapsedMs(clock));
        if (cboCountry.count() != kCountryLines) {
            std::fprintf(stderr, "corvane-bench lists: %d countries loaded\n", cboCountry.count());
            return 1;
        }

        base::MemoryList lstCourses, lstDevice, lstLoaded;
        for (int row = 0; row < kTransferRows; ++row)
            lstDevice.append(u"Course \u00e9 %1 Golf Club"_s.arg(row), 1000 + row);
        catalogue::CourseLists courses(store, turn, lstCourses, lstDevice);
        clock.restart();
        failed |= courses.SaveTransferList().has_value();
        saveTransfer.append(elapsedMs(clock));
        // The second object loads into the empty lstLoaded, so the rows checked below come from
        // the load and not from lstDevice.
        catalogue::CourseLists reloaded(store, turn, lstCourses, lstLoaded);
        clock.restart();
        reloaded.LoadTransferList();
        loadTransfer.append(elapsedMs(clock));
        // The count is compared first, so constLast() is reached only when there are rows.
        // Comparing the text also shows whether the accented letter survived the round trip.
        if (lstLoaded.rows.size() != kTransferRows
            || lstLoaded.rows.constLast().text != lstDevice.rows.constLast().text) {
            std::fprintf(stderr, "corvane-bench lists: %d transfer rows loaded\n", lstLoaded.count());
            return 1;
        }
        std::printf("run %d: countries store %.2f ms load %.2f ms; transfer save %.2f ms load %.2f ms\n", run,
                    storeCountries.constLast(), loadCountries.constLast(), saveTransfer.constLast(),
                    loadTransfer.constLast());
    }
    if (failed) {
        std::fprintf(stderr, "corvane-bench lists: a list was not stored\n");
        return 1;
    }
    report("countries_store_ms", median(storeCountries));
    report("countries_load_ms", median(loadCountries));
    report("transfer_save_ms", median(saveTransfer));
    report("transfer_load_ms", median(loadTransfer));
    return 0;
}

} // namespace bench
