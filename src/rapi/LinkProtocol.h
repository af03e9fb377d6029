#pragma once

#include "rapi/SessionSource.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// What the program and corvane-update say to corvane-linkd on its Unix socket: one
// request line per connection, answered by lines; an opened session travels as a
// descriptor beside its answer line. Names are percent-encoded and the password
// hex-encoded, so that no field can break a line apart.
namespace rapi::linkproto {

constexpr qsizetype kMaxLineBytes = 4096;
// Where the daemons' sockets are: one daemon per cable, each socket named after its
// cable's interface (cvride0.sock, ...), or link.sock for a daemon started without one.
constexpr char kRuntimeFolder[] = "/run/corvane-ride";
constexpr char kSocketSuffix[] = ".sock";
constexpr char kDefaultSocketPath[] = "/run/corvane-ride/link.sock";
// Names the daemons' sockets in place of the runtime folder's: one path, or several
// joined by kSocketSeparator (as PATH joins folders).
constexpr char kSocketVariable[] = "CORVANE_LINK_SOCKET";
constexpr char kSocketSeparator = ':';
// The stable name of a handheld on the cable is this prefix and its device name.
constexpr char kStableNamePrefix[] = "usb:";

struct HandheldEntry {
    QString stableName;
    quint32 osMajor = 0;
    quint32 osMinor = 0;
    Dialect dialect = Dialect::Rapi1;
    bool locked = false;
};

// Write: the right to write to the handheld, one writer at a time. The daemon
// answers GRANTED and keeps the connection open: the right lasts until the client
// closes it (or its process ends). While another client has it: HELD with that
// client's process and user (as the socket's peer credentials give them) and the
// program it named.
enum class Verb { List, Unlock, Open, Write };

struct Request {
    Verb verb = Verb::List;
    QString stableName;
    QString password; // Unlock only
    QString program; // Write only: the program that asks, as it names itself
};

QByteArray encodeRequest(const Request &request);
std::optional<Request> decodeRequest(const QByteArray &line);

QByteArray encodeEntry(const HandheldEntry &entry);
std::optional<HandheldEntry> decodeEntry(const QByteArray &line);

QByteArray dialectWord(Dialect dialect);
std::optional<Dialect> dialectFromWord(const QByteArray &word);

// Answer lines.
constexpr char kEnd[] = "END";
constexpr char kAccepted[] = "ACCEPTED";
constexpr char kRejected[] = "REJECTED";
constexpr char kSession[] = "SESSION";
constexpr char kError[] = "ERROR";
constexpr char kGranted[] = "GRANTED";
constexpr char kHeld[] = "HELD";

// Who holds a handheld's right to write, as the daemon tells it.
struct WriterEntry {
    qint64 pid = 0;
    quint32 uid = 0;
    QString program;
};
// "HELD <pid> <uid> <percent-encoded program>"
QByteArray heldLine(const WriterEntry &writer);
std::optional<WriterEntry> parseHeldLine(const QByteArray &line);

// "ERROR <last-error code> <percent-encoded text>"
QByteArray errorLine(quint32 code, const QString &text);
bool parseErrorLine(const QByteArray &line, quint32 *code, QString *text);

// Sends `line` with `fd` riding beside it (SCM_RIGHTS); false when the socket refuses.
bool sendLineWithDescriptor(int socket, const QByteArray &line, int fd);

} // namespace rapi::linkproto
