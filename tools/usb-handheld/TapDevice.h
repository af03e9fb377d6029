#pragma once

#include <string>

// The handheld's own Ethernet side: a TAP device in the network namespace this
// program runs in, with the handheld's address on it, where the handheld's link
// programs (tools/handheld-emulator) listen and connect.
namespace usbhandheld {

class TapDevice {
public:
    TapDevice() = default;
    ~TapDevice();
    TapDevice(const TapDevice &) = delete;
    TapDevice &operator=(const TapDevice &) = delete;

    // Makes the device `name`, gives it `address` (A.B.C.D/PREFIX) and brings it up.
    bool open(const std::string &name, const std::string &address, std::string *error);
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

} // namespace usbhandheld
