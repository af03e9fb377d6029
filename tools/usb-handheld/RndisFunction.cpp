/*
 * Serves the device side of an RNDIS link over FunctionFS and carries Ethernet frames between the
 * desktop and a tap. Opening hands the kernel the descriptors and opens the endpoints, which the
 * threads need before they start. One thread takes control requests and queues answers, a second
 * tells the desktop that an answer waits, and two more move frames, one in each direction. The
 * RNDIS state, the answer queue and the notification count are shared under one mutex, which is
 * released before the blocking endpoint writes.
 */
#include "RndisFunction.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <pthread.h>
#include <unistd.h>

namespace usbhandheld {

namespace {

// Full speed and high speed: the same interfaces, packets of 64 and 512 bytes.
constexpr std::uint16_t kFullSpeedBulk = 64;
constexpr std::uint16_t kHighSpeedBulk = 512;
// Bit 7 is the direction, so the addresses are 0x81, 0x82 and 0x03. Their numbers match the files
// ep1, ep2 and ep3 that open uses.
constexpr std::uint8_t kNotifyEndpoint = 1 | USB_DIR_IN;
constexpr std::uint8_t kBulkInEndpoint = 2 | USB_DIR_IN;
constexpr std::uint8_t kBulkOutEndpoint = 3 | USB_DIR_OUT;
// Class requests of the RNDIS control interface.
constexpr std::uint8_t kSendEncapsulatedCommand = 0x00;
constexpr std::uint8_t kGetEncapsulatedResponse = 0x01;
constexpr std::size_t kControlBuffer = 4096;
// A multiple of both bulk packet sizes (256 packets of 64 bytes, 32 of 512), so a read from the
// bulk endpoint asks for whole packets.
constexpr std::size_t kTransferBuffer = 16384;

// Packed because the kernel parses these as one run of bytes, 9 + 7 + 9 + 7 + 7 = 39, with each
// interface followed by its own endpoints.
struct Descriptors {
    usb_interface_descriptor control;
    usb_endpoint_descriptor_no_audio notify;
    usb_interface_descriptor data;
    usb_endpoint_descriptor_no_audio bulkIn;
    usb_endpoint_descriptor_no_audio bulkOut;
} __attribute__((packed));

usb_endpoint_descriptor_no_audio endpoint(std::uint8_t address, std::uint8_t type, std::uint16_t size,
                                          std::uint8_t interval)
{
    return {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, address, type, htole16(size), interval};
}

Descriptors descriptorsAt(std::uint16_t bulkSize, std::uint8_t notifyInterval)
{
    Descriptors d{};
    // The fifth value is the number of endpoints, one here and two for the data interface; it must
    // agree with the endpoint descriptors that follow.
    d.control = {USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 1, 0xEF, 0x01, 0x01, 0};
    d.notify = endpoint(kNotifyEndpoint, USB_ENDPOINT_XFER_INT, 8, notifyInterval);
    d.data = {USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 1, 0, 2, USB_CLASS_CDC_DATA, 0, 0, 0};
    d.bulkIn = endpoint(kBulkInEndpoint, USB_ENDPOINT_XFER_BULK, bulkSize, 0);
    d.bulkOut = endpoint(kBulkOutEndpoint, USB_ENDPOINT_XFER_BULK, bulkSize, 0);
    return d;
}

// The layout FunctionFS expects: 12 bytes of header, one count for each speed named in the flags,
// then the descriptors in the same order. That makes 12 + 8 + 2 * 39 = 98 bytes, the length the
// header must state.
struct DescriptorBlob {
    usb_functionfs_descs_head_v2 header;
    std::uint32_t fullSpeedCount;
    std::uint32_t highSpeedCount;
    Descriptors fullSpeed;
    Descriptors highSpeed;
} __attribute__((packed));

// Only the header, with both of its counts left at zero: the interfaces name no strings, but
// FunctionFS still waits for this block.
struct StringBlob {
    usb_functionfs_strings_head header;
} __attribute__((packed));

// A short write counts as a failure and is not continued, since FunctionFS takes each block in a
// single write.
bool writeAll(int fd, const void *data, std::size_t size)
{
    return ::write(fd, data, size) == ssize_t(size);
}

int openEndpoint(const std::string &folder, const char *name, int flags, std::string *error)
{
    const std::string path = folder + "/" + name;
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        *error = "cannot open " + path + ": " + std::strerror(errno);
    return fd;
}

// Does nothing, but has to be installed: the default action of SIGUSR1 would end the process,
// while a handler makes the blocked call return with EINTR.
void interrupt(int) { }

// A transfer the other side does not take (the cable going, a stalled request) is
// dropped, as on a real link: the desktop repeats what it needs.
void dropWhenRefused(ssize_t) { }

} // namespace

RndisFunction::RndisFunction(std::string folder, rndis::MacAddress desktopMac, int tap)
    : folder_(std::move(folder))
    , tap_(tap)
    , control_(desktopMac)
{
}

RndisFunction::~RndisFunction()
{
    stop();
}

bool RndisFunction::open(std::string *error)
{
    ep0_ = openEndpoint(folder_, "ep0", O_RDWR, error);
    if (ep0_ < 0)
        return false;
    DescriptorBlob descriptors{};
    descriptors.header.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    descriptors.header.length = htole32(sizeof descriptors);
    descriptors.header.flags = htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    // Two interfaces and three endpoints; a change to Descriptors must change both counts.
    descriptors.fullSpeedCount = htole32(5);
    descriptors.highSpeedCount = htole32(5);
    descriptors.fullSpeed = descriptorsAt(kFullSpeedBulk, 1);
    // High speed counts the interval in 2^(n-1) micro-frames: 4 is every millisecond.
    descriptors.highSpeed = descriptorsAt(kHighSpeedBulk, 4);
    StringBlob strings{};
    strings.header.magic = htole32(FUNCTIONFS_STRINGS_MAGIC);
    strings.header.length = htole32(sizeof strings);
    // The order is fixed: descriptors, then strings. The files ep1 to ep3 appear only after
    // FunctionFS has accepted both.
    if (!writeAll(ep0_, &descriptors, sizeof descriptors) || !writeAll(ep0_, &strings, sizeof strings)) {
        *error = std::string("FunctionFS refused the descriptors: ") + std::strerror(errno);
        return false;
    }
    notify_ = openEndpoint(folder_, "ep1", O_WRONLY, error);
    // Each open is skipped once an earlier one failed, so error keeps the first message. Whatever
    // did open stays open until stop closes it.
    bulkIn_ = notify_ < 0 ? -1 : openEndpoint(folder_, "ep2", O_WRONLY, error);
    bulkOut_ = bulkIn_ < 0 ? -1 : openEndpoint(folder_, "ep3", O_RDONLY, error);
    return bulkOut_ >= 0;
}

void RndisFunction::start()
{
    // The threads block in the endpoints' reads and writes; a signal without restart
    // breaks them out when the function stops.
    struct sigaction action { };
    action.sa_handler = interrupt;
    ::sigaction(SIGUSR1, &action, nullptr);
    const auto run = [this](std::size_t i, void (RndisFunction::*work)()) {
        threads_[i] = std::thread([this, i, work] {
            (this->*work)();
            // Set as the thread's last act, so that stop knows when to end its signalling and
            // join.
            finished_[i] = true;
        });
    };
    run(0, &RndisFunction::serveControl);
    run(1, &RndisFunction::sendNotifications);
    run(2, &RndisFunction::framesToDesktop);
    run(3, &RndisFunction::framesFromDesktop);
}

void RndisFunction::stop()
{
    // Set before any wake-up or signal, because a thread that returns from a blocking call looks
    // at this flag to decide whether to go on. Calling stop again, or without start, is harmless:
    // no thread is joinable and closed descriptors are -1.
    stopping_ = true;
    wake_.notify_all();
    for (std::size_t i = 0; i < std::size(threads_); ++i) {
        if (!threads_[i].joinable())
            continue;
        // Repeated: a thread may be between two blocking calls when one comes.
        while (!finished_[i]) {
            ::pthread_kill(threads_[i].native_handle(), SIGUSR1);
            ::usleep(20000);
        }
        threads_[i].join();
    }
    // Closed only after every thread has been joined, so none can use a descriptor number that has
    // since been reused. The tap is not among them and stays open.
    for (int *fd : {&bulkOut_, &bulkIn_, &notify_, &ep0_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void RndisFunction::serveControl()
{
    usb_functionfs_event events[4];
    while (!stopping_) {
        const ssize_t n = ::read(ep0_, events, sizeof events);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            ::usleep(10000);
            // A lasting error is retried every 10 ms rather than in a tight loop.
            continue;
        }
        // One read can deliver several events: 24 bytes are two events of 12 bytes each.
        for (ssize_t i = 0; i < n / ssize_t(sizeof events[0]); ++i) {
            const usb_functionfs_event &event = events[i];
            if (event.type == FUNCTIONFS_SETUP)
                handleSetup(reinterpret_cast<const unsigned char *>(&event.u.setup));
            else if (event.type == FUNCTIONFS_DISABLE || event.type == FUNCTIONFS_UNBIND) {
                // The desktop has gone or reset the link. Answers and notifications left from that
                // session are dropped, so the next one does not fetch a stale reply.
                std::lock_guard lock(mutex_);
                answers_.clear();
                pendingNotifications_ = 0;
                control_.reset();
            }
        }
    }
}

void RndisFunction::handleSetup(const unsigned char *raw)
{
    usb_ctrlrequest setup;
    std::memcpy(&setup, raw, sizeof setup);
    const std::uint16_t length = le16toh(setup.wLength);
    const bool in = (setup.bRequestType & USB_DIR_IN) != 0;
    // Direction is tested apart from type and recipient, so this holds for both 0x21 (to the
    // device) and 0xA1 (to the desktop).
    const bool classOfInterface
        = (setup.bRequestType & (USB_TYPE_MASK | USB_RECIP_MASK)) == (USB_TYPE_CLASS | USB_RECIP_INTERFACE);
    if (classOfInterface && !in && setup.bRequest == kSendEncapsulatedCommand) {
        std::uint8_t buffer[kControlBuffer];
        const ssize_t n = ::read(ep0_, buffer, std::min<std::size_t>(length, sizeof buffer));
        if (n <= 0)
            return;
        // Answer and count change under one lock, so a notification is sent only after its answer
        // is in the queue. A command without an answer raises no notification.
        std::lock_guard lock(mutex_);
        auto answer = control_.answer(std::span<const std::uint8_t>(buffer, std::size_t(n)));
        if (answer) {
            answers_.push_back(std::move(*answer));
            ++pendingNotifications_;
            wake_.notify_all();
        }
        return;
    }
    if (classOfInterface && in && setup.bRequest == kGetEncapsulatedResponse) {
        rndis::Bytes answer;
        {
            // The answer is moved out under the lock and written after it, since the write can
            // block until the desktop takes the data.
            std::lock_guard lock(mutex_);
            if (!answers_.empty()) {
                answer = std::move(answers_.front());
                answers_.pop_front();
            }
        }
        // With nothing to tell, a single zero byte.
        if (answer.empty())
            answer.push_back(0);
        // No more than the desktop asked for may be sent. The answer has already left the queue,
        // so any part beyond that length is lost.
        dropWhenRefused(::write(ep0_, answer.data(), std::min<std::size_t>(answer.size(), length)));
        return;
    }
    // Anything else is stalled: FunctionFS stalls a transfer done the wrong way round.
    if (in)
        dropWhenRefused(::read(ep0_, nullptr, 0));
    else
        dropWhenRefused(::write(ep0_, nullptr, 0));
}

void RndisFunction::sendNotifications()
{
    const rndis::Bytes notification = rndis::responseAvailable();
    while (!stopping_) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || pendingNotifications_ > 0; });
            if (stopping_)
                return;
            // Counted down before the write: a notification that fails for a reason other than a
            // signal is not sent again.
            --pendingNotifications_;
        }
        // Repeated only when a signal broke the write, and not once the function is stopping.
        while (!stopping_ && ::write(notify_, notification.data(), notification.size()) < 0 && errno == EINTR) { }
    }
}

void RndisFunction::framesToDesktop()
{
    std::uint8_t frame[kTransferBuffer];
    while (!stopping_) {
        const ssize_t n = ::read(tap_, frame, sizeof frame);
        if (n <= 0) {
            if (n < 0 && errno != EINTR)
                ::usleep(10000);
            continue;
        }
        {
            // Checked for each frame, so a reset by the control thread takes effect at the next
            // one. Frames read from the tap while the data channel is closed are discarded.
            std::lock_guard lock(mutex_);
            if (!control_.dataOpen())
                continue;
        }
        // The full-speed size is passed at either speed: a length that is not a multiple of 64 is
        // not a multiple of 512 either.
        const rndis::Bytes packet
            = rndis::wrapFrame(std::span<const std::uint8_t>(frame, std::size_t(n)), kFullSpeedBulk);
        dropWhenRefused(::write(bulkIn_, packet.data(), packet.size()));
    }
}

void RndisFunction::framesFromDesktop()
{
    std::uint8_t transfer[kTransferBuffer];
    while (!stopping_) {
        const ssize_t n = ::read(bulkOut_, transfer, sizeof transfer);
        if (n <= 0) {
            if (n < 0 && errno != EINTR)
                ::usleep(10000);
            continue;
        }
        // One transfer can carry several frames, and a tap takes exactly one frame per write, so
        // they are written one by one.
        for (const rndis::Bytes &frame : rndis::unwrapFrames(std::span<const std::uint8_t>(transfer, std::size_t(n))))
            dropWhenRefused(::write(tap_, frame.data(), frame.size()));
    }
}

} // namespace usbhandheld
