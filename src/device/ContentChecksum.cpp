/*
 * Hashes a stream in 8-byte little-endian words; bytes that do not fill one wait in pending_ for
 * the next add() or for value().
 */
#include "ContentChecksum.h"

#include <QtEndian>

#include <cstring>

namespace device {

namespace {
// Odd, so the multiplication modulo 2^64 can be undone and loses no bits.
constexpr quint64 kMultiplier = 0x9e3779b97f4a7c15ULL;
}

void ContentChecksum::mix(quint64 word)
{
    state_ = (state_ ^ word) * kMultiplier;
    state_ ^= state_ >> 32;
}

void ContentChecksum::add(QByteArrayView bytes)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    qsizetype left = bytes.size();
    length_ += quint64(left);
    while (left > 0 && pendingBytes_ > 0) {
        pending_ |= quint64(*data++) << (8 * pendingBytes_);
        --left;
        if (++pendingBytes_ == 8) {
            mix(pending_);
            pending_ = 0;
            pendingBytes_ = 0;
        }
    }
    // Reached with nothing pending or nothing left: adding 3 bytes, then 10, completes one word
    // and leaves 5 waiting.
    for (; left >= 8; data += 8, left -= 8) {
        quint64 word;
        std::memcpy(&word, data, 8);
        mix(qFromLittleEndian(word));
    }
    for (; left > 0; --left)
        pending_ |= quint64(*data++) << (8 * pendingBytes_++);
}

quint64 ContentChecksum::value() const
{
    // Finishes a copy, so add() may go on afterwards.
    ContentChecksum last = *this;
    if (last.pendingBytes_ > 0)
        last.mix(last.pending_);
    // Without the length, "a" and "a\0" would give the same value.
    last.mix(length_);
    return last.state_;
}

} // namespace device
