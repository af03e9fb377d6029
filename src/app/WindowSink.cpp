/*
 * Turns the results of downloads, installs and Connect into message boxes and status captions. The
 * free functions build a message or a line from a result without touching the window; the sink's
 * methods show it through the status label and the message boxes, and read the session's language
 * anew at each event. The label keeps its font size and alignment between events, so an event that
 * sets neither takes over what an earlier one left. The heading of an error response must come
 * before its lines, because both build one shared caption.
 */
#include "WindowSink.h"

#include "base/Ansi.h"
#include "i18n/CatalogueTexts.h"
#include "i18n/DeviceTexts.h"
#include "i18n/ServerTexts.h"
#include "i18n/WorkspaceTexts.h"

namespace app {

using namespace Qt::Literals::StringLiterals;
using update::DownloadOutcome;

namespace {

// Point sizes of the status label. They stay in force until another event sets a size.
constexpr double kConnectingFontSize = 10;
constexpr double kOutcomeFontSize = 9;
constexpr double kSerialFontSize = 12;

// Puts the number before the description: number 5 with the description "Denied" gives "5 Denied".
QString numbered(const base::Failure &failure)
{
    return QString::number(failure.number()) + u' ' + failure.description();
}

} // namespace

WindowMessage downloadFailureMessage(const update::DownloadResult &result, int language)
{
    // A result without a failure still gives a message, with number 0 and an empty description.
    const base::Failure failure = result.failure.value_or(base::Failure(0, QString()));
    // An empty course database is told as a failed copy, and its empty title lets the box fall
    // back to the application title.
    if (result.outcome == DownloadOutcome::CourseDatabaseEmpty)
        return {i18n::copyFileMessage(failure.number(), failure.description()), {}, base::MessageIcon::None};
    return {numbered(failure), i18n::pick(i18n::kDownloadErrorTitle, language), base::MessageIcon::Critical};
}

std::optional<WindowMessage> installFailureMessage(const device::InstallOutcome &install, int language)
{
    // Past this test the failure can be dereferenced in every case below.
    if (!install.failure)
        return std::nullopt;
    const base::Failure &failure = *install.failure;
    // With no default label, a compiler that warns about unhandled enumerators can point out a
    // step added later.
    switch (install.failedStep) {
    case device::InstallStep::None:
    case device::InstallStep::NoAppFolder:
        return std::nullopt;
    case device::InstallStep::Backup:
        return WindowMessage{u"The course database on the device could not be kept on this PC before the update: "_s
                                 + numbered(failure),
                             {},
                             base::MessageIcon::Critical};
    case device::InstallStep::LocalFile:
        return WindowMessage{numbered(failure), i18n::pick(i18n::kDownloadErrorTitle, language),
                             base::MessageIcon::Critical};
    case device::InstallStep::Create:
        // The text takes the number as unsigned, so a negative one wraps: -1 becomes 4294967295.
        return WindowMessage{i18n::createFileMessage(quint32(failure.number())), {}, base::MessageIcon::None};
    case device::InstallStep::Folder:
        return WindowMessage{
            i18n::createFolderMessage(failure.number(), failure.description()), {}, base::MessageIcon::None};
    case device::InstallStep::Busy: {
        // When the holder is unknown, the text is built from a default WriterHolder.
        const device::WriterHolder holder = install.heldBy.value_or(device::WriterHolder());
        return WindowMessage{i18n::handheldBusyMessage(i18n::writerHolderText(holder.program, holder.pid, holder.user)),
                             {},
                             base::MessageIcon::None};
    }
    // These steps share the copy message after the switch, which carries the failure's number and
    // description.
    case device::InstallStep::NoAnswer:
    case device::InstallStep::Recovery:
    case device::InstallStep::Copy:
    case device::InstallStep::Swap:
        break;
    }
    return WindowMessage{i18n::copyFileMessage(failure.number(), failure.description()), {}, base::MessageIcon::None};
}

// Both conditions have to hold for a message: the copy was unreadable and a failure was recorded.
// The second also guards the dereferences of the failure below.
std::optional<WindowMessage> countryListMessage(const catalogue::CountryListStore &store)
{
    // A store that took the list only in part is passed over in silence.
    if (store.outcome != catalogue::CountryListStore::Outcome::CopyUnreadable || !store.failure)
        return std::nullopt;
    return WindowMessage{
        i18n::countryListStoreFailure(store.copyPath, store.failure->number(), store.failure->description()),
        {},
        base::MessageIcon::None};
}

WindowMessage serialFileNotFoundMessage()
{
    return {QString::fromUtf16(i18n::kSerialFileNotFound), {}, base::MessageIcon::None};
}

WindowMessage countryListHintMessage(int language)
{
    return {i18n::countryListHint(language), {}, base::MessageIcon::Information};
}

WindowMessage transferLimitMessage(int language, bool addAll, int limit)
{
    return {i18n::transferLimitMessage(language, addAll, limit), {}, base::MessageIcon::Information};
}

WindowMessage interruptedUpdateMessage(const device::InterruptedUpdate &interrupted)
{
    // The text depends on which pair was kept, so the enum is reduced to whether it is the new
    // one. Each byte of the version becomes one character.
    return {i18n::interruptedUpdateMessage(interrupted.kept == device::InterruptedUpdate::Kept::NewPair,
                                           QString::fromLatin1(interrupted.version)),
            {},
            base::MessageIcon::Information};
}

WindowMessage transferListNotStoredMessage(const QString &storeLocation, const base::Failure &failure)
{
    return {i18n::transferListStoreFailure(storeLocation, failure.number(), failure.description()),
            {},
            base::MessageIcon::None};
}

WindowMessage tempFolderMessage(const workspace::TempFolderStart &start)
{
    // As for a failed download, a missing failure is shown as number 0 with an empty description.
    const base::Failure failure = start.failure.value_or(base::Failure(0, QString()));
    return {i18n::deletionFailureMessage(start.rawPath, start.cleanedPath, failure.number(), failure.description()),
            i18n::deletionFailureTitle(), base::MessageIcon::Critical};
}

WindowMessage stepFailureMessage(const base::Failure &failure)
{
    return {numbered(failure), {}, base::MessageIcon::Critical};
}

QString serialLine(const base::HandheldIdentity &handheld, int language)
{
    // Only the prefix depends on the language; the serial number is converted from its bytes to
    // text.
    return i18n::pick(i18n::kSerialLinePrefix, language) + Ansi::toText(handheld.strSerialNumber);
}

// Session, status label, message boxes and progress are kept as references and must outlive the
// sink. The callback may be empty.
WindowSink::WindowSink(const base::Session &session, StatusLabel &status, base::MessageBoxes &messages,
                       base::Progress &progress, std::function<void()> focusMainWindow)
    : session_(session)
    , status_(status)
    , messages_(messages)
    , progress_(progress)
    , focusMainWindow_(std::move(focusMainWindow))
{
}

void WindowSink::show(const WindowMessage &message)
{
    messages_.show(message.text, message.title, message.icon);
}

void WindowSink::setStatus(const QString &caption)
{
    status_.setCaption(caption);
}

void WindowSink::downloadStarted(server::RequestType)
{
    // Calling an empty std::function would throw, so a sink made without the callback skips this.
    if (focusMainWindow_)
        focusMainWindow_();
    // Size and alignment are set again because an earlier event or a language change may have left
    // others, such as left-aligned status lines.
    status_.setFontSize(kConnectingFontSize);
    status_.setAlignment(TextAlignment::Center);
    setStatus(i18n::connectingStatus(language()));
}

void WindowSink::downloadFailed(const update::DownloadResult &result)
{
    // With WidgetMessageBoxes this returns only after the owner dismisses the box, so the status
    // changes to the failure text after that.
    show(downloadFailureMessage(result, language()));
    setStatus(i18n::pick(i18n::kDownloadFailed, language()));
}

void WindowSink::errorResponseStarted()
{
    // Assigning rather than appending drops the lines of an earlier error response.
    errorCaption_ = i18n::pick(i18n::kErrorResponseHeading, language());
    setStatus(errorCaption_);
}

void WindowSink::errorResponseLine(const QString &line)
{
    // Each line gets a break before and after it, which leaves a blank line between two of them:
    // heading H with lines a and b gives H, a, blank, b.
    errorCaption_ += u"\r\n"_s + line + u"\r\n"_s;
    // The label can only be given a whole caption, so the text gathered so far is written again
    // with each line.
    setStatus(errorCaption_);
}

void WindowSink::countryListStored(const catalogue::CountryListStore &store)
{
    // No message means there is nothing to tell, and the status label is not touched either way.
    if (const std::optional<WindowMessage> message = countryListMessage(store))
        show(*message);
}

void WindowSink::installFailed(const device::InstallOutcome &install)
{
    // Only the box is shown here; the status caption for a handheld that failed or was busy is set
    // in downloadEnded.
    if (const std::optional<WindowMessage> message = installFailureMessage(install, language()))
        show(*message);
}

void WindowSink::downloadEnded(const update::DownloadResult &result)
{
    switch (result.outcome) {
    case DownloadOutcome::CourseListReceived:
        status_.setFontSize(kOutcomeFontSize);
        setStatus(i18n::pick(i18n::kCourseListReceived, language()));
        break;
    case DownloadOutcome::NoCoursesSelected:
        status_.setFontSize(kOutcomeFontSize);
        setStatus(i18n::pick(i18n::kNoCoursesSelected, language()));
        break;
    case DownloadOutcome::CoursesDownloaded:
        // Sets no font size, so the caption appears in the one already in force, such as the 10
        // points from downloadStarted.
        setStatus(i18n::coursesDownloadedStatus(language()));
        break;
    // The database result and its install are both optional and are tested in that order before
    // the failed step is read; if either is absent, the disconnected text is used.
    case DownloadOutcome::DeviceDisconnected:
        // A handheld that another program writes to is not disconnected: the owner
        // only has to wait.
        if (result.database && result.database->install
            && result.database->install->failedStep == device::InstallStep::Busy)
            setStatus(i18n::pick(i18n::kHandheldBusyStatus, language()));
        else
            setStatus(i18n::pick(i18n::kDeviceDisconnected, language()));
        break;
    // These outcomes leave the label as it is, so a caption set by downloadFailed or gathered by
    // errorResponseLine stays readable after the run.
    case DownloadOutcome::FetchFailed:
    case DownloadOutcome::LocalFailure:
    case DownloadOutcome::ErrorResponse:
    case DownloadOutcome::CourseDatabaseIsAPage:
    case DownloadOutcome::CourseDatabaseEmpty:
        break;
    }
}

void WindowSink::handheldConnected(const base::HandheldIdentity &handheld)
{
    // The larger size holds until a later event sets another, which keeps the serial number easy
    // to read during the pause after Connect.
    status_.setFontSize(kSerialFontSize);
    status_.setAlignment(TextAlignment::Center);
    setStatus(serialLine(handheld, language()));
}

void WindowSink::noHandheldAnswered()
{
    // Size and alignment are both set because a Connect attempt may follow any earlier status,
    // including the 12 points of a serial number.
    status_.setFontSize(kOutcomeFontSize);
    status_.setAlignment(TextAlignment::Center);
    setStatus(i18n::pick(i18n::kNoHandheldAnswered, language()));
}

} // namespace app
