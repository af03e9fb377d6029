// The store file reader and writer: whatever the reader accepts, the writer writes
// back in a form that reads as the same keys and values, and writing is stable.

#include "FuzzCheck.h"
#include "settings/RegFile.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstdint>

namespace {

using basRegistry::RegFile;
using basRegistry::RegKey;

QByteArray foldedAscii(QByteArray text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = char(c + ('a' - 'A'));
    }
    return text;
}

// The keys in an order of their own: the writer sorts, the reader keeps file order.
// A root key without values is left out, as the writer leaves it out.
QList<RegKey> comparable(const RegFile &file)
{
    QList<RegKey> keys;
    for (const RegKey &key : file.keys()) {
        if (!key.path.isEmpty() || !key.values.isEmpty())
            keys.append(key);
    }
    std::sort(keys.begin(), keys.end(), [](const RegKey &a, const RegKey &b) {
        if (a.root != b.root)
            return int(a.root) < int(b.root);
        return foldedAscii(a.path) < foldedAscii(b.path);
    });
    return keys;
}

bool sameKeys(const RegFile &a, const RegFile &b)
{
    const QList<RegKey> x = comparable(a);
    const QList<RegKey> y = comparable(b);
    if (x.size() != y.size())
        return false;
    for (qsizetype i = 0; i < x.size(); ++i) {
        if (x[i].root != y[i].root || x[i].path != y[i].path || x[i].values != y[i].values)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<RegFile> file = RegFile::parse(bytes);
    if (!file)
        return 0;

    for (const RegKey &key : file->keys()) {
        FUZZ_CHECK(RegFile::normalizedPath(key.path) == key.path);
        FUZZ_CHECK(file->findKey(key.root, key.path) == &key);
        // Every parent of a key is a key of its own.
        const qsizetype slash = key.path.lastIndexOf('\\');
        if (slash > 0)
            FUZZ_CHECK(file->findKey(key.root, key.path.left(slash)) != nullptr);
    }

    const QByteArray written = file->serialize();
    FUZZ_CHECK(written.startsWith("REGEDIT4\r\n"));
    const std::optional<RegFile> reread = RegFile::parse(written);
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(sameKeys(*file, *reread));
    FUZZ_CHECK(reread->serialize() == written);
    return 0;
}
