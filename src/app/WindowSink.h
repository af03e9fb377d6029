#pragma once

#include "base/Failure.h"
#include "base/MessageBoxes.h"
#include "base/Session.h"
#include "catalogue/CountryLists.h"
#include "device/PairInstaller.h"
#include "update/UpdateSink.h"
#include "WindowControls.h"
#include "workspace/TempFolder.h"

#include <QString>

#include <functional>
#include <optional>

// How the window tells the owner what the steps did: the texts of its status label
// and of its message boxes, in the language of the moment, exactly as the window
// has always shown them.
namespace app {

struct WindowMessage {
    QString text;
    // Empty: the application title.
    QString title;
    base::MessageIcon icon = base::MessageIcon::None;
};

// The message box of a run that failed before a good response was consumed.
WindowMessage downloadFailureMessage(const update::DownloadResult &result, int language);
// The message box of a failed install; none when there is nothing to tell (no
// application folder, which Connect never lets happen).
std::optional<WindowMessage> installFailureMessage(const device::InstallOutcome &install, int language);
// The message box of a country list whose copy could not be read; none otherwise.
std::optional<WindowMessage> countryListMessage(const catalogue::CountryListStore &store);
// Connect found no serial number.
WindowMessage serialFileNotFoundMessage();
// A country chosen while no list is stored.
WindowMessage countryListHintMessage(int language);
// The transfer list is full (addAll: the >> button).
WindowMessage transferLimitMessage(int language, bool addAll, int limit);
// Connect found what an interrupted update left on the handheld.
WindowMessage interruptedUpdateMessage(const device::InterruptedUpdate &interrupted);
// The transfer list did not reach the store whole.
WindowMessage transferListNotStoredMessage(const QString &storeLocation, const base::Failure &failure);
// The download files of an earlier run could not be removed at start-up.
WindowMessage tempFolderMessage(const workspace::TempFolderStart &start);
// A failure that ended a step of the main button or of List Courses.
WindowMessage stepFailureMessage(const base::Failure &failure);

// The serial number line of the status label after Connect.
QString serialLine(const base::HandheldIdentity &handheld, int language);

// The window's side of the update flow: each event shown at once.
class WindowSink : public update::UpdateSink {
public:
    WindowSink(const base::Session &session, StatusLabel &status, base::MessageBoxes &messages,
               base::Progress &progress, std::function<void()> focusMainWindow = {});

    void show(const WindowMessage &message);

    void start(base::ProgressStep step, qint64 total) override { progress_.start(step, total); }
    void advance(qint64 done) override { progress_.advance(done); }
    void finish() override { progress_.finish(); }

    void downloadStarted(server::RequestType type) override;
    void downloadFailed(const update::DownloadResult &result) override;
    void errorResponseStarted() override;
    void errorResponseLine(const QString &line) override;
    void countryListStored(const catalogue::CountryListStore &store) override;
    void installFailed(const device::InstallOutcome &install) override;
    void downloadEnded(const update::DownloadResult &result) override;
    void handheldConnected(const base::HandheldIdentity &handheld) override;
    // Connect: no handheld answered; the status says what to check.
    void noHandheldAnswered();

private:
    int language() const { return session_.intLanguage; }
    void setStatus(const QString &caption);

    const base::Session &session_;
    StatusLabel &status_;
    base::MessageBoxes &messages_;
    base::Progress &progress_;
    std::function<void()> focusMainWindow_;
    // The caption of an error response as its lines come.
    QString errorCaption_;
};

} // namespace app
