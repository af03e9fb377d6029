/*
 * Turns requests and answers into single lines of text and back, with one space between fields and
 * a newline at the end. Names go through percent encoding and the password through hex before a
 * line is put together. Each decoder splits on spaces, checks the leading word and the number of
 * fields, and reports failure for a line that does not fit. The last function puts such a line on
 * a Unix socket together with an open descriptor.
 */
#include "rapi/LinkProtocol.h"

#include <cerrno>
#include <cstring>
#include <string.h>
#include <sys/socket.h>

namespace rapi::linkproto {

namespace {

QByteArray encodedName(const QString &name)
{
    return name.toUtf8().toPercentEncoding();
}

QString decodedName(const QByteArray &field)
{
    // The percent signs are undone on the bytes first and UTF-8 is read afterwards: é travels as
    // %C3%A9 and is a character again only once both bytes are back.
    return QString::fromUtf8(QByteArray::fromPercentEncoding(field));
}

void wipeBytes(QByteArray &bytes)
{
    // A shared buffer is left alone: data() would detach it, and the zeros would go to a fresh
    // copy. explicit_bzero is used because a compiler may drop a plain memset on memory that is
    // not read again.
    if (!bytes.isEmpty() && bytes.isDetached())
        ::explicit_bzero(bytes.data(), size_t(bytes.size()));
}

} // namespace

QByteArray encodeRequest(const Request &request)
{
    switch (request.verb) {
    case Verb::List:
        return QByteArrayLiteral("LIST\n");
    case Verb::Unlock:
        // For the name "usb:My PDA" and the password "12" the line is "UNLOCK usb%3AMy%20PDA
        // 3132".
        return "UNLOCK " + encodedName(request.stableName) + ' ' + request.password.toUtf8().toHex() + '\n';
    case Verb::Open:
        return "OPEN " + encodedName(request.stableName) + '\n';
    case Verb::Write:
        return "WRITE " + encodedName(request.stableName) + ' ' + encodedName(request.program) + '\n';
    }
    return {};
}

std::optional<Request> decodeRequest(const QByteArray &line)
{
    // An unlock request holds a password: every copy made of it here is wiped.
    QByteArray trimmed = line.trimmed();
    QList<QByteArray> fields = trimmed.split(' ');
    wipeBytes(trimmed);
    // Starts out filled and is emptied only in the last branch, so that a refused line also
    // reaches the wiping loop instead of returning early.
    std::optional<Request> request = Request{};
    if (fields.size() == 1 && fields[0] == "LIST") {
        request->verb = Verb::List;
    } else if (fields.size() == 2 && fields[0] == "OPEN") {
        request->verb = Verb::Open;
        request->stableName = decodedName(fields[1]);
    } else if ((fields.size() == 2 || fields.size() == 3) && fields[0] == "WRITE") {
        // A program without a name leaves its field empty.
        request->verb = Verb::Write;
        request->stableName = decodedName(fields[1]);
        // With an empty program the trailing space is trimmed away and two fields remain; value(2)
        // then gives an empty array where fields[2] would be out of range.
        request->program = decodedName(fields.value(2));
    } else if (fields.size() == 3 && fields[0] == "UNLOCK") {
        request->verb = Verb::Unlock;
        request->stableName = decodedName(fields[1]);
        QByteArray password = QByteArray::fromHex(fields[2]);
        request->password = QString::fromUtf8(password);
        wipeBytes(password);
    } else {
        request.reset();
    }
    for (QByteArray &field : fields)
        wipeBytes(field);
    return request;
}

QByteArray dialectWord(Dialect dialect)
{
    return dialect == Dialect::Rapi2 ? QByteArrayLiteral("rapi2") : QByteArrayLiteral("rapi1");
}

std::optional<Dialect> dialectFromWord(const QByteArray &word)
{
    if (word == "rapi1")
        return Dialect::Rapi1;
    if (word == "rapi2")
        return Dialect::Rapi2;
    return std::nullopt;
}

QByteArray encodeEntry(const HandheldEntry &entry)
{
    return "DEVICE " + encodedName(entry.stableName) + ' ' + QByteArray::number(entry.osMajor) + '.'
        + QByteArray::number(entry.osMinor) + ' ' + dialectWord(entry.dialect) + ' '
        + (entry.locked ? QByteArrayLiteral("locked") : QByteArrayLiteral("unlocked")) + '\n';
}

std::optional<HandheldEntry> decodeEntry(const QByteArray &line)
{
    const QList<QByteArray> fields = line.trimmed().split(' ');
    if (fields.size() != 5 || fields[0] != "DEVICE")
        return std::nullopt;
    HandheldEntry entry;
    entry.stableName = decodedName(fields[1]);
    const QList<QByteArray> version = fields[2].split('.');
    // Both stay false unless the version has exactly two parts, so "5" and "5.2.1" are refused
    // below just as "5.x" is.
    bool okMajor = false, okMinor = false;
    if (version.size() == 2) {
        entry.osMajor = version[0].toUInt(&okMajor);
        entry.osMinor = version[1].toUInt(&okMinor);
    }
    const auto dialect = dialectFromWord(fields[3]);
    if (!okMajor || !okMinor || !dialect || (fields[4] != "locked" && fields[4] != "unlocked"))
        return std::nullopt;
    entry.dialect = *dialect;
    entry.locked = fields[4] == "locked";
    return entry;
}

QByteArray errorLine(quint32 code, const QString &text)
{
    return QByteArray(kError) + ' ' + QByteArray::number(code) + ' ' + encodedName(text) + '\n';
}

bool parseErrorLine(const QByteArray &line, quint32 *code, QString *text)
{
    const QList<QByteArray> fields = line.trimmed().split(' ');
    if (fields.size() != 3 || fields[0] != kError)
        return false;
    // From here both outputs are overwritten, even when the code is no number: they count only
    // when the result is true.
    bool ok = false;
    *code = fields[1].toUInt(&ok);
    *text = decodedName(fields[2]);
    return ok;
}

QByteArray heldLine(const WriterEntry &writer)
{
    return QByteArray(kHeld) + ' ' + QByteArray::number(writer.pid) + ' ' + QByteArray::number(writer.uid) + ' '
        + encodedName(writer.program) + '\n';
}

std::optional<WriterEntry> parseHeldLine(const QByteArray &line)
{
    const QList<QByteArray> fields = line.trimmed().split(' ');
    // Three fields are a holder that gave no program name: "HELD 812 1000 " loses its last space
    // to trimmed().
    if ((fields.size() != 3 && fields.size() != 4) || fields[0] != kHeld)
        return std::nullopt;
    WriterEntry writer;
    bool okPid = false, okUid = false;
    writer.pid = fields[1].toLongLong(&okPid);
    writer.uid = fields[2].toUInt(&okUid);
    writer.program = decodedName(fields.value(3));
    if (!okPid || !okUid)
        return std::nullopt;
    return writer;
}

bool sendLineWithDescriptor(int socket, const QByteArray &line, int fd)
{
    iovec data{const_cast<char *>(line.constData()), size_t(line.size())};
    // CMSG_SPACE includes the padding after the descriptor and sizes the buffer; CMSG_LEN below
    // leaves the padding out and goes into the header.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // Gives a header only once msg_control and msg_controllen are set, so it has to come after
    // them.
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    for (;;) {
        // MSG_NOSIGNAL turns a peer that has hung up into an error return; without it SIGPIPE
        // could end the process. The caller's own `fd` stays open whatever the result.
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        // A line sent only in part counts as a failure too; the rest is not sent.
        return sent == line.size();
    }
}

} // namespace rapi::linkproto
