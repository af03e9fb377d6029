#pragma once

#include "settings/basRegistry.h"

#include <QList>
#include <QMap>

namespace basRegistry {

// A store held in memory, for tests. Key paths and value names
// compare without regard to ASCII letter case, as in the registry. A string value
// may hold zero bytes; its read-back ends at the first one.
class MemoryStore : public Store {
public:
    bool keyExists(Root root, const QByteArray &keyPath) override;
    Value queryValue(Root root, const QByteArray &keyPath, const QByteArray &valueName) override;
    void setValue(Root root, const QByteArray &keyPath, const QByteArray &valueName, const Value &value) override;
    void createKey(Root root, const QByteArray &keyPath) override;
    bool deleteKey(Root root, const QByteArray &parentPath, const QByteArray &subkeyName) override;

    // Puts a value of another registry type (REG_BINARY, REG_EXPAND_SZ ...) in place.
    void setOtherType(Root root, const QByteArray &keyPath, const QByteArray &valueName);
    // Puts a raw string value in place, zero bytes and blanks kept.
    void setRawString(Root root, const QByteArray &keyPath, const QByteArray &valueName, const QByteArray &data);

    // Makes every later write fail silently, as a store that cannot be written; the
    // failure then reads as permission denied.
    bool readOnly = false;
    int writes = 0;
    // The place that messages name.
    QString path;

    QString location() const override { return path; }
    std::optional<base::Failure> lastChangeFailure() const override;

private:
    struct StoredValue {
        enum Kind { String, Number, Other } kind = String;
        QByteArray data;
        qint32 number = 0;
    };
    struct Key {
        QMap<QByteArray, StoredValue> values; // by lower-cased name
    };
    static QByteArray fold(Root root, const QByteArray &keyPath);
    void createPath(const QByteArray &folded);

    QMap<QByteArray, Key> keys_; // by folded full path
};

} // namespace basRegistry
