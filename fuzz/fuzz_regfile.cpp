// The store file reader and writer: whatever the reader accepts, the writer writes
// back in a form that reads as the same keys and values, and writing is stable.

#include "FuzzCheck.h"
#include "settings/RegFile.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>

namespace {

using basRegistry::RegFile;
using basRegistry::RegKey;

// A root key without values is left out, as the writer leaves it out.
bool appearsInFile(const RegKey &key)
{
    return !key.path.isEmpty() || !key.values.isEmpty();
}

// The same keys with the same names and values, whatever their order: the writer
// writes in tree order, the reader keeps file order. Looked up by path, so a deep
// key costs no more to compare than its text.
bool sameKeys(const RegFile &a, const RegFile &b)
{
    const auto count
        = [](const RegFile &file) { return std::count_if(file.keys().begin(), file.keys().end(), appearsInFile); };
    if (count(a) != count(b))
        return false;
    for (const RegKey &key : a.keys()) {
        if (!appearsInFile(key))
            continue;
        const RegKey *other = b.findKey(key.root, key.path);
        if (!other || other->path != key.path || other->values != key.values)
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
