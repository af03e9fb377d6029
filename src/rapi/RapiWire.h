#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <optional>

// The byte-level pieces of the remote-access protocol: little-endian words, the
// framing of every message and the argument forms that carry strings and buffers.
// Pure functions; a reader never reads past the bytes it was given.
namespace rapi {

// A message body travels after a u32 byte count. No body we send or accept is
// larger: a read of 64 KiB and its few header words, or a request well under it.
constexpr quint32 kMaxBodyBytes = 64 * 1024 + 64;

// Appends little-endian words and the argument forms to a body.
class Writer {
public:
    Writer &u32(quint32 value);
    Writer &bytes(QByteArrayView data);
    // UTF-16LE units of text followed by a NUL unit.
    Writer &utf16z(QStringView text);

    // S1: 1, characters with the NUL, the text with its NUL. A null text is u32 0.
    Writer &s1(const std::optional<QString> &text);
    // O1: 1, bytes with the NUL, 1, the text with its NUL.
    Writer &o1(const std::optional<QString> &text);
    // S2: bytes with the NUL, the text with its NUL.
    Writer &s2(const std::optional<QString> &text);
    // STR_R: characters without the NUL, the text, a NUL.
    Writer &strR(QStringView text);
    // IN(n): 1, n, the n bytes; OUT(n): 1, n, 0; a null buffer is u32 0.
    Writer &in(QByteArrayView data);
    Writer &out(quint32 size);
    Writer &null();
    // ROPT: 1, size, 1, the bytes.
    Writer &ropt(QByteArrayView data);

    const QByteArray &body() const { return body_; }

private:
    QByteArray body_;
};

// Reads a body front to back. Every read checks the bytes left first; a failed read
// leaves the reader failed, so a chain of reads is judged once at its end.
class Reader {
public:
    explicit Reader(QByteArrayView body)
        : body_(body)
    {
    }

    bool ok() const { return ok_; }
    qsizetype remaining() const { return ok_ ? body_.size() - at_ : 0; }
    bool atEnd() const { return ok_ && at_ == body_.size(); }

    quint32 u32();
    QByteArrayView bytes(qsizetype count);
    void fail() { ok_ = false; }

    std::optional<QString> s1();
    std::optional<QString> o1();
    std::optional<QString> s2();
    QString strR();
    // IN(n): the bytes, or nothing for a null buffer.
    std::optional<QByteArray> in();
    // OUT(n): the size asked for, or nothing for a null buffer.
    std::optional<quint32> out();
    std::optional<QByteArray> ropt();

private:
    // count UTF-16 units that end in a NUL unit; the text is the units before it.
    QString utf16z(quint32 units);

    QByteArrayView body_;
    qsizetype at_ = 0;
    bool ok_ = true;
};

// The u32 byte count and the body.
QByteArray frame(QByteArrayView body);
// The body's length from a frame's first four bytes.
quint32 frameLength(const char (&header)[4]);

quint32 readU32(const char *bytes);
void putU32(char *bytes, quint32 value);

} // namespace rapi
