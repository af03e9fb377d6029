/*
 * Turns a backslash-separated device path into a list of checked names, or into a relative path
 * with slashes. The name check runs on each part, and one bad part refuses the whole path.
 */
#include "DevicePath.h"

namespace device {

bool isValidDeviceName(QStringView name)
{
    if (name.isEmpty() || name.size() > 259 || name == u"." || name == u"..")
        return false;
    if (!name.isValidUtf16())
        return false;
    for (QChar c : name) {
        const char16_t unit = c.unicode();
        if (unit < 0x20 || unit == 0x7F)
            return false;
        switch (unit) {
        case u'\\':
        case u'/':
        case u':':
        case u'*':
        case u'?':
        case u'"':
        case u'<':
        case u'>':
        case u'|':
            return false;
        default:
            break;
        }
    }
    return true;
}

std::optional<QStringList> splitDevicePath(QStringView path)
{
    QStringList names;
    // "\DUVIRA\golf.db" gives "DUVIRA" and "golf.db"; "\DUVIRA\..\x" stops at ".." and gives
    // nothing, not the names gathered so far.
    for (QStringView part : path.split(u'\\', Qt::SkipEmptyParts)) {
        if (!isValidDeviceName(part))
            return std::nullopt;
        names.append(part.toString());
    }
    return names;
}

std::optional<QString> localRelativePath(QStringView path)
{
    const std::optional<QStringList> names = splitDevicePath(path);
    if (!names)
        return std::nullopt;
    return names->join(u'/');
}

} // namespace device
