/*
 * Keeps registry keys and their values in one flat map, indexed by the folded path: root number,
 * separator and lower-cased key path. Reads look the folded path up directly, while setting a
 * value or creating a key first makes the parent keys, so a nested key does not stand without
 * them. Changes made through the Store interface obey readOnly and count in writes; setOtherType
 * and setRawString, which prepare a test's data, do neither.
 */
#include "MemoryStore.h"

#include "settings/RegFile.h"

namespace basRegistry {

QByteArray MemoryStore::fold(Root root, const QByteArray &keyPath)
{
    return QByteArray::number(int(root)) + '\\' + RegFile::normalizedPath(keyPath).toLower();
}

void MemoryStore::createPath(const QByteArray &folded)
{
    // For 1\a\b this starts behind the root number, makes 1\a, then 1\a\b, and stops when no
    // separator is left. The bare subscript adds an empty key where there is none and leaves the
    // values of an existing key alone.
    qsizetype from = folded.indexOf('\\') + 1;
    while (from > 0) {
        const qsizetype next = folded.indexOf('\\', from);
        keys_[next < 0 ? folded : folded.left(next)];
        from = next < 0 ? -1 : next + 1;
    }
}

bool MemoryStore::keyExists(Root root, const QByteArray &keyPath)
{
    if (RegFile::normalizedPath(keyPath).isEmpty())
        return true; // a root always opens
    return keys_.contains(fold(root, keyPath));
}

Value MemoryStore::queryValue(Root root, const QByteArray &keyPath, const QByteArray &valueName)
{
    const auto key = keys_.constFind(fold(root, keyPath));
    if (key == keys_.constEnd())
        return {};
    const auto value = key->values.constFind(valueName.toLower());
    if (value == key->values.constEnd())
        return {};
    switch (value->kind) {
    case StoredValue::String: {
        const qsizetype zero = value->data.indexOf('\0');
        return Value::fromText(zero < 0 ? value->data : value->data.left(zero));
    }
    case StoredValue::Number:
        return Value::fromNumber(value->number);
    case StoredValue::Other:
        break;
    }
    return {};
}

void MemoryStore::setValue(Root root, const QByteArray &keyPath, const QByteArray &valueName, const Value &value)
{
    if (readOnly)
        return;
    ++writes;
    const QByteArray folded = fold(root, keyPath);
    createPath(folded);
    StoredValue stored;
    if (value.isNumber()) {
        stored.kind = StoredValue::Number;
        stored.number = value.number();
    } else {
        stored.data = value.text();
    }
    keys_[folded].values[valueName.toLower()] = stored;
}

void MemoryStore::createKey(Root root, const QByteArray &keyPath)
{
    if (readOnly)
        return;
    ++writes;
    createPath(fold(root, keyPath));
}

bool MemoryStore::deleteKey(Root root, const QByteArray &parentPath, const QByteArray &subkeyName)
{
    if (readOnly || RegFile::normalizedPath(subkeyName).isEmpty())
        return false;
    const QByteArray folded = fold(root, parentPath + '\\' + subkeyName);
    // The trailing separator limits the match to real subkeys: deleting a is held up by a\b, but
    // not by its sibling ab.
    const QByteArray below = folded + '\\';
    for (auto it = keys_.constBegin(); it != keys_.constEnd(); ++it) {
        if (it.key().startsWith(below))
            return false; // a key with subkeys is not deleted
    }
    // The attempt counts as a write even when the key is not there and the result is false.
    ++writes;
    return keys_.remove(folded) > 0;
}

void MemoryStore::setOtherType(Root root, const QByteArray &keyPath, const QByteArray &valueName)
{
    const QByteArray folded = fold(root, keyPath);
    createPath(folded);
    StoredValue stored;
    stored.kind = StoredValue::Other;
    keys_[folded].values[valueName.toLower()] = stored;
}

void MemoryStore::setRawString(Root root, const QByteArray &keyPath, const QByteArray &valueName,
                               const QByteArray &data)
{
    const QByteArray folded = fold(root, keyPath);
    createPath(folded);
    StoredValue stored;
    stored.data = data;
    keys_[folded].values[valueName.toLower()] = stored;
}

std::optional<base::Failure> MemoryStore::lastChangeFailure() const
{
    // The answer follows readOnly as it stands now, whether or not a change was tried.
    if (!readOnly)
        return std::nullopt;
    return base::Failure(base::FailureCode::PermissionDenied,
                         base::Failure::classicDescription(base::FailureCode::PermissionDenied));
}

} // namespace basRegistry
