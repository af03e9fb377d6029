#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The handheld's side of RNDIS, as the desktop's rndis_host driver speaks it: control
// messages come in on the control interface (SEND_ENCAPSULATED_COMMAND), each answer
// is announced on the notification endpoint and fetched with GET_ENCAPSULATED_RESPONSE;
// Ethernet frames travel on the data interface's bulk endpoints, each inside a packet
// message. Every number on the wire is little-endian.
namespace usbhandheld::rndis {

using Bytes = std::vector<std::uint8_t>;
using MacAddress = std::array<std::uint8_t, 6>;

// The eight bytes that tell the desktop an answer waits (RESPONSE_AVAILABLE).
Bytes responseAvailable();

// What the handheld's network side is; the desktop's interface takes `desktopMac`.
class ControlState {
public:
    explicit ControlState(MacAddress desktopMac)
        : desktopMac_(desktopMac)
    {
    }
    // The answer to one control message, or nothing where none is sent (a halt, a
    // message too short to read).
    std::optional<Bytes> answer(std::span<const std::uint8_t> message);
    // Frames pass only while the desktop has set a packet filter and not halted.
    bool dataOpen() const { return packetFilter_ != 0 && !halted_; }
    // The cable was unplugged: the next desktop starts from its initialisation.
    void reset()
    {
        packetFilter_ = 0;
        halted_ = false;
    }

private:
    Bytes query(std::uint32_t requestId, std::uint32_t oid) const;
    Bytes set(std::uint32_t requestId, std::uint32_t oid, std::span<const std::uint8_t> value);

    MacAddress desktopMac_;
    std::uint32_t packetFilter_ = 0;
    bool halted_ = false;
};

// One Ethernet frame as a packet message; `padTo` > 0 adds a byte where the message
// would fill whole USB packets of that size, so that its transfer ends without a
// zero-length packet.
Bytes wrapFrame(std::span<const std::uint8_t> frame, std::size_t padTo);
// The Ethernet frames of the packet messages in one bulk transfer; anything that is
// not a well-formed packet message ends the reading.
std::vector<Bytes> unwrapFrames(std::span<const std::uint8_t> transfer);

} // namespace usbhandheld::rndis
