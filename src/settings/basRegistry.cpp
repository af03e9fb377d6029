/*
 * Forwards registry operations to a Store that the caller passes in, and supplies the factories
 * and the text form of Value. Texts pass through StoredText and are wrapped as a Value before they
 * reach the store, numbers are wrapped unchanged, and reads hand back what the store answers. No
 * state is kept here between calls.
 */
#include "basRegistry.h"

namespace basRegistry {

Value Value::fromText(QByteArray text)
{
    Value v;
    v.text_ = std::move(text);
    return v;
}

Value Value::fromNumber(qint32 number)
{
    Value v;
    v.isNumber_ = true;
    v.number_ = number;
    return v;
}

QByteArray Value::text() const
{
    return isNumber_ ? QByteArray::number(number_) : text_;
}

QByteArray StoredText(const QByteArray &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == ' ')
        ++begin;
    // The test against begin stops a text of blanks from being cut twice: three blanks leave begin
    // and end both at 3, so the result is empty. Just the space character counts; a tab or line
    // break at an end stays.
    while (end > begin && text[end - 1] == ' ')
        --end;
    return text.mid(begin, end - begin);
}

bool KeyExists(Store &store, Root root, const QByteArray &keyPath)
{
    return store.keyExists(root, keyPath);
}

Value QueryValue(Store &store, Root root, const QByteArray &keyPath, const QByteArray &valueName)
{
    return store.queryValue(root, keyPath, valueName);
}

void SetValue(Store &store, Root root, const QByteArray &keyPath, const QByteArray &valueName, const QByteArray &text)
{
    store.setValue(root, keyPath, valueName, Value::fromText(StoredText(text)));
}

void SetValue(Store &store, Root root, const QByteArray &keyPath, const QByteArray &valueName, qint32 number)
{
    store.setValue(root, keyPath, valueName, Value::fromNumber(number));
}

void CreateKey(Store &store, Root root, const QByteArray &keyPath)
{
    store.createKey(root, keyPath);
}

bool DeleteKey(Store &store, Root root, const QByteArray &parentPath, const QByteArray &subkeyName)
{
    // A missing parent key answers false before the store is asked to delete anything.
    if (!store.keyExists(root, parentPath))
        return false;
    return store.deleteKey(root, parentPath, subkeyName);
}

void SetValueAtOnce(Store &store, Root root, const QByteArray &keyPath, const QByteArray &valueName, qint32 number)
{
    store.setValueAtOnce(root, keyPath, valueName, Value::fromNumber(number));
}

Value QueryStoredValue(Store &store, Root root, const QByteArray &keyPath, const QByteArray &valueName)
{
    return store.queryStoredValue(root, keyPath, valueName);
}

QByteArray productSubkey(const QByteArray &subkeyName)
{
    return kProductKey + '\\' + subkeyName;
}

} // namespace basRegistry
