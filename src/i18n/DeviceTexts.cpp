#include "DeviceTexts.h"

#include <QStringList>

namespace i18n {

using namespace Qt::Literals::StringLiterals;

QString createFileMessage(quint32 deviceError)
{
    switch (deviceError) {
    case 80:
        return QString::fromUtf16(kCreateFileExists);
    case 87:
        return QString::fromUtf16(kCreateInvalidParameter);
    case 112:
        return QString::fromUtf16(kCreateDiskFull);
    // Any other code, 5 for example, gets the general message, which is chosen without putting the
    // number into it.
    default:
        return QString::fromUtf16(kCreateUnknownError);
    }
}

QString createFolderMessage(int number, const QString &description)
{
    // Number 5 with "Access is denied." puts "5 : Access is denied." on the line below the
    // heading.
    return u"Error while trying to create folder on Corvane Ride. \r\n"_s + QString::number(number) + u" : "_s
        + description;
}

QString copyFileMessage(int number, const QString &description)
{
    return u"Error while trying to copy file to Corvane Ride. \r\n"_s + QString::number(number) + u" : "_s
        + description;
}

QString deviceErrorDescription(quint32 deviceError)
{
    // The numbers follow the Win32 error codes. The wording for 23 is particular to this program:
    // it speaks of data read back that differs from what was sent.
    switch (deviceError) {
    case 2:
        return u"The system cannot find the file specified."_s;
    case 3:
        return u"The system cannot find the path specified."_s;
    case 5:
        return u"Access is denied."_s;
    case 19:
        return u"The media is write protected."_s;
    case 23:
        return u"The data read back from the device differs from the data sent."_s;
    case 29:
        return u"The system cannot write to the specified device."_s;
    case 30:
        return u"The system cannot read from the specified device."_s;
    case 32:
        return u"The file is in use."_s;
    case 80:
        return u"The file exists."_s;
    case 87:
        return u"The parameter is incorrect."_s;
    case 112:
        return u"There is not enough space on the disk."_s;
    case 183:
        return u"Cannot create a file when that file already exists."_s;
    case 206:
        return u"The file name or extension is too long."_s;
    case 1117:
        return u"The request could not be performed because of an I/O device error."_s;
    case 1167:
        return u"The device is not connected."_s;
    // The text leaves the number out, so an unlisted code can be identified only where the number
    // is shown beside it.
    default:
        return u"The device reported an error."_s;
    }
}

QString writerHolderText(const QString &program, qint64 pid, const QString &user)
{
    QStringList about;
    if (pid > 0)
        about.append(u"process "_s + QString::number(pid));
    if (!user.isEmpty())
        about.append(u"user "_s + user);
    const QString name = program.isEmpty() ? u"another program"_s : program;
    return about.isEmpty() ? name : name + u" ("_s + about.join(u", "_s) + u')';
}

QString handheldBusyMessage(const QString &holder)
{
    return u"Another program is writing to the Corvane Ride: "_s + holder
        + u". \r\nNothing was written. Update the Corvane Ride again when it has finished."_s;
}

QString interruptedUpdateMessage(bool keepsNewPair, const QString &version)
{
    const QString pair = keepsNewPair ? u"the new courses"_s : u"the courses the Corvane Ride had before"_s;
    const QString which = version.isEmpty() ? pair : pair + u" (golf.inf "_s + version + u')';
    return u"An update of the Corvane Ride was interrupted. Until the next update its courses cannot be "
           u"used. \r\nThe next update finishes it first and keeps "_s
        + which + u'.';
}

} // namespace i18n
