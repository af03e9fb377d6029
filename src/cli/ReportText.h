#pragma once

#include "base/Failure.h"
#include "catalogue/CountryLists.h"
#include "device/DeviceConnection.h"
#include "device/PairInstaller.h"
#include "device/UpdateRecord.h"
#include "update/DownloadResult.h"
#include "update/HandheldSteps.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

// What corvane-update says of what the steps returned: texts of its own, in English,
// whatever language the window shows. Numbers and descriptions of failures come
// with them where they are the same in every language (those of local files and of
// the handheld), and the technical cause of a failed download (libcurl's words).
namespace cli {

// "70 Permission denied".
QString failureText(const base::Failure &failure);

// Why a download run did not end well; empty when it did.
QStringList downloadProblems(const update::DownloadResult &result);
// Why the install of a pair did not go through; empty when it did.
QString installProblem(const device::InstallOutcome &install);
// "another program is writing to the handheld: corvane-update (process 1234, ...)".
QString heldByProblem(const device::WriterHolder &holder);
// What an interrupted update left, and which pair the next update keeps.
QString interruptedProblem(const device::InterruptedUpdate &interrupted);
// Why the country list was not stored; empty when it was. storePath: where the
// settings are kept.
QString countryListProblem(const catalogue::CountryListStore &store, const QString &storePath);
// Why a handheld cannot be worked on; empty when it is ready. root: the handheld's
// folder, or its name on the cable.
QStringList connectProblems(const device::ConnectOutcome &connection, const QString &root);
// Why a folder named as a handheld gives no device: it is not there, or no folder.
QString folderProblem(const QString &root);
// Why putting a kept pair back did not go through; empty when it did.
QStringList restoreProblems(const update::RestoreOutcome &restore);

// The courses that a pair holds, as far as this PC knows: "courses: 1001 Ashwick
// Links; 1013 (written from this PC 2026-05-03 10:11 UTC)", or that they are not
// known, and why (a pair that is not whole holds no known courses).
QString coursesText(const std::optional<device::UpdateRecord> &record, bool pairWhole = true);
// The same as JSON: {"known": true, "written": ..., "version": ..., "list": [{"id":
// 1001, "name": "Ashwick Links"}, ...]} or {"known": false}.
QJsonObject coursesJson(const std::optional<device::UpdateRecord> &record);
// The text with every control character shown escaped ("\\n", "\\x1b", "\\u202e"):
// a line break, a terminal's escape sequence or a change of writing direction in
// what a handheld or the server sends reaches the terminal as plain characters.
QString printable(const QString &text);

QJsonArray jsonList(const QStringList &texts);
// null for the empty text.
QJsonValue jsonTextOrNull(const QString &text);

} // namespace cli
