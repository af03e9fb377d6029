#pragma once

#include "device/WindowsCE.h"

#include <QString>

namespace device {

// An open device file that is closed however the scope is left. A file made by a
// copy is also removed when the scope is left before the copy is kept, so neither a
// failure nor a cancelled operation leaves a torn file on the device.
class DeviceFile {
public:
    DeviceFile(WindowsCE &ce, CeHandle handle, QString removeUnlessKept = {})
        : ce_(ce)
        , handle_(handle)
        , path_(std::move(removeUnlessKept))
    {
    }
    ~DeviceFile()
    {
        close();
        if (!path_.isEmpty())
            ce_.CeDeleteFile(path_);
    }
    DeviceFile(const DeviceFile &) = delete;
    DeviceFile &operator=(const DeviceFile &) = delete;

    CeHandle handle() const { return handle_; }
    // Non-zero when the device closed it without complaint.
    qint32 close()
    {
        if (handle_ == kInvalidHandle)
            return 1;
        const CeHandle handle = handle_;
        handle_ = kInvalidHandle;
        return ce_.CeCloseHandle(handle);
    }
    void keep() { path_.clear(); }

private:
    WindowsCE &ce_;
    CeHandle handle_;
    QString path_;
};

} // namespace device
