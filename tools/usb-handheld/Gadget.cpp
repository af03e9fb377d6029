/*
 * Builds a USB gadget in the kernel's configfs, mounts the FunctionFS instance behind it and binds
 * the gadget to a controller. Laying must come first, and binding succeeds only once descriptors
 * have been written to the mounted ep0. Two flags record how far this got, and the destructor also
 * clears a half-built gadget.
 */
#include "Gadget.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace usbhandheld {

namespace {

const std::string kConfigfs = "/sys/kernel/config/usb_gadget/";

// 0x0bb4 becomes "0x0bb4": six characters and the terminator, which fits the eight bytes for the
// 16-bit ids passed here.
std::string hex(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

// The kernel refuses a bad attribute value in the write call itself, so the buffer is flushed
// before the stream is tested; otherwise the failure would surface only when the file closes,
// unseen.
bool write(const std::string &path, const std::string &value, std::string *error)
{
    std::ofstream file(path);
    file << value;
    file.flush();
    if (!file) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// A folder that already exists counts as made, so lay can go over the remains of a gadget with the
// same name.
bool makeFolder(const std::string &path, std::string *error)
{
    if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST)
        return true;
    *error = "cannot make " + path + ": " + std::strerror(errno);
    return false;
}

} // namespace

Gadget::Gadget(std::string name)
    : name_(std::move(name))
    , root_(kConfigfs + name_)
    , mountPoint_("/run/usb-handheld/" + name_)
{
}

Gadget::~Gadget()
{
    tearDown();
}

bool Gadget::lay(const GadgetIdentity &identity, std::string *error)
{
    // A Windows Mobile handheld in its RNDIS mode: device class EF/01/01 (ActiveSync),
    // USB 2.0, one configuration powered by the bus.
    // `ip netns exec` gives this program a /sys of its own, without configfs.
    struct stat folder { };
    if (::stat(kConfigfs.c_str(), &folder) != 0 && ::mount("none", "/sys/kernel/config", "configfs", 0, nullptr) != 0) {
        *error = std::string("cannot mount configfs: ") + std::strerror(errno);
        return false;
    }
    const std::string strings = root_ + "/strings/0x409";
    const std::string config = root_ + "/configs/c.1";
    const std::string function = root_ + "/functions/ffs." + name_;
    // The chain stops at the first failure, leaving that step's message in error. Parents come
    // before children, since configfs creates a folder's attributes when the folder is made.
    const bool laid = makeFolder(root_, error) && write(root_ + "/idVendor", hex(identity.vendor), error)
        && write(root_ + "/idProduct", hex(identity.product), error) && write(root_ + "/bcdDevice", "0x0000", error)
        && write(root_ + "/bcdUSB", "0x0200", error) && write(root_ + "/bDeviceClass", "0xef", error)
        && write(root_ + "/bDeviceSubClass", "0x01", error) && write(root_ + "/bDeviceProtocol", "0x01", error)
        && write(root_ + "/bMaxPacketSize0", "64", error) && makeFolder(strings, error)
        && write(strings + "/manufacturer", identity.manufacturer, error)
        && write(strings + "/product", identity.product_name, error)
        && write(strings + "/serialnumber", identity.serial, error) && makeFolder(config, error)
        && makeFolder(config + "/strings/0x409", error)
        && write(config + "/strings/0x409/configuration", "RNDIS", error)
        && write(config + "/bmAttributes", "0x80", error) && write(config + "/MaxPower", "500", error)
        && makeFolder(function, error);
    if (!laid)
        return false;
    if (::symlink(function.c_str(), (config + "/ffs." + name_).c_str()) != 0 && errno != EEXIST) {
        *error = std::string("cannot put the function in its configuration: ") + std::strerror(errno);
        return false;
    }
    ::mkdir("/run/usb-handheld", 0755);
    if (!makeFolder(mountPoint_, error))
        return false;
    // The mount source must be the instance name, the part after "ffs." in the function's folder,
    // for FunctionFS to find it.
    if (::mount(name_.c_str(), mountPoint_.c_str(), "functionfs", 0, nullptr) != 0) {
        *error = std::string("cannot mount the function's file system: ") + std::strerror(errno);
        return false;
    }
    mounted_ = true;
    return true;
}

bool Gadget::plugInto(const std::string &controller, std::string *error)
{
    if (!write(root_ + "/UDC", controller, error))
        return false;
    plugged_ = true;
    return true;
}

void Gadget::unplug()
{
    if (!plugged_)
        return;
    std::string ignored;
    // A bare newline unbinds; with an empty string the stream would issue no write at all.
    write(root_ + "/UDC", "\n", &ignored);
    plugged_ = false;
}

void Gadget::tearDown()
{
    // MNT_DETACH lets the unmount go through even while endpoint files are still open.
    unplug();
    if (mounted_)
        ::umount2(mountPoint_.c_str(), MNT_DETACH);
    mounted_ = false;
    ::rmdir(mountPoint_.c_str());
    // configfs refuses to remove what is still in use, so the link goes before the configuration
    // and the function, and the strings folders before their parents. Results are ignored because
    // a partly laid gadget lacks some of these.
    const std::string config = root_ + "/configs/c.1";
    ::unlink((config + "/ffs." + name_).c_str());
    ::rmdir((config + "/strings/0x409").c_str());
    ::rmdir(config.c_str());
    ::rmdir((root_ + "/functions/ffs." + name_).c_str());
    ::rmdir((root_ + "/strings/0x409").c_str());
    ::rmdir(root_.c_str());
}

} // namespace usbhandheld
