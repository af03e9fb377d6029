#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

// The remote-access operations of the handheld, one virtual call each, shaped after
// the Windows CE Remote API so that a RAPI.DLL binding is a thin layer. Paths are
// UTF-16 texts absolute from the device root "\"; results follow the API: BOOL
// (non-zero is success), handles with the invalid handle, and a last-error code.
namespace device {

using CeHandle = quintptr;
constexpr CeHandle kInvalidHandle = ~CeHandle(0);

namespace CeAccess {
constexpr quint32 GenericRead = 0x80000000u;
constexpr quint32 GenericWrite = 0x40000000u;
} // namespace CeAccess

namespace CeCreation {
constexpr quint32 CreateNew = 1;
constexpr quint32 OpenExisting = 3;
} // namespace CeCreation

namespace CeAttribute {
constexpr quint32 Directory = 0x10;
constexpr quint32 Normal = 0x80;
} // namespace CeAttribute

// The last-error codes the program and its device backends use.
namespace CeError {
constexpr quint32 Success = 0;
constexpr quint32 FileNotFound = 2;
constexpr quint32 PathNotFound = 3;
constexpr quint32 AccessDenied = 5;
constexpr quint32 InvalidHandle = 6;
constexpr quint32 WriteProtect = 19;
constexpr quint32 WriteFault = 29;
constexpr quint32 ReadFault = 30;
constexpr quint32 GenFailure = 31;
constexpr quint32 SharingViolation = 32;
constexpr quint32 FileExists = 80;
constexpr quint32 InvalidParameter = 87;
constexpr quint32 DiskFull = 112;
constexpr quint32 DirNotEmpty = 145;
constexpr quint32 AlreadyExists = 183;
constexpr quint32 FilenameTooLong = 206;
constexpr quint32 IoDevice = 1117;
constexpr quint32 DeviceNotConnected = 1167;
} // namespace CeError

namespace CeWait {
constexpr quint32 Signalled = 0;
constexpr quint32 TimedOut = 0x102;
constexpr quint32 Failed = 0xFFFFFFFFu;
} // namespace CeWait

// Connection start record: size 12, the event signalled once the connection is up,
// and the connection's result (negative on failure).
struct CeRapiInitRecord {
    quint32 cbSize = 12;
    CeHandle heRapiInit = 0;
    qint32 hrRapiInit = 0;
};

// Version record of 276 bytes.
struct CeOsVersionInfo {
    quint32 dwOSVersionInfoSize = 276;
    quint32 dwMajorVersion = 0;
    quint32 dwMinorVersion = 0;
    quint32 dwBuildNumber = 0;
    quint32 dwPlatformId = 0;
    char16_t szCSDVersion[128] = {};
};

// Find record of 560 bytes; only the attributes and the name are used.
struct CeFindData {
    quint32 dwFileAttributes = 0;
    quint64 ftCreationTime = 0;
    quint64 ftLastAccessTime = 0;
    quint64 ftLastWriteTime = 0;
    quint32 nFileSizeHigh = 0;
    quint32 nFileSizeLow = 0;
    quint32 dwOID = 0;
    char16_t cFileName[260] = {};
};

class WindowsCE {
public:
    virtual ~WindowsCE() = default;

    // Negative on failure; otherwise init.heRapiInit is an event to wait on.
    virtual qint32 CeRapiInitEx(CeRapiInitRecord &init) = 0;
    virtual qint32 CeRapiUninit() = 0;
    // Waits for the start event; CeWait::Signalled once the connection is up.
    virtual quint32 WaitForSingleObject(CeHandle event, quint32 milliseconds) = 0;

    virtual qint32 CeGetVersionEx(CeOsVersionInfo &info) = 0;

    // pattern is a folder text followed by "*". Listings never hold "." or "..".
    virtual CeHandle CeFindFirstFile(const QString &pattern, CeFindData &data) = 0;
    virtual qint32 CeFindNextFile(CeHandle listing, CeFindData &data) = 0;
    virtual qint32 CeFindClose(CeHandle listing) = 0;

    // share 0, no security attributes and no template, as every caller passes them.
    virtual CeHandle CeCreateFile(const QString &path, quint32 access, quint32 creation, quint32 attributes) = 0;
    virtual qint32 CeReadFile(CeHandle file, char *buffer, quint32 toRead, quint32 &read) = 0;
    virtual qint32 CeWriteFile(CeHandle file, const char *bytes, quint32 count, quint32 &written) = 0;
    // Size low part; the high part in sizeHigh. 0xFFFFFFFF with an error on failure.
    virtual quint32 CeGetFileSize(CeHandle file, quint32 &sizeHigh) = 0;
    // Makes the written data durable on the device's storage before the handle closes.
    // Over the USB link no such call exists: there the close is the commit point.
    virtual qint32 CeFlushFileBuffers(CeHandle file) = 0;
    virtual qint32 CeCloseHandle(CeHandle handle) = 0;

    virtual qint32 CeDeleteFile(const QString &path) = 0;
    // Renames a file; fails with CeError::AlreadyExists when the destination exists.
    virtual qint32 CeMoveFile(const QString &from, const QString &to) = 0;
    virtual qint32 CeCreateDirectory(const QString &path) = 0;
    // Makes the folder's entries (creations, renames, deletions) durable. A card
    // without a journal loses a rename that was not flushed. Over the USB link the
    // handheld decides when, and this does nothing.
    virtual qint32 CeFlushFolder(const QString &path) = 0;
    // The room on the storage that holds path, in bytes: free to this caller, in all,
    // and free in all. 0 when the device cannot tell, which is no failure of the
    // device: a handheld whose link has no such call tells nothing.
    virtual qint32 CeGetDiskFreeSpaceEx(const QString &path, quint64 &freeToCaller, quint64 &total, quint64 &totalFree)
    {
        Q_UNUSED(path);
        freeToCaller = total = totalFree = 0;
        return 0;
    }

    virtual quint32 CeGetLastError() = 0;
};

// The device the program talks to on this platform.
std::unique_ptr<WindowsCE> createPlatformDevice();

} // namespace device
