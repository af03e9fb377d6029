#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <array>

namespace device {

// A fast 64-bit checksum of a byte stream, for comparing a copy with its source:
// the same bytes give the same value however the stream is cut into pieces, and
// any change of one 8-byte word changes the value (each step is a bijection of
// the state). Not a defence against deliberate collisions, only against damage.
// The words go round four lanes, so that a processor mixes four at once.
class ContentChecksum {
public:
    void add(QByteArrayView bytes);
    quint64 value() const;

private:
    void addWord(quint64 word);

    static constexpr int kLanes = 4;
    std::array<quint64, kLanes> lanes_{0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                       0xa54ff53a5f1d36f1ULL};
    quint64 words_ = 0;
    quint64 pending_ = 0;
    int pendingBytes_ = 0;
    quint64 length_ = 0;
};

} // namespace device
