// Device paths mapped below the folder that holds a folder device: whatever the
// text, the mapped path stays inside that folder.

#include "base/Ansi.h"
#include "device/DevicePath.h"
#include "FuzzCheck.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <cstdint>

using namespace Qt::Literals::StringLiterals;

namespace {

// Either raw UTF-16 units (lone surrogates and NUL included) or Windows-1252 bytes.
QString pathFrom(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return {};
    if (data[0] & 1) {
        QString text;
        for (std::size_t i = 1; i + 1 < size; i += 2)
            text.append(QChar(char16_t(data[i] | (data[i + 1] << 8))));
        return text;
    }
    return Ansi::toText(QByteArrayView(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString path = pathFrom(data, size);
    const std::optional<QStringList> names = device::splitDevicePath(path);
    const std::optional<QString> relative = device::localRelativePath(path);
    FUZZ_CHECK(names.has_value() == relative.has_value());
    if (!relative)
        return 0;
    FUZZ_CHECK(*relative == names->join(u'/'));
    FUZZ_CHECK(!relative->startsWith(u'/'));
    FUZZ_CHECK(!relative->contains(QChar(0)));
    FUZZ_CHECK(!relative->contains(u'\\'));
    FUZZ_CHECK(relative->isValidUtf16());

    for (const QString &name : *names) {
        FUZZ_CHECK(device::isValidDeviceName(name));
        // The bytes that reach the file system name one entry, never a step up.
        const QByteArray onDisk = name.toUtf8();
        FUZZ_CHECK(!onDisk.isEmpty() && onDisk != "." && onDisk != "..");
        FUZZ_CHECK(!onDisk.contains('/') && !onDisk.contains('\0'));
    }
    FUZZ_CHECK(relative->split(u'/', Qt::KeepEmptyParts) == (names->isEmpty() ? QStringList{QString()} : *names));

    const QString folder = u"/media/device"_s;
    const QString mapped = QDir::cleanPath(folder + u'/' + *relative);
    FUZZ_CHECK(mapped == folder || mapped.startsWith(folder + u'/'));
    FUZZ_CHECK(mapped.count(u'/') == folder.count(u'/') + names->size());
    return 0;
}
