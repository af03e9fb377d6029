/*
 * Builds message bodies by appending words and argument forms, and takes them apart again with a
 * cursor that moves only forward. The composite forms on both sides are made from u32, bytes and
 * utf16z, so byte order and bounds checks live in few places. Reader failure is sticky: once ok_
 * is false, remaining() is 0 and later word reads return 0. An absent argument and a failed read
 * can both come back as nullopt, so callers must consult ok() or atEnd() before trusting the
 * values.
 */
#include "RapiWire.h"

namespace rapi {

quint32 readU32(const char *bytes)
{
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    // Each byte is widened before its shift, so a top byte of 0x80 or more does not shift into the
    // sign bit of an int.
    return quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
}

void putU32(char *bytes, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (8 * i)) & 0xFF);
}

Writer &Writer::u32(quint32 value)
{
    char word[4];
    putU32(word, value);
    body_.append(word, 4);
    return *this;
}

Writer &Writer::bytes(QByteArrayView data)
{
    body_.append(data);
    return *this;
}

Writer &Writer::utf16z(QStringView text)
{
    for (const QChar unit : text) {
        const char16_t value = unit.unicode();
        body_.append(char(value & 0xFF));
        body_.append(char(value >> 8));
    }
    body_.append(2, '\0');
    return *this;
}

Writer &Writer::s1(const std::optional<QString> &text)
{
    if (!text)
        return null();
    // The count is in characters here and in bytes in o1 and s2. For "AB", s1 writes 1, 3 and six
    // bytes; o1 writes 1, 6, 1 and the same six bytes; s2 writes 6 and those bytes.
    return u32(1).u32(quint32(text->size() + 1)).utf16z(*text);
}

Writer &Writer::o1(const std::optional<QString> &text)
{
    if (!text)
        return null();
    return u32(1).u32(quint32(text->size() + 1) * 2).u32(1).utf16z(*text);
}

Writer &Writer::s2(const std::optional<QString> &text)
{
    if (!text)
        return null();
    // With no presence word, the size itself tells null from empty: null is 0, while an empty text
    // is 2 for its NUL.
    return u32(quint32(text->size() + 1) * 2).utf16z(*text);
}

Writer &Writer::strR(QStringView text)
{
    // The count leaves out the NUL that utf16z still appends, so "AB" is 2 followed by six bytes.
    return u32(quint32(text.size())).utf16z(text);
}

Writer &Writer::in(QByteArrayView data)
{
    return u32(1).u32(quint32(data.size())).bytes(data);
}

Writer &Writer::out(quint32 size)
{
    return u32(1).u32(size).u32(0);
}

Writer &Writer::null()
{
    return u32(0);
}

Writer &Writer::ropt(QByteArrayView data)
{
    return u32(1).u32(quint32(data.size())).u32(1).bytes(data);
}

quint32 Reader::u32()
{
    if (remaining() < 4) {
        ok_ = false;
        return 0;
    }
    // The cursor moves only after the length check, so a failed read consumes nothing.
    const quint32 value = readU32(body_.data() + at_);
    at_ += 4;
    return value;
}

QByteArrayView Reader::bytes(qsizetype count)
{
    if (count < 0 || remaining() < count) {
        ok_ = false;
        return {};
    }
    const QByteArrayView view = body_.sliced(at_, count);
    at_ += count;
    return view;
}

QString Reader::utf16z(quint32 units)
{
    // The count comes from the wire: it is checked against the bytes left before
    // anything is allocated.
    if (units == 0 || quint64(units) * 2 > quint64(remaining())) {
        ok_ = false;
        return {};
    }
    const QByteArrayView raw = bytes(qsizetype(units) * 2);
    QString text(qsizetype(units - 1), Qt::Uninitialized);
    const auto *b = reinterpret_cast<const unsigned char *>(raw.data());
    // Writing the test as i + 1 < units stops before the terminator, filling all units - 1
    // characters of the uninitialized text. NULs inside the text are kept as characters.
    for (quint32 i = 0; i + 1 < units; ++i)
        text[i] = QChar(char16_t(b[2 * i] | (b[2 * i + 1] << 8)));
    // A last unit other than NUL fails the reader, though the text is still returned; only ok()
    // reveals it.
    if (b[2 * (units - 1)] != 0 || b[2 * (units - 1) + 1] != 0)
        ok_ = false;
    return text;
}

std::optional<QString> Reader::s1()
{
    const quint32 present = u32();
    if (present == 0)
        return std::nullopt;
    if (present != 1) {
        ok_ = false;
        return std::nullopt;
    }
    return utf16z(u32());
}

std::optional<QString> Reader::o1()
{
    const quint32 present = u32();
    if (present == 0)
        return std::nullopt;
    const quint32 size = u32();
    // The second u32() consumes the word after the size and must run before the text is read. An
    // odd size is refused because halving it would drop a byte and misalign the reads that follow.
    if (present != 1 || u32() != 1 || size % 2 != 0) {
        ok_ = false;
        return std::nullopt;
    }
    return utf16z(size / 2);
}

std::optional<QString> Reader::s2()
{
    const quint32 size = u32();
    if (size == 0)
        return std::nullopt;
    if (size % 2 != 0) {
        ok_ = false;
        return std::nullopt;
    }
    return utf16z(size / 2);
}

QString Reader::strR()
{
    const quint32 characters = u32();
    // Adding one for the NUL would wrap this count to 0.
    if (characters == 0xFFFFFFFFu) {
        ok_ = false;
        return {};
    }
    return utf16z(characters + 1);
}

std::optional<QByteArray> Reader::in()
{
    const quint32 present = u32();
    if (present == 0)
        return std::nullopt;
    const quint32 size = u32();
    if (present != 1) {
        ok_ = false;
        return std::nullopt;
    }
    const QByteArrayView data = bytes(qsizetype(size));
    // A short body makes bytes() return an empty view, so ok_ is checked to keep that apart from a
    // buffer sent with size 0.
    return ok_ ? std::optional<QByteArray>(data.toByteArray()) : std::nullopt;
}

std::optional<quint32> Reader::out()
{
    const quint32 present = u32();
    if (present == 0)
        return std::nullopt;
    const quint32 size = u32();
    // An OUT argument carries no bytes: its last word must be 0, where ropt expects 1 and then the
    // data.
    if (present != 1 || u32() != 0) {
        ok_ = false;
        return std::nullopt;
    }
    return size;
}

std::optional<QByteArray> Reader::ropt()
{
    const quint32 present = u32();
    if (present == 0)
        return std::nullopt;
    const quint32 size = u32();
    if (present != 1 || u32() != 1) {
        ok_ = false;
        return std::nullopt;
    }
    const QByteArrayView data = bytes(qsizetype(size));
    return ok_ ? std::optional<QByteArray>(data.toByteArray()) : std::nullopt;
}

QByteArray frame(QByteArrayView body)
{
    Writer writer;
    writer.u32(quint32(body.size())).bytes(body);
    return writer.body();
}

quint32 frameLength(const char (&header)[4])
{
    // The count is returned as received; holding it to kMaxBodyBytes is left to the caller.
    return readU32(header);
}

} // namespace rapi
