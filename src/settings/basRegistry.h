#pragma once

#include "base/Failure.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The registry store: the five operations that everything the program remembers
// between runs goes through. Key paths and value names are Windows-1252 bytes,
// parts of a key path separated by "\". None of the operations raises or shows
// anything: a failure answers through the result (no, the empty value, no effect).
// Nothing is cached: every operation reads the store anew.
namespace basRegistry {

enum class Root { ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig };

// The product key and the subkeys of the stored lists, under HKEY_LOCAL_MACHINE.
inline const QByteArray kProductKey = QByteArrayLiteral("Software\\Mirovex Ltd\\Corvane Ride");
inline const QByteArray kCountriesSubkey = QByteArrayLiteral("Countries");
inline const QByteArray kCoursesSubkey = QByteArrayLiteral("Courses");

// A value as read back: a text, a 32-bit signed number, or the empty text, which
// stands for nothing stored (a missing key or value, another type, any failure).
class Value {
public:
    Value() = default;
    static Value fromText(QByteArray text);
    static Value fromNumber(qint32 number);

    bool isNumber() const { return isNumber_; }
    // A number is never empty (0 included).
    bool isEmpty() const { return !isNumber_ && text_.isEmpty(); }
    qint32 number() const { return number_; }
    // The text, or a number's decimal form.
    QByteArray text() const;

    friend bool operator==(const Value &, const Value &) = default;

private:
    bool isNumber_ = false;
    qint32 number_ = 0;
    QByteArray text_;
};

// Where the keys live. On Linux a REGEDIT4 file (RegFileStore).
class Store {
public:
    virtual ~Store() = default;

    virtual bool keyExists(Root root, const QByteArray &keyPath) = 0;
    virtual Value queryValue(Root root, const QByteArray &keyPath, const QByteArray &valueName) = 0;
    // Creates the key and any missing key on its path, then writes the value.
    virtual void setValue(Root root, const QByteArray &keyPath, const QByteArray &valueName, const Value &value) = 0;
    virtual void createKey(Root root, const QByteArray &keyPath) = 0;
    // Deletes a subkey that holds values only, with its values.
    virtual bool deleteKey(Root root, const QByteArray &parentPath, const QByteArray &subkeyName) = 0;

    // The changes made between beginBatch and the matching endBatch (nested pairs
    // count as one) may reach the store's medium together, as one change; every
    // read in between sees every change made so far. Use Batch.
    virtual void beginBatch() { }
    virtual void endBatch() { }

    // A write that must be confirmed: it reaches the medium at once, past an open
    // batch (whose reads see it too), and queryStoredValue reads what the medium then
    // holds, not the batch's copy. Without batches both are the plain operations.
    virtual void setValueAtOnce(Root root, const QByteArray &keyPath, const QByteArray &valueName, const Value &value)
    {
        setValue(root, keyPath, valueName, value);
    }
    virtual Value queryStoredValue(Root root, const QByteArray &keyPath, const QByteArray &valueName)
    {
        return queryValue(root, keyPath, valueName);
    }

    // Where the values are kept, as a message names it (the store file's path).
    virtual QString location() const { return {}; }
    // Why the last change that was to reach the medium did not, as a local file failure
    // (number and description); nothing when it reached it.
    virtual std::optional<base::Failure> lastChangeFailure() const { return std::nullopt; }
};

// Holds a batch of the store open for its lifetime, also while a cancellation
// unwinds: the operations never raise, so ending the batch cannot fail either.
class Batch {
public:
    explicit Batch(Store &store)
        : store_(store)
    {
        store_.beginBatch();
    }
    ~Batch() { store_.endBatch(); }
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

private:
    Store &store_;
};

bool KeyExists(Store &store, Root root, const QByteArray &keyPath);
Value QueryValue(Store &store, Root root, const QByteArray &keyPath, const QByteArray &valueName);
// A text is written with blanks at both ends removed, always as a string value.
void SetValue(Store &store, Root root, const QByteArray &keyPath, const QByteArray &valueName, const QByteArray &text);
void SetValue(Store &store, Root root, const QByteArray &keyPath, const QByteArray &valueName, qint32 number);
void CreateKey(Store &store, Root root, const QByteArray &keyPath);
bool DeleteKey(Store &store, Root root, const QByteArray &parentPath, const QByteArray &subkeyName);
// A number written to the medium at once, and the value that the medium then holds.
void SetValueAtOnce(Store &store, Root root, const QByteArray &keyPath, const QByteArray &valueName, qint32 number);
Value QueryStoredValue(Store &store, Root root, const QByteArray &keyPath, const QByteArray &valueName);

// A text as SetValue stores it: blanks at both ends removed.
QByteArray StoredText(const QByteArray &text);

// The key path of a subkey of the product key.
QByteArray productSubkey(const QByteArray &subkeyName);

} // namespace basRegistry
