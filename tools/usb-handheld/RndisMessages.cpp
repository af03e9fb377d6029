/*
 * Parses the desktop's RNDIS control messages, builds their answers, and packs or unpacks Ethernet
 * frames for the bulk endpoints. answer() dispatches on the message type and passes queries and
 * sets on to query() and set(); the packet filter and halt flag changed along the way decide what
 * dataOpen() reports. An outgoing message starts in message() with a zero length, gets its payload
 * appended, and goes through finished() last. ControlState does no locking of its own.
 */
#include "RndisMessages.h"

namespace usbhandheld::rndis {

namespace {

// An answer's type is the request's with the top bit set: a query, 0x00000004, is answered as
// 0x80000004.
enum MessageType : std::uint32_t {
    kPacket = 0x00000001,
    kInitialize = 0x00000002,
    kHalt = 0x00000003,
    kQuery = 0x00000004,
    kSet = 0x00000005,
    kReset = 0x00000006,
    kKeepAlive = 0x00000008,
    kCompletion = 0x80000000, // the bit an answer adds to its request's type
};

enum Status : std::uint32_t {
    kSuccess = 0x00000000,
    kNotSupported = 0xC00000BB,
    kInvalidData = 0xC0010015,
};

// An identifier added here also needs its case in query() or set(), and its place in the list that
// kSupportedList returns.
enum Oid : std::uint32_t {
    kSupportedList = 0x00010101,
    kHardwareStatus = 0x00010102,
    kMediaSupported = 0x00010103,
    kMediaInUse = 0x00010104,
    kMaximumFrameSize = 0x00010106,
    kLinkSpeed = 0x00010107,
    kTransmitBlockSize = 0x0001010A,
    kReceiveBlockSize = 0x0001010B,
    kVendorId = 0x0001010C,
    kCurrentPacketFilter = 0x0001010E,
    kMaximumTotalSize = 0x00010111,
    kMediaConnectStatus = 0x00010114,
    kPhysicalMedium = 0x00010202,
    kPermanentAddress = 0x01010101,
    kCurrentAddress = 0x01010102,
    kMulticastList = 0x01010103,
    kMaximumListSize = 0x01010104,
};

constexpr std::uint32_t kEthernetFrame = 1500;
constexpr std::uint32_t kMaxTransfer = 16384;
// Eleven words of four bytes: type, length and the nine words wrapFrame() passes to message().
constexpr std::size_t kPacketHeader = 44;

// Reads a little-endian word: 78 56 34 12 gives 0x12345678. Past the end it gives 0 instead of
// failing, so a query too short to hold its identifier is answered as unsupported.
std::uint32_t word(std::span<const std::uint8_t> bytes, std::size_t at)
{
    if (at + 4 > bytes.size())
        return 0;
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16
        | std::uint32_t(bytes[at + 3]) << 24;
}

void put(Bytes &bytes, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(std::uint8_t(value >> shift));
}

// Overwrites in place without a bounds check: the caller must already have four bytes at `at`.
void setWord(Bytes &bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + std::size_t(i)] = std::uint8_t(value >> (8 * i));
}

// type, length (filled in last), then the words given.
Bytes message(std::uint32_t type, std::initializer_list<std::uint32_t> words)
{
    Bytes bytes;
    put(bytes, type);
    put(bytes, 0);
    for (std::uint32_t w : words)
        put(bytes, w);
    return bytes;
}

// Must come after the payload and any padding, because the length at byte 4 covers the whole
// message.
Bytes finished(Bytes bytes)
{
    setWord(bytes, 4, std::uint32_t(bytes.size()));
    return bytes;
}

// A query's answer: request id, status, then the information buffer, whose offset
// counts from the request id.
Bytes queryAnswer(std::uint32_t requestId, std::uint32_t status, const Bytes &value)
{
    // The value starts at byte 24, after six words; counted from the request id at byte 8 that is
    // 16. An empty value gets offset 0.
    Bytes bytes
        = message(kQuery | kCompletion, {requestId, status, std::uint32_t(value.size()), value.empty() ? 0u : 16u});
    bytes.insert(bytes.end(), value.begin(), value.end());
    return finished(std::move(bytes));
}

Bytes words(std::initializer_list<std::uint32_t> values)
{
    Bytes bytes;
    for (std::uint32_t v : values)
        put(bytes, v);
    return bytes;
}

} // namespace

Bytes responseAvailable()
{
    return words({1, 0});
}

std::optional<Bytes> ControlState::answer(std::span<const std::uint8_t> message_)
{
    // Type, length and request id take 12 bytes. The length field itself is not consulted; the
    // span's size sets the bounds.
    if (message_.size() < 12)
        return std::nullopt;
    const std::uint32_t type = word(message_, 0);
    const std::uint32_t requestId = word(message_, 8);
    switch (type) {
    case kInitialize:
        // This lifts a halt, but after one the filter is still 0, so frames wait until the desktop
        // sets it again.
        halted_ = false;
        // Version 1.0, connectionless, 802.3, one packet a transfer, no alignment.
        return finished(
            message(kInitialize | kCompletion, {requestId, kSuccess, 1, 0, 1, 0, 1, kMaxTransfer, 0, 0, 0}));
    case kHalt:
        halted_ = true;
        packetFilter_ = 0;
        return std::nullopt;
    case kQuery:
        return query(requestId, word(message_, 12));
    case kSet: {
        const std::uint32_t length = word(message_, 16);
        // The offset on the wire counts from the request id at byte 8: an offset of 20 puts the
        // value at byte 28.
        const std::size_t offset = std::size_t(word(message_, 20)) + 8;
        // Testing the offset first keeps the subtraction from wrapping below zero, and comparing
        // the length with what remains avoids a sum that could overflow.
        if (offset > message_.size() || length > message_.size() - offset)
            return finished(message(kSet | kCompletion, {requestId, kInvalidData}));
        return set(requestId, word(message_, 12), message_.subspan(offset, length));
    }
    case kReset:
        packetFilter_ = 0;
        // Unlike the other answers, this one carries no request id: the status comes directly
        // after the length.
        return finished(message(kReset | kCompletion, {kSuccess, 0}));
    case kKeepAlive:
        return finished(message(kKeepAlive | kCompletion, {requestId, kSuccess}));
    default:
        return std::nullopt;
    }
}

Bytes ControlState::query(std::uint32_t requestId, std::uint32_t oid) const
{
    const Bytes mac(desktopMac_.begin(), desktopMac_.end());
    switch (oid) {
    case kSupportedList:
        return queryAnswer(requestId, kSuccess,
                           words({kSupportedList, kHardwareStatus, kMediaSupported, kMediaInUse, kMaximumFrameSize,
                                  kLinkSpeed, kTransmitBlockSize, kReceiveBlockSize, kVendorId, kCurrentPacketFilter,
                                  kMaximumTotalSize, kMediaConnectStatus, kPhysicalMedium, kPermanentAddress,
                                  kCurrentAddress, kMulticastList, kMaximumListSize}));
    case kHardwareStatus:
    case kMediaSupported:
    case kMediaInUse:
    case kMediaConnectStatus: // 0: ready, 802.3, connected
    case kPhysicalMedium: // 0: unspecified (not wireless)
        return queryAnswer(requestId, kSuccess, words({0}));
    case kMaximumFrameSize:
        return queryAnswer(requestId, kSuccess, words({kEthernetFrame}));
    case kMaximumTotalSize:
    case kTransmitBlockSize:
    case kReceiveBlockSize:
        // The frame size above excludes the 14-byte Ethernet header; these sizes include it,
        // giving 1514.
        return queryAnswer(requestId, kSuccess, words({kEthernetFrame + 14}));
    case kLinkSpeed: // in units of 100 bit/s: 10 Mbit/s
        return queryAnswer(requestId, kSuccess, words({100000}));
    case kVendorId:
        return queryAnswer(requestId, kSuccess, words({0x00FFFFFF}));
    case kCurrentPacketFilter:
        return queryAnswer(requestId, kSuccess, words({packetFilter_}));
    case kPermanentAddress:
    case kCurrentAddress:
        return queryAnswer(requestId, kSuccess, mac);
    case kMaximumListSize:
        return queryAnswer(requestId, kSuccess, words({32}));
    default:
        // An unknown identifier still gets an answer, with a failure status and no value, so the
        // desktop is not left waiting.
        return queryAnswer(requestId, kNotSupported, {});
    }
}

Bytes ControlState::set(std::uint32_t requestId, std::uint32_t oid, std::span<const std::uint8_t> value)
{
    std::uint32_t status = kSuccess;
    // A filter of 0 is accepted and closes the data path. A filter value under four bytes falls
    // through to unsupported, while a multicast list is acknowledged without being stored.
    if (oid == kCurrentPacketFilter && value.size() >= 4)
        packetFilter_ = word(value, 0);
    else if (oid != kMulticastList)
        status = kNotSupported;
    return finished(message(kSet | kCompletion, {requestId, status}));
}

Bytes wrapFrame(std::span<const std::uint8_t> frame, std::size_t padTo)
{
    // type, length, data offset (from byte 8), data length, then seven words of out-of-
    // band and per-packet information this link does not use.
    Bytes bytes
        = message(kPacket, {std::uint32_t(kPacketHeader - 8), std::uint32_t(frame.size()), 0, 0, 0, 0, 0, 0, 0});
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    // With `padTo` 512, a 468-byte frame makes 44 + 468 = 512 bytes, so one byte is added. The
    // data length was already written as 468, so the extra byte counts towards the message but not
    // the frame.
    if (padTo > 0 && bytes.size() % padTo == 0)
        bytes.push_back(0);
    return finished(std::move(bytes));
}

std::vector<Bytes> unwrapFrames(std::span<const std::uint8_t> transfer)
{
    std::vector<Bytes> frames;
    std::size_t at = 0;
    // `at` never passes the end, since each accepted length fits in the remainder, so this
    // subtraction cannot wrap. Fewer than 44 leftover bytes end the loop.
    while (transfer.size() - at >= kPacketHeader) {
        const auto packet = transfer.subspan(at);
        const std::uint32_t length = word(packet, 4);
        const std::size_t dataOffset = std::size_t(word(packet, 8)) + 8;
        const std::size_t dataLength = word(packet, 12);
        // The minimum length guarantees that every round advances, and checking the offset before
        // the data length keeps `length - dataOffset` from wrapping. Frames already collected are
        // still returned.
        if (word(packet, 0) != kPacket || length < kPacketHeader || length > packet.size() || dataOffset > length
            || dataLength > length - dataOffset)
            break;
        const auto data = packet.subspan(dataOffset, dataLength);
        frames.emplace_back(data.begin(), data.end());
        at += length;
    }
    return frames;
}

} // namespace usbhandheld::rndis
