/*
 * Mixes a byte stream into four lanes of state, one 8-byte word at a time. add keeps an unfinished
 * word in pending_ for the next call, and value folds the lanes and the length into one number.
 */
#include "ContentChecksum.h"

#include <QtEndian>

#include <cstring>

namespace device {

namespace {

constexpr quint64 kMultiplier = 0x9e3779b97f4a7c15ULL;

quint64 wordAt(const unsigned char *data)
{
    // memcpy allows any alignment, and the little-endian reading matches the low-byte-first order
    // in which add fills pending_.
    quint64 word;
    std::memcpy(&word, data, 8);
    return qFromLittleEndian(word);
}

quint64 mixed(quint64 state, quint64 word)
{
    state = (state ^ word) * kMultiplier;
    return state ^ (state >> 32);
}

} // namespace

void ContentChecksum::addWord(quint64 word)
{
    quint64 &lane = lanes_[words_ % kLanes];
    lane = mixed(lane, word);
    ++words_;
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
            addWord(pending_);
            pending_ = 0;
            pendingBytes_ = 0;
        }
    }
    // The block loop below assumes that lane 0 is next. With words_ at 5, three words go singly to
    // lanes 1, 2 and 3 first.
    for (; left >= 8 && words_ % kLanes != 0; data += 8, left -= 8)
        addWord(wordAt(data));
    // The four lanes do not wait for each other.
    if (left >= 8 * kLanes) {
        quint64 a = lanes_[0], b = lanes_[1], c = lanes_[2], d = lanes_[3];
        for (; left >= 8 * kLanes; data += 8 * kLanes, left -= 8 * kLanes) {
            a = mixed(a, wordAt(data));
            b = mixed(b, wordAt(data + 8));
            c = mixed(c, wordAt(data + 16));
            d = mixed(d, wordAt(data + 24));
            words_ += kLanes;
        }
        lanes_ = {a, b, c, d};
    }
    for (; left >= 8; data += 8, left -= 8)
        addWord(wordAt(data));
    for (; left > 0; --left)
        pending_ |= quint64(*data++) << (8 * pendingBytes_++);
}

quint64 ContentChecksum::value() const
{
    // Working on a copy lets add continue afterwards. The last partial word counts as zero-filled,
    // so the length tells a lone byte from the same byte followed by a zero.
    ContentChecksum last = *this;
    if (last.pendingBytes_ > 0)
        last.addWord(last.pending_);
    quint64 state = 0x510e527fade682d1ULL;
    for (const quint64 lane : last.lanes_)
        state = mixed(state, lane);
    return mixed(state, length_);
}

} // namespace device
