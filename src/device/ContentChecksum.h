#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace device {

// A fast 64-bit checksum of a byte stream, for comparing a copy with its source:
// the same bytes give the same value however the stream is cut into pieces, and
// any change of one 8-byte word changes the value (each step is a bijection of
// the state). Not a defence against deliberate collisions, only against damage.
class ContentChecksum {
public:
    void add(QByteArrayView bytes);
    quint64 value() const;

private:
    void mix(quint64 word);

    quint64 state_ = 0x6a09e667f3bcc908ULL;
    quint64 pending_ = 0;
    int pendingBytes_ = 0;
    quint64 length_ = 0;
};

} // namespace device
