#pragma once

#include <cstdint>
#include <string>

// The handheld as the desktop's USB port sees it: a gadget of the kernel's configfs on
// a USB device controller (dummy_hcd's, on a test PC), with one FunctionFS function
// whose descriptors and requests this program serves. Plugging in is binding the
// gadget to its controller; unplugging is unbinding it.
namespace usbhandheld {

struct GadgetIdentity {
    std::uint16_t vendor = 0x0bb4;
    std::uint16_t product = 0x00ce;
    std::string manufacturer = "Mirovex";
    std::string product_name = "Corvane Ride";
    std::string serial = "CR0000000001";
};

class Gadget {
public:
    // `name` names the gadget in configfs and its FunctionFS instance.
    explicit Gadget(std::string name);
    ~Gadget();
    Gadget(const Gadget &) = delete;
    Gadget &operator=(const Gadget &) = delete;

    // The gadget's device descriptor and strings, its configuration and its function,
    // and the function's file system mounted; false with `error` set otherwise.
    bool lay(const GadgetIdentity &identity, std::string *error);
    // The folder of ep0, ep1, ... once laid.
    const std::string &functionFolder() const { return mountPoint_; }
    bool plugInto(const std::string &controller, std::string *error);
    void unplug();

private:
    void tearDown();

    std::string name_;
    std::string root_;
    std::string mountPoint_;
    bool mounted_ = false;
    bool plugged_ = false;
};

} // namespace usbhandheld
