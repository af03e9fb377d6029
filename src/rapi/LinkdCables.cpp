/*
 * Collects the handhelds that one or more daemons list and finds the one a user's name means. The
 * socket paths come from a variable or from a folder scan; each socket is asked through LinkClient
 * and its entries are tagged with their cable. Names for display are chosen only after the last
 * socket was asked, because whether a short name is enough depends on the whole list. findOnCables
 * needs a list named in that way. Apart from this path, two functions find the sockets closed to
 * the user and word the advice about them.
 */
#include "rapi/LinkdCables.h"

#include "rapi/LinkClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rapi {

namespace {

bool isSocket(const QString &path)
{
    struct stat status { };
    // stat follows symbolic links, so a link to a socket counts as one.
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISSOCK(status.st_mode);
}

QString shortCableName(const QString &socketPath)
{
    const QString file = QFileInfo(socketPath).fileName();
    const QLatin1StringView suffix(linkproto::kSocketSuffix);
    // "cvride0.sock" gives "cvride0"; a file called just ".sock" keeps its whole name, so that the
    // cable's name is not empty.
    return file.endsWith(suffix) && file.size() > suffix.size() ? file.chopped(suffix.size()) : file;
}

QString joined(const QList<CableHandheld> &handhelds)
{
    QStringList names;
    for (const CableHandheld &handheld : handhelds)
        names.append(handheld.name);
    return names.join(QStringLiteral(", "));
}

} // namespace

QStringList cableSockets(const QByteArray &variable, const QString &runtimeFolder)
{
    QStringList sockets;
    // A variable that is set replaces the folder altogether, and its paths are not checked for
    // being sockets. Empty parts are skipped: "/a.sock::/b.sock" gives two paths.
    if (!variable.isEmpty()) {
        for (const QByteArray &path : variable.split(linkproto::kSocketSeparator)) {
            if (!path.isEmpty())
                sockets.append(QFile::decodeName(path));
        }
        return sockets;
    }
    const QDir folder(runtimeFolder);
    // Sockets are not regular files, and QDir lists them only with QDir::System. That also lets in
    // pipes and broken links, which isSocket sorts out.
    for (const QString &name : folder.entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name)) {
        const QString path = folder.filePath(name);
        if (isSocket(path))
            sockets.append(path);
    }
    return sockets;
}

QStringList cableSocketsThisMachine()
{
    return cableSockets(qgetenv(linkproto::kSocketVariable), QString::fromLatin1(linkproto::kRuntimeFolder));
}

QStringList refusedSockets(const QStringList &sockets)
{
    QStringList refused;
    for (const QString &socket : sockets) {
        // Connecting to a Unix socket needs write permission on its file.
        if (::access(QFile::encodeName(socket).constData(), R_OK | W_OK) != 0 && errno == EACCES)
            refused.append(socket);
    }
    return refused;
}

QString refusedSocketsAdvice(const QStringList &refused)
{
    if (refused.isEmpty())
        return {};
    struct stat status { };
    const group *owners
        = ::stat(QFile::encodeName(refused.first()).constData(), &status) == 0 ? ::getgrgid(status.st_gid) : nullptr;
    // The name is copied out of getgrgid's static storage. Only the first refused socket is asked
    // for its group, and plugdev is named when the lookup fails.
    const QString group = owners ? QFile::decodeName(owners->gr_name) : QStringLiteral("plugdev");
    const passwd *user = ::getpwuid(::getuid());
    const QString name = user ? QFile::decodeName(user->pw_name) : QStringLiteral("USER");
    // One arg() call with three strings fills the places in a single pass, so a "%1" inside a path
    // is not taken for a place to fill.
    return QStringLiteral("the handheld's link socket %1 refused you: only members of the group %2 may use a "
                          "handheld on its USB cable. Ask an administrator to add you (sudo adduser %3 %2), then "
                          "log out and in again")
        .arg(refused.join(QStringLiteral(", ")), group, name);
}

QString cableOfSocket(const QString &socketPath, const QStringList &sockets)
{
    // Two sockets of one name in different folders (named by hand in the variable):
    // the whole path tells them apart.
    const QString cable = shortCableName(socketPath);
    for (const QString &other : sockets) {
        if (other != socketPath && shortCableName(other) == cable)
            return socketPath;
    }
    return cable;
}

void nameDistinctly(QList<CableHandheld> &handhelds)
{
    // Counted in full before the first name is given: "usb:PDA" on cvride0 and cvride1 becomes
    // "usb:PDA@cvride0" and "usb:PDA@cvride1", while a lone "usb:HX" stays short.
    QHash<QString, int> counts;
    for (const CableHandheld &handheld : std::as_const(handhelds))
        ++counts[handheld.entry.stableName];
    for (CableHandheld &handheld : handhelds)
        handheld.name = counts.value(handheld.entry.stableName) > 1 ? handheld.longName() : handheld.entry.stableName;
}

QList<CableHandheld> handheldsOnCables(const QStringList &sockets, const Turn &turn, QStringList *unreachable)
{
    QList<CableHandheld> handhelds;
    for (const QString &socket : sockets) {
        QString error;
        const auto entries = LinkClient(socket, turn).list(&error);
        if (!entries) {
            if (unreachable)
                unreachable->append(error);
            continue;
        }
        const QString cable = cableOfSocket(socket, sockets);
        // The short name put in here is provisional; nameDistinctly replaces it after the loop.
        for (const linkproto::HandheldEntry &entry : *entries)
            handhelds.append(CableHandheld{entry.stableName, cable, socket, entry});
    }
    nameDistinctly(handhelds);
    return handhelds;
}

std::optional<CableHandheld> findOnCables(const QList<CableHandheld> &handhelds, const QString &name, QString *why)
{
    // A name exactly as shown wins at once, before the wider search below could find it ambiguous.
    for (const CableHandheld &handheld : handhelds) {
        if (handheld.name == name)
            return handheld;
    }
    // Here "usb:PDA" on two cables matches twice and is refused with both long names in the
    // message, while "usb:PDA@cvride0" is accepted even if that handheld is shown by its short
    // name. `why` is written without a null check, so callers must pass a string.
    QList<CableHandheld> meant;
    for (const CableHandheld &handheld : handhelds) {
        if (handheld.entry.stableName == name || handheld.longName() == name)
            meant.append(handheld);
    }
    if (meant.size() == 1)
        return meant.first();
    if (!meant.isEmpty())
        *why = QStringLiteral("%1 is on more than one cable; name one of %2").arg(name, joined(meant));
    else if (handhelds.isEmpty())
        *why = QStringLiteral("%1 is not on the cable; no handheld is").arg(name);
    else
        *why = QStringLiteral("%1 is not on the cable; on the cable: %2").arg(name, joined(handhelds));
    return std::nullopt;
}

} // namespace rapi
