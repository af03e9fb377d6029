/*
 * Creates a TAP interface through /dev/net/tun and configures its IPv4 address, mask and up state
 * with ioctls on a temporary socket. open() checks its arguments before touching the system, and
 * the descriptor it keeps carries the frames. The interface lasts only as long as that descriptor,
 * so the object must outlive whoever uses fd().
 */
#include "TapDevice.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace usbhandheld {

namespace {

bool parseAddress(const std::string &text, in_addr &address, in_addr &mask)
{
    const auto slash = text.find('/');
    if (slash == std::string::npos || ::inet_pton(AF_INET, text.substr(0, slash).c_str(), &address) != 1)
        return false;
    // Text without leading digits reads as 0 and is refused by the range check.
    const int prefix = std::atoi(text.c_str() + slash + 1);
    if (prefix < 1 || prefix > 32)
        return false;
    // For /24, 0xFFFFFFFF >> 24 is 0xFF, inverted to 0xFFFFFF00, or 255.255.255.0. htonl puts it
    // in network order.
    mask.s_addr = htonl(prefix == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix));
    return true;
}

bool setInet(int socket, unsigned long request, const char *name, in_addr value)
{
    ifreq request_{};
    std::strncpy(request_.ifr_name, name, IFNAMSIZ - 1);
    sockaddr_in inet{};
    inet.sin_family = AF_INET;
    inet.sin_addr = value;
    std::memcpy(&request_.ifr_addr, &inet, sizeof inet);
    return ::ioctl(socket, request, &request_) == 0;
}

} // namespace

TapDevice::~TapDevice()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool TapDevice::open(const std::string &name, const std::string &address, std::string *error)
{
    in_addr inet{}, mask{};
    if (name.empty() || name.size() >= IFNAMSIZ || !parseAddress(address, inet, mask)) {
        *error = "the TAP device needs a name and an address A.B.C.D/PREFIX";
        return false;
    }
    fd_ = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ifreq request{};
    // Without the packet information header, each read or write on the descriptor is a bare
    // Ethernet frame.
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (fd_ < 0 || ::ioctl(fd_, TUNSETIFF, &request) != 0) {
        *error = std::string("cannot make the TAP device: ") + std::strerror(errno);
        return false;
    }
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq flags{};
    std::strncpy(flags.ifr_name, name.c_str(), IFNAMSIZ - 1);
    // The steps stop at the first failure. The mask follows the address, because setting an
    // address gives the interface a default mask, and the flags are read first so that IFF_UP
    // joins those already set.
    const bool configured = socket >= 0 && setInet(socket, SIOCSIFADDR, name.c_str(), inet)
        && setInet(socket, SIOCSIFNETMASK, name.c_str(), mask) && ::ioctl(socket, SIOCGIFFLAGS, &flags) == 0
        && (flags.ifr_flags |= IFF_UP, ::ioctl(socket, SIOCSIFFLAGS, &flags) == 0);
    // The text is made before close(), which could change errno. The TAP descriptor stays open on
    // failure, for the destructor to close.
    if (!configured)
        *error = std::string("cannot give the TAP device its address: ") + std::strerror(errno);
    if (socket >= 0)
        ::close(socket);
    return configured;
}

} // namespace usbhandheld
