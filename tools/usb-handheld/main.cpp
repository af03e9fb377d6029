// A Windows Mobile handheld's USB side in its RNDIS mode, for the system test: the
// device's descriptors and ids on a USB device controller (dummy_hcd on a test PC),
// the RNDIS control and data messages over FunctionFS, and the handheld's Ethernet
// side as a TAP device in the namespace it runs in. Plugged in while it runs; SIGTERM
// or SIGINT unplugs it and removes the gadget.

#include "Gadget.h"
#include "RndisFunction.h"
#include "TapDevice.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

using namespace usbhandheld;

namespace {

constexpr char kUsage[] = "usage: usb-handheld --gadget NAME --udc CONTROLLER --tap NAME [options]\n"
                          "  --id VENDOR:PRODUCT   the USB ids, hex (default 0bb4:00ce)\n"
                          "  --serial TEXT         the USB serial number string\n"
                          "  --address A.B.C.D/N   the handheld's address on its TAP device (default 169.254.2.1/24)\n"
                          "Plugs a handheld into CONTROLLER (see /sys/class/udc) until SIGTERM or SIGINT.\n";

// Every Windows Mobile handheld gives the desktop this Ethernet address in RNDIS mode.
constexpr rndis::MacAddress kDesktopMac{0x80, 0x00, 0x60, 0x0f, 0xe8, 0x00};

struct Options {
    std::string gadget;
    std::string udc;
    std::string tap;
    std::string address = "169.254.2.1/24";
    GadgetIdentity identity;
};

bool parseId(const std::string &text, GadgetIdentity &identity)
{
    unsigned vendor = 0, product = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%4x:%4x%c", &vendor, &product, &end) != 2)
        return false;
    identity.vendor = std::uint16_t(vendor);
    identity.product = std::uint16_t(product);
    return true;
}

std::optional<Options> parse(int argc, char **argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--gadget")
            options.gadget = value;
        else if (option == "--udc")
            options.udc = value;
        else if (option == "--tap")
            options.tap = value;
        else if (option == "--address")
            options.address = value;
        else if (option == "--serial")
            options.identity.serial = value;
        else if (option != "--id" || !parseId(value, options.identity))
            return std::nullopt;
    }
    if (argc % 2 == 0 || options.gadget.empty() || options.udc.empty() || options.tap.empty())
        return std::nullopt;
    return options;
}

int fail(const std::string &why)
{
    std::fprintf(stderr, "usb-handheld: %s\n", why.c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    const auto options = parse(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Only the main thread takes them, in sigwait below.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::string error;
    TapDevice tap;
    if (!tap.open(options->tap, options->address, &error))
        return fail(error);
    Gadget gadget(options->gadget);
    if (!gadget.lay(options->identity, &error))
        return fail(error);
    int status = 0;
    {
        RndisFunction function(gadget.functionFolder(), kDesktopMac, tap.fd());
        if (!function.open(&error))
            return fail(error);
        function.start();
        if (!gadget.plugInto(options->udc, &error)) {
            status = fail(error);
        } else {
            std::printf("usb-handheld: plugged into %s\n", options->udc.c_str());
            std::fflush(stdout);
            int signal = 0;
            sigwait(&stopSignals, &signal);
            gadget.unplug();
        }
        function.stop();
    }
    return status;
}
