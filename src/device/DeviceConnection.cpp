#include "DeviceLink.h"

#include "base/Ansi.h"
#include "device/DeviceFile.h"
#include "i18n/DeviceTexts.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThread>

#include <utility>
#include <vector>

namespace device {

using namespace Qt::Literals::StringLiterals;

namespace {

// A walk never goes deeper than a path of this length, whatever a device lists.
constexpr qsizetype kLongestWalkPath = 32767;

qint64 monotonicMilliseconds()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return timer.elapsed();
}

} // namespace

DeviceLink::DeviceLink(WindowsCE &ce, base::Session &session, base::Turn turn, base::MessageBoxes &messages,
                       base::StatusLabel &status, base::Progress &progress)
    : ce_(ce)
    , session_(session)
    , turn_(std::move(turn))
    , messages_(messages)
    , status_(status)
    , progress_(progress)
    , now_(&monotonicMilliseconds)
    , rest_([](int ms) { QThread::msleep(ms); })
    , today_(&QDate::currentDate)
{
}

void DeviceLink::setClock(std::function<qint64()> now, std::function<void(int)> rest)
{
    now_ = std::move(now);
    rest_ = std::move(rest);
}

void DeviceLink::setToday(std::function<QDate()> today)
{
    today_ = std::move(today);
}

QDate DeviceLink::today() const
{
    return today_();
}

bool DeviceLink::ConnectDevice()
{
    CeRapiInitRecord init;
    init.cbSize = 12;
    init.heRapiInit = 0;
    init.hrRapiInit = 0;
    if (ce_.CeRapiInitEx(init) < 0)
        return false;
    const quint32 waited = ce_.WaitForSingleObject(init.heRapiInit, kConnectWaitMilliseconds);
    const bool connected = waited == CeWait::Signalled && init.hrRapiInit >= 0;
    if (!connected)
        ce_.CeRapiUninit();
    return connected;
}

QString DeviceLink::GetDeviceVersion()
{
    CeOsVersionInfo info;
    if (ce_.CeGetVersionEx(info) == 0)
        return {};
    return QString::number(info.dwMajorVersion) + u'.' + QString::number(info.dwMinorVersion) + u'.'
        + QString::number(info.dwBuildNumber) + u' ';
}

bool DeviceLink::IsDeviceConnected()
{
    return !GetDeviceVersion().isEmpty();
}

CeHandle DeviceLink::OpenDeviceFile(const QString &path, qint16 mode, bool create, quint32 attributes)
{
    quint32 access = 0;
    switch (mode) {
    case 1:
        access = CeAccess::GenericRead;
        break;
    case 2:
        access = CeAccess::GenericWrite;
        break;
    case 3:
        access = CeAccess::GenericRead | CeAccess::GenericWrite;
        break;
    default:
        break;
    }
    return ce_.CeCreateFile(path, access, create ? CeCreation::CreateNew : CeCreation::OpenExisting, attributes);
}

QByteArray DeviceLink::ReadDeviceFile(const QString &path)
{
    const CeHandle handle = OpenDeviceFile(path, 1, false, CeAttribute::Normal);
    if (handle == kInvalidHandle)
        return {};
    DeviceFile file(ce_, handle);
    QByteArray text;
    char block[kBlockSize];
    while (text.size() < kTextFileLimit) {
        quint32 read = 0;
        const quint32 wanted = quint32(std::min<qint64>(kBlockSize, kTextFileLimit - text.size()));
        if (ce_.CeReadFile(handle, block, wanted, read) == 0)
            throw lastDeviceFailure(CeError::ReadFault);
        if (read == 0)
            break;
        text.append(block, std::min(read, wanted));
    }
    return text;
}

QString DeviceLink::FindDataName(const char16_t (&name)[260])
{
    qsizetype length = 0;
    while (length < 260 && name[length] != 0)
        ++length;
    return QString::fromUtf16(name, length);
}

void DeviceLink::FindSerialFile(const QString &folder)
{
    if (session_.blnSerialFound)
        return;

    // Depth first without recursion, so a deep tree cannot exhaust the stack. Each
    // frame is a folder whose listing is open; its current entry is visited before
    // the listing moves on, so a subfolder is searched completely as soon as it is met.
    struct Frame {
        CeHandle listing;
        QString folder;
        CeFindData entry;
        bool visited = false;
    };
    std::vector<Frame> frames;
    auto open = [&](const QString &folderText) {
        Frame frame{kInvalidHandle, folderText, {}, false};
        frame.listing = ce_.CeFindFirstFile(folderText + u'*', frame.entry);
        if (frame.listing != kInvalidHandle)
            frames.push_back(std::move(frame));
    };
    auto closeAll = [&] {
        for (const Frame &frame : frames)
            ce_.CeFindClose(frame.listing);
        frames.clear();
    };

    // A turn may unwind the walk (the program is closing): no listing stays open.
    const auto closeListings = qScopeGuard(closeAll);
    open(folder);
    while (!frames.empty()) {
        // One turn per entry: each costs a round trip to the device, and a large
        // device must not freeze the window for the whole walk.
        turn_();
        Frame &frame = frames.back();
        if (frame.visited) {
            if (session_.blnSerialFound || ce_.CeFindNextFile(frame.listing, frame.entry) == 0) {
                ce_.CeFindClose(frame.listing);
                frames.pop_back();
                continue;
            }
            frame.visited = false;
        }
        frame.visited = true;
        const QString name = FindDataName(frame.entry.cFileName);
        if (name.contains(u"serial.inf"_s) && frame.folder.contains(u"DUVIRA"_s)
            && (frame.folder + name).contains(u"\\DUVIRA\\serial.inf"_s)) {
            session_.strDeviceAppFolder = frame.folder;
            session_.strDeviceDbFolder = frame.folder + u"DB\\"_s;
            session_.blnSerialFound = true;
            break;
        }
        if ((frame.entry.dwFileAttributes & CeAttribute::Directory) && !name.isEmpty()) {
            const QString child = frame.folder + name + u'\\';
            if (child.size() <= kLongestWalkPath)
                open(child);
        }
    }
}

ConnectResult DeviceLink::ReadDeviceSerial(int pauseMilliseconds)
{
    ConnectResult result;
    QStringList *const outerShown = std::exchange(shownTexts_, &result.messages);
    const auto restoreShown = qScopeGuard([&] { shownTexts_ = outerShown; });
    const auto fillIn = [&](ConnectResult::Outcome outcome) {
        result.outcome = outcome;
        result.serialNumber = session_.strSerialNumber;
        result.appFolder = session_.strDeviceAppFolder;
        result.dbFolder = session_.strDeviceDbFolder;
        return result;
    };

    session_.blnSerialFound = false;
    FindSerialFile(u"\\"_s);

    if (session_.strDeviceAppFolder.size() > 5) {
        QByteArray serial;
        try {
            serial = ReadDeviceFile(session_.strDeviceAppFolder + u"\\serial.inf"_s);
            session_.strSerialNumber = serial;
        } catch (const base::Failure &failure) {
            result.failure = failure;
            session_.blnProceed = false;
        }
        if (serial.isEmpty()) {
            showMessage(QString::fromUtf16(i18n::kSerialFileNotFound), {}, base::MessageIcon::None);
            return fillIn(ConnectResult::Outcome::NoSerial);
        }
    } else {
        // No serial file anywhere on the device: the owner is told, as for an empty one.
        showMessage(QString::fromUtf16(i18n::kSerialFileNotFound), {}, base::MessageIcon::None);
        return fillIn(ConnectResult::Outcome::NoSerial);
    }

    status_.setFontSize(12);
    status_.setAlignment(base::TextAlignment::Center);
    status_.setCaption(i18n::pick(i18n::kSerialLinePrefix, session_.intLanguage)
                       + Ansi::toText(session_.strSerialNumber));
    Pause(pauseMilliseconds);
    session_.blnProceed = true;
    // Ready is: this very walk found DUVIRA\serial.inf, and its text is not empty. A
    // found serial file always lies in a folder that holds "\DUVIRA\", so the folder
    // needs no test of its own; and blnSerialFound, unlike the folder, is cleared by
    // every walk, so a folder that an earlier Connect found cannot stand in for this
    // device's.
    const bool ready = session_.blnSerialFound && !session_.strSerialNumber.isEmpty();
    return fillIn(ready ? ConnectResult::Outcome::Ready : ConnectResult::Outcome::NoSerial);
}

ConnectResult DeviceLink::connectHandheld(int pauseMilliseconds)
{
    ConnectDevice();
    if (!IsDeviceConnected())
        return {};
    // A serial number left from an earlier Connect must not stand in for this one.
    session_.strSerialNumber.clear();
    return ReadDeviceSerial(pauseMilliseconds);
}

void DeviceLink::showMessage(const QString &text, const QString &title, base::MessageIcon icon)
{
    if (shownTexts_)
        shownTexts_->append(text);
    messages_.show(text, title, icon);
}

void DeviceLink::Pause(int milliseconds)
{
    const qint64 started = now_();
    do {
        turn_();
        if (now_() - started >= milliseconds)
            break;
        if (rest_)
            rest_(1);
    } while (true);
}

base::Failure DeviceLink::lastDeviceFailure(quint32 fallback)
{
    quint32 code = ce_.CeGetLastError();
    if (code == CeError::Success)
        code = fallback;
    return base::Failure(int(code), i18n::deviceErrorDescription(code));
}

} // namespace device
