/*
 * Rebuilds the golf.inf that an Update should have written and compares it byte for byte with the
 * one found. The digest is computed once; the version line is tried for each allowed day, and the
 * first full match ends the check. The message then tells a wrong digest line from a wrong version
 * line.
 */
#include "DeviceCheck.h"

#include "base/Ansi.h"

#include <QCryptographicHash>

using namespace Qt::Literals::StringLiterals;

namespace walk {

QByteArray infoVersion(const QDate &day)
{
    // The padding turns 2008 into "08" rather than "8"; month and day stay unpadded.
    return "1."_ba + QByteArray::number(day.year() % 100).rightJustified(2, '0') + '.' + QByteArray::number(day.month())
        + '.' + QByteArray::number(day.day());
}

QString checkCourseFiles(const QByteArray &golfDb, const QByteArray &golfInf, const QByteArray &serial,
                         const QList<QDate> &days)
{
    if (golfDb.isEmpty())
        return u"golf.db is empty"_s;

    QCryptographicHash md5(QCryptographicHash::Md5);
    // The digest runs over both parts as one stream, so the database must be added before the
    // serial number.
    md5.addData(golfDb);
    md5.addData(serial);
    const QByteArray digestLine = "md5sum      "_ba + md5.result().toHex() + "\r\n"_ba;

    QStringList versions;
    for (const QDate &day : days) {
        const QByteArray expected = "version     "_ba + infoVersion(day) + "\r\n"_ba + digestLine;
        if (golfInf == expected)
            return {};
        versions << Ansi::toText(infoVersion(day));
    }
    // Reached when no day matched. If the digest line is right, the fault must lie in what comes
    // before it, so the message lists the versions that were tried.
    if (!golfInf.endsWith(digestLine))
        return u"golf.inf does not end in the line \""_s + Ansi::toText(digestLine.trimmed())
            + u"\" (MD5 of golf.db and the serial number)"_s;
    return u"golf.inf does not start with the version line of "_s + versions.join(u" or "_s);
}

} // namespace walk
