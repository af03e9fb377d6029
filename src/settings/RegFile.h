#pragma once

#include "basRegistry.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>

#include <optional>
#include <vector>

namespace basRegistry {

// Registry value types as the registry numbers them.
namespace RegType {
constexpr quint32 None = 0;
constexpr quint32 String = 1;
constexpr quint32 ExpandString = 2;
constexpr quint32 Binary = 3;
constexpr quint32 Dword = 4;
constexpr quint32 MultiString = 7;
} // namespace RegType

struct RegValue {
    QByteArray name; // empty: the key's default value ("@")
    quint32 type = RegType::String;
    QByteArray data; // as the registry holds it: a string with its zero byte, a dword in 4 little-endian bytes

    friend bool operator==(const RegValue &, const RegValue &) = default;
};

struct RegKey {
    Root root = Root::LocalMachine;
    QByteArray path; // parts joined by "\", in the letter case they were created with; empty for the root itself
    QList<RegValue> values;

    RegValue *findValue(QByteArrayView name);
    const RegValue *findValue(QByteArrayView name) const;
};

// The keys and values of a REGEDIT4 file. Key paths and value names compare without
// regard to ASCII letter case and keep the case they were created with. Every parent
// of a key is a key of its own, as in the registry.
class RegFile {
public:
    // Reads REGEDIT4 text; nothing when the bytes are not such a file.
    static std::optional<RegFile> parse(QByteArrayView bytes);
    // The file's text: header, then one section per key in tree order, CR LF line ends.
    QByteArray serialize() const;

    const QList<RegKey> &keys() const { return keys_; }
    RegKey *findKey(Root root, QByteArrayView keyPath);
    const RegKey *findKey(Root root, QByteArrayView keyPath) const;
    bool hasSubkeys(Root root, QByteArrayView keyPath) const;
    // Creates the key and every missing key on its path; an existing key stays as it is.
    RegKey &createKey(Root root, QByteArrayView keyPath);
    // Removes a key that has no subkeys, with its values.
    bool removeKey(Root root, QByteArrayView keyPath);

    // A key path with empty parts (doubled, leading or trailing "\") dropped.
    static QByteArray normalizedPath(QByteArrayView keyPath);
    // Whether a key path or value name can be written to the file (no zero byte, CR or LF).
    static bool isWritableName(QByteArrayView name);
    static QByteArrayView rootName(Root root);

private:
    static QByteArray foldedKey(Root root, QByteArrayView normalized);
    RegKey &addKey(Root root, QByteArray normalized);
    void reindex();
    std::vector<qsizetype> treeOrder() const;

    QList<RegKey> keys_;
    QHash<QByteArray, qsizetype> index_; // folded "root\path" -> position in keys_
};

} // namespace basRegistry
