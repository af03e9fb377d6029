/*
 * Reads and writes registry exports in the REGEDIT4 text form. parse walks the lines, creates a
 * key for each section and collects its values; serialize writes the keys back in tree order. Keys
 * live in the list keys_, and index_ maps each folded root and path to a position in it, so the
 * two must change together: addKey extends both and removeKey rebuilds the index. Any line that
 * cannot be understood makes the whole parse fail.
 */
#include "RegFile.h"

#include <algorithm>
#include <numeric>

namespace basRegistry {

namespace {

// Folds ASCII letters only and ignores the locale, so bytes above 0x7F are compared as they are.
// The length never changes, which createKey relies on.
constexpr char foldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

// Compared from the end: numbered names ("Course1" ... "Course200") differ there.
bool equalsFolded(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = a.size() - 1; i >= 0; --i) {
        if (foldAscii(a[i]) != foldAscii(b[i]))
            return false;
    }
    return true;
}

QByteArray folded(QByteArrayView text)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        out[i] = foldAscii(text[i]);
    return out;
}

struct RootName {
    Root root;
    QByteArrayView name;
};

// Used in both directions: parse looks a root up by its name, rootName finds the name for a root.
constexpr RootName kRootNames[] = {
    {Root::ClassesRoot, "HKEY_CLASSES_ROOT"},     {Root::CurrentUser, "HKEY_CURRENT_USER"},
    {Root::LocalMachine, "HKEY_LOCAL_MACHINE"},   {Root::Users, "HKEY_USERS"},
    {Root::CurrentConfig, "HKEY_CURRENT_CONFIG"},
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView trimmedLeft(QByteArrayView text)
{
    qsizetype i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    return text.sliced(i);
}

QByteArrayView trimmedRight(QByteArrayView text)
{
    qsizetype n = text.size();
    while (n > 0 && isBlank(text[n - 1]))
        --n;
    return text.first(n);
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads 1 to maxDigits hexadecimal digits at the front of text.
std::optional<quint32> takeHex(QByteArrayView &text, int maxDigits)
{
    // Too many digits are a failure, not a place to stop, so "123" with a limit of 2 is refused.
    // With the limit of 8 used for numbers and types the result always fits 32 bits. On failure
    // text is not moved.
    quint32 number = 0;
    int digits = 0;
    while (digits < text.size() && hexDigit(text[digits]) >= 0) {
        if (digits == maxDigits)
            return std::nullopt;
        number = number * 16 + quint32(hexDigit(text[digits]));
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    text = text.sliced(digits);
    return number;
}

// Moves text past the prefix only on a match, so a caller can try one prefix after another on the
// same view.
bool takePrefixFolded(QByteArrayView &text, QByteArrayView prefix)
{
    if (text.size() < prefix.size() || !equalsFolded(text.first(prefix.size()), prefix))
        return false;
    text = text.sliced(prefix.size());
    return true;
}

// Nothing but blanks or a comment is left on the line.
bool atLineEnd(QByteArrayView rest)
{
    rest = trimmedLeft(rest);
    return rest.isEmpty() || rest[0] == ';';
}

// Hands out views into the text, without copying, so the bytes must outlive the reader. Lines end
// at LF, and one CR before it is cut off. A last line without LF is still returned, while an LF at
// the very end brings no extra empty line. takeHexBytes shares the reader with parse to fetch
// continuation lines.
class LineReader {
public:
    explicit LineReader(QByteArrayView text)
        : text_(text)
    {
    }

    bool next(QByteArrayView &line)
    {
        if (pos_ >= text_.size())
            return false;
        qsizetype end = text_.indexOf('\n', pos_);
        if (end < 0)
            end = text_.size();
        line = text_.sliced(pos_, end - pos_);
        if (line.endsWith('\r'))
            line.chop(1);
        pos_ = end + 1;
        return true;
    }

private:
    QByteArrayView text_;
    qsizetype pos_ = 0;
};

// A quoted text with "\\" and "\"" as its escapes; text starts at the opening quote.
// Any other backslash stands for itself.
std::optional<QByteArray> takeQuoted(QByteArrayView &text)
{
    QByteArray out;
    qsizetype i = 1;
    while (i < text.size()) {
        qsizetype stop = i;
        while (stop < text.size() && text[stop] != '"' && text[stop] != '\\')
            ++stop;
        out.append(text.sliced(i, stop - i));
        // The line ended before the closing quote, which makes the text invalid; the caller's view
        // has not been moved then.
        if (stop == text.size())
            break;
        if (text[stop] == '"') {
            text = text.sliced(stop + 1);
            return out;
        }
        // An escape takes two characters and yields one: the text a\\b\c reads as a\b\c, because
        // the backslash before c escapes nothing and is kept.
        if (stop + 1 < text.size() && (text[stop + 1] == '\\' || text[stop + 1] == '"')) {
            out += text[stop + 1];
            i = stop + 2;
        } else {
            out += '\\';
            i = stop + 1;
        }
    }
    return std::nullopt;
}

// Comma-separated bytes; a line ending in "\" continues on the next one.
std::optional<QByteArray> takeHexBytes(QByteArrayView rest, LineReader &lines)
{
    QByteArray data;
    for (;;) {
        rest = trimmedLeft(rest);
        // Reached at the start, after a comma or after a continuation, so an empty list and a list
        // that ends in a comma are both accepted.
        if (rest.isEmpty() || rest[0] == ';')
            return data;
        // The backslash continues the line only when nothing but blanks follow it. Comment lines
        // in between are skipped, but an empty line ends the value with the bytes read so far.
        // Running out of lines is an error.
        if (rest[0] == '\\' && trimmedLeft(rest.sliced(1)).isEmpty()) {
            QByteArrayView line;
            do {
                if (!lines.next(line))
                    return std::nullopt;
                line = trimmedLeft(line);
            } while (!line.isEmpty() && line[0] == ';');
            rest = line;
            continue;
        }
        // One or two digits make a byte, so "1,02" gives 01 02. A third digit fails the whole
        // value.
        const std::optional<quint32> byte = takeHex(rest, 2);
        if (!byte)
            return std::nullopt;
        data += char(*byte);
        rest = trimmedLeft(rest);
        if (rest.isEmpty() || rest[0] == ';')
            return data;
        if (rest[0] != ',')
            return std::nullopt;
        rest = rest.sliced(1);
    }
}

std::optional<RegValue> parseValue(QByteArrayView line, LineReader &lines)
{
    RegValue value;
    // The caller has made sure that the line is not empty. "@" stands for the key's default value,
    // which is kept under the empty name.
    if (line[0] == '@') {
        line = line.sliced(1);
    } else {
        std::optional<QByteArray> name = takeQuoted(line);
        if (!name)
            return std::nullopt;
        value.name = std::move(*name);
    }
    line = trimmedLeft(line);
    if (line.isEmpty() || line[0] != '=')
        return std::nullopt;
    line = trimmedLeft(line.sliced(1));

    if (!line.isEmpty() && line[0] == '"') {
        std::optional<QByteArray> text = takeQuoted(line);
        if (!text || !atLineEnd(line))
            return std::nullopt;
        value.type = RegType::String;
        value.data = std::move(*text);
        // The data holds the registry's raw form, in which a string carries its terminating zero
        // byte. appendValue cuts it off again when it writes the text.
        value.data += '\0';
        return value;
    }
    if (takePrefixFolded(line, "dword:")) {
        const std::optional<quint32> number = takeHex(line, 8);
        if (!number || !atLineEnd(line))
            return std::nullopt;
        value.type = RegType::Dword;
        value.data.resize(4);
        // Lowest byte first, as the registry stores a DWORD: dword:00000102 becomes 02 01 00 00.
        for (int i = 0; i < 4; ++i)
            value.data[i] = char((*number >> (8 * i)) & 0xff);
        return value;
    }
    if (!takePrefixFolded(line, "hex"))
        return std::nullopt;
    value.type = RegType::Binary;
    // A bare "hex:" is binary; "hex(2):" carries its type number, in hexadecimal, between the
    // brackets.
    if (takePrefixFolded(line, "(")) {
        const std::optional<quint32> type = takeHex(line, 8);
        if (!type || !takePrefixFolded(line, ")"))
            return std::nullopt;
        value.type = *type;
    }
    if (!takePrefixFolded(line, ":"))
        return std::nullopt;
    std::optional<QByteArray> data = takeHexBytes(line, lines);
    if (!data)
        return std::nullopt;
    value.data = std::move(*data);
    return value;
}

// A string that a quoted text can carry: one zero byte at its end and no zero byte,
// CR or LF before it.
bool fitsQuoted(const RegValue &value)
{
    // Strings that fail this test are written as hex with their type number, which keeps a missing
    // end byte, inner zero bytes and line breaks exactly as they are.
    if (value.type != RegType::String || !value.data.endsWith('\0'))
        return false;
    const QByteArrayView text = QByteArrayView(value.data).chopped(1);
    return !text.contains('\0') && !text.contains('\r') && !text.contains('\n');
}

// Escapes just the two characters that takeQuoted unescapes, so the written text reads back
// unchanged.
void appendQuoted(QByteArray &out, QByteArrayView text)
{
    out += '"';
    for (const char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
}

void appendValue(QByteArray &out, const RegValue &value)
{
    static constexpr char kHexDigits[] = "0123456789abcdef";
    const qsizetype lineStart = out.size();
    if (value.name.isEmpty())
        out += '@';
    else
        appendQuoted(out, value.name);
    out += '=';
    if (fitsQuoted(value)) {
        appendQuoted(out, QByteArrayView(value.data).chopped(1));
        out += "\r\n";
        return;
    }
    // A DWORD whose data is not four bytes long cannot be shown as a number and falls through to
    // the hex form below.
    if (value.type == RegType::Dword && value.data.size() == 4) {
        quint32 number = 0;
        // Starts at the highest byte to undo the order used in parseValue: 02 01 00 00 gives
        // 0x102, padded to "00000102".
        for (int i = 3; i >= 0; --i)
            number = (number << 8) | quint8(value.data[i]);
        out += "dword:";
        out += QByteArray::number(number, 16).rightJustified(8, '0');
        out += "\r\n";
        return;
    }
    if (value.type == RegType::Binary) {
        out += "hex:";
    } else {
        out += "hex(";
        out += QByteArray::number(value.type, 16);
        out += "):";
    }
    // Lines wrap near 80 columns as regedit wraps them.
    qsizetype column = out.size() - lineStart;
    for (qsizetype i = 0; i < value.data.size(); ++i) {
        const quint8 byte = quint8(value.data[i]);
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0xf];
        column += 2;
        if (i + 1 < value.data.size()) {
            out += ',';
            ++column;
            // The wrap comes only when another byte follows, so the last line has no trailing
            // backslash. After "a"=hex: (8 columns) the first line takes 23 bytes, reaching 8 + 69
            // = 77; the next lines start at 2 and take 25 bytes each.
            if (column > 76) {
                out += "\\\r\n  ";
                column = 2;
            }
        }
    }
    out += "\r\n";
}

bool lessFolded(QByteArrayView a, QByteArrayView b)
{
    // Compared as unsigned bytes, so characters above 0x7F sort after ASCII even where char is
    // signed.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return quint8(foldAscii(x)) < quint8(foldAscii(y)); });
}

// A name given twice in a key (sections repeated by hand) holds the last data given,
// in the place of its first appearance, as an import into the registry would leave it.
void mergeRepeatedNames(QList<RegValue> &values)
{
    if (values.size() < 2)
        return;
    // Positions are sorted instead of the values, which brings equal names next to each other
    // while the list keeps its file order.
    std::vector<qsizetype> order(values.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return lessFolded(values[a].name, values[b].name); });
    std::vector<bool> dropped(values.size(), false);
    bool any = false;
    for (size_t i = 1; i < order.size(); ++i) {
        const qsizetype first = order[i - 1];
        const qsizetype later = order[i];
        if (!equalsFolded(values[first].name, values[later].name))
            continue;
        // order keeps the file order among equal names, so "later" comes later.
        values[later].name = values[first].name;
        // The swap puts the later data in the earlier place, and order[i] then points there for
        // the next round. With the same name at 0, 1 and 2, place 0 receives the data of 1 and
        // then of 2, while 1 and 2 are dropped. The spelling of the first name was copied over
        // beforehand and stays.
        std::swap(values[first], values[later]);
        order[i] = first;
        dropped[later] = true;
        any = true;
    }
    if (!any)
        return;
    QList<RegValue> kept;
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (!dropped[i])
            kept.append(std::move(values[i]));
    }
    values = std::move(kept);
}

} // namespace

// An empty name finds the default value. The pointer leads into values and holds only until that
// list changes.
RegValue *RegKey::findValue(QByteArrayView name)
{
    for (RegValue &value : values) {
        if (equalsFolded(value.name, name))
            return &value;
    }
    return nullptr;
}

const RegValue *RegKey::findValue(QByteArrayView name) const
{
    return const_cast<RegKey *>(this)->findValue(name);
}

QByteArrayView RegFile::rootName(Root root)
{
    for (const RootName &entry : kRootNames) {
        if (entry.root == root)
            return entry.name;
    }
    return {};
}

// Drops leading, trailing and doubled backslashes: "\a\\b\" becomes "a\b". An empty result stands
// for the root itself. Letter case is kept; folding is a separate step.
QByteArray RegFile::normalizedPath(QByteArrayView keyPath)
{
    QByteArray out;
    out.reserve(keyPath.size());
    qsizetype from = 0;
    while (from <= keyPath.size()) {
        qsizetype end = keyPath.indexOf('\\', from);
        if (end < 0)
            end = keyPath.size();
        if (end > from) {
            if (!out.isEmpty())
                out += '\\';
            out += keyPath.sliced(from, end - from);
        }
        from = end + 1;
    }
    return out;
}

// Names are written on a single line with only quotes and backslashes escaped, so a line break
// inside one would split that line.
bool RegFile::isWritableName(QByteArrayView name)
{
    return !name.contains('\0') && !name.contains('\r') && !name.contains('\n');
}

// The root's number and a colon come first, so the same path under two roots gives two entries,
// and a root's own key is just that prefix. The path must already be normalized, or one key could
// be indexed under two spellings.
QByteArray RegFile::foldedKey(Root root, QByteArrayView normalized)
{
    QByteArray key = QByteArray::number(int(root));
    key += ':';
    key += folded(normalized);
    return key;
}

// The pointer leads into keys_ and must not be kept across adding or removing a key.
RegKey *RegFile::findKey(Root root, QByteArrayView keyPath)
{
    const auto it = index_.constFind(foldedKey(root, normalizedPath(keyPath)));
    return it == index_.constEnd() ? nullptr : &keys_[*it];
}

const RegKey *RegFile::findKey(Root root, QByteArrayView keyPath) const
{
    return const_cast<RegFile *>(this)->findKey(root, keyPath);
}

bool RegFile::hasSubkeys(Root root, QByteArrayView keyPath) const
{
    const QByteArray parent = normalizedPath(keyPath);
    for (const RegKey &key : keys_) {
        // A root's own key has an empty path and is nobody's subkey.
        if (key.root != root || key.path.isEmpty())
            continue;
        if (parent.isEmpty())
            return true;
        // The backslash must stand right behind the parent's length, so "ab" does not pass for a
        // subkey of "a", and the parent does not match itself.
        if (key.path.size() > parent.size() && key.path[parent.size()] == '\\'
            && equalsFolded(QByteArrayView(key.path).first(parent.size()), parent))
            return true;
    }
    return false;
}

RegKey &RegFile::addKey(Root root, QByteArray normalized)
{
    // The size before the append is the position the new key will get, so the index entry has to
    // be made first. The caller must know that the key does not exist yet, as a second entry would
    // hide the first.
    index_.insert(foldedKey(root, normalized), keys_.size());
    RegKey key;
    key.root = root;
    key.path = std::move(normalized);
    keys_.append(std::move(key));
    return keys_.last();
}

RegKey &RegFile::createKey(Root root, QByteArrayView keyPath)
{
    const QByteArray normalized = normalizedPath(keyPath);
    if (normalized.isEmpty()) {
        if (RegKey *key = findKey(root, {}))
            return *key;
        return addKey(root, {});
    }
    // The deepest key of the path that exists is found from the end, so a key whose
    // parent is there costs one or two look-ups whatever the depth of the path.
    const QByteArray foldedPath = foldedKey(root, normalized);
    // Length of the root prefix. Folding keeps the length, so an offset in normalized plus
    // pathStart is the same place in foldedPath.
    const qsizetype pathStart = foldedPath.size() - normalized.size();
    qsizetype index = -1;
    qsizetype existingEnd = normalized.size();
    // Cuts one name off the end per round. For "a\b\c" with only "a" present it tries lengths 5, 3
    // and 1, and stops with existingEnd at 1. With no ancestor found it ends at 0 and index stays
    // -1.
    while (existingEnd > 0) {
        const auto it = index_.constFind(QByteArrayView(foldedPath).first(pathStart + existingEnd).toByteArray());
        if (it != index_.constEnd()) {
            index = *it;
            break;
        }
        existingEnd = normalized.lastIndexOf('\\', existingEnd - 1);
        if (existingEnd < 0)
            existingEnd = 0;
    }
    if (existingEnd == normalized.size())
        return keys_[index];

    // Each missing key is named after its existing parent, so a path given in
    // another letter case joins the keys that are there.
    QByteArray stored = index < 0 ? QByteArray() : keys_[index].path;
    // Starts behind the backslash that follows the existing ancestor: in the example at 2, adding
    // "a\b" and then "a\b\c".
    qsizetype from = index < 0 ? 0 : existingEnd + 1;
    while (from < normalized.size()) {
        qsizetype end = normalized.indexOf('\\', from);
        if (end < 0)
            end = normalized.size();
        if (!stored.isEmpty())
            stored += '\\';
        stored += QByteArrayView(normalized).sliced(from, end - from);
        addKey(root, stored);
        from = end + 1;
    }
    // At least one key was added, since the full path was missing, and the last one added is the
    // full path.
    return keys_.last();
}

bool RegFile::removeKey(Root root, QByteArrayView keyPath)
{
    const auto it = index_.constFind(foldedKey(root, normalizedPath(keyPath)));
    // A key with subkeys stays, as its removal would leave them without a parent.
    if (it == index_.constEnd() || hasSubkeys(root, keyPath))
        return false;
    // Every key behind the removed one moves down by a place, so the positions in index_ are stale
    // until reindex has run.
    keys_.removeAt(*it);
    reindex();
    return true;
}

void RegFile::reindex()
{
    index_.clear();
    for (qsizetype i = 0; i < keys_.size(); ++i)
        index_.insert(foldedKey(keys_[i].root, keys_[i].path), i);
}

std::optional<RegFile> RegFile::parse(QByteArrayView bytes)
{
    LineReader lines(bytes);
    QByteArrayView line;
    // The signature must be the very first line in exactly this letter case; only blanks after it
    // are tolerated.
    if (!lines.next(line) || trimmedRight(line) != QByteArrayView("REGEDIT4"))
        return std::nullopt;

    RegFile file;
    // A position rather than a pointer, because adding keys can move the list's storage. Below
    // zero means that no section has been opened, and a value line is then refused.
    qsizetype current = -1;
    while (lines.next(line)) {
        line = trimmedLeft(line);
        if (line.isEmpty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            const QByteArrayView section = trimmedRight(line);
            if (section.size() < 2 || !section.endsWith(']'))
                return std::nullopt;
            const QByteArrayView inner = section.sliced(1, section.size() - 2);
            // The root name reaches to the first backslash and the rest is the path. A section
            // that begins with "[-" matches no root name and so fails the parse.
            const qsizetype slash = inner.indexOf('\\');
            const QByteArrayView root = slash < 0 ? inner : inner.first(slash);
            const auto entry = std::find_if(std::begin(kRootNames), std::end(kRootNames),
                                            [&](const RootName &r) { return equalsFolded(r.name, root); });
            if (entry == std::end(kRootNames))
                return std::nullopt;
            // A section that appears again yields the key already there, so its values join the
            // earlier ones. Parents that the text does not list are created on the way.
            const RegKey &key = file.createKey(entry->root, slash < 0 ? QByteArrayView() : inner.sliced(slash + 1));
            current = &key - file.keys_.constData();
            continue;
        }
        if ((line[0] != '"' && line[0] != '@') || current < 0)
            return std::nullopt;
        std::optional<RegValue> value = parseValue(line, lines);
        if (!value)
            return std::nullopt;
        file.keys_[current].values.append(std::move(*value));
    }
    // Merged once at the end, when the values of repeated sections have come together, instead of
    // searching the key for each new value.
    for (RegKey &key : file.keys_)
        mergeRepeatedNames(key.values);
    return file;
}

// Each key directly followed by its subkeys, siblings in folded byte order. Built
// from each key's parent and its last name only, so a deep key costs in proportion
// to its text, not to its depth times the length of its path.
std::vector<qsizetype> RegFile::treeOrder() const
{
    const auto lastName = [](const RegKey &key) {
        const qsizetype slash = key.path.lastIndexOf('\\');
        return slash < 0 ? QByteArrayView(key.path) : QByteArrayView(key.path).sliced(slash + 1);
    };
    // Indexed like keys_: children[i] lists the positions of the direct subkeys of key i.
    std::vector<std::vector<qsizetype>> children(keys_.size());
    std::vector<qsizetype> tops; // keys without a parent key: a root and its first level
    for (qsizetype i = 0; i < keys_.size(); ++i) {
        const RegKey &key = keys_[i];
        const qsizetype slash = key.path.lastIndexOf('\\');
        const auto parent = slash < 0 ? index_.constEnd()
                                      : index_.constFind(foldedKey(key.root, QByteArrayView(key.path).first(slash)));
        // A path of one name has no backslash and lands here, and so does a key whose parent is
        // not in the index.
        if (parent == index_.constEnd())
            tops.push_back(i);
        else
            children[*parent].push_back(i);
    }

    const auto siblingLess = [&](qsizetype a, qsizetype b) {
        const RegKey &x = keys_[a];
        const RegKey &y = keys_[b];
        // Only the top keys can differ in their root; subkeys of one parent share it.
        if (x.root != y.root)
            return int(x.root) < int(y.root);
        // A root's own key has the empty name and comes before its first level.
        return lessFolded(x.path.isEmpty() ? QByteArrayView() : lastName(x),
                          y.path.isEmpty() ? QByteArrayView() : lastName(y));
    };
    std::stable_sort(tops.begin(), tops.end(), siblingLess);
    for (std::vector<qsizetype> &list : children)
        std::stable_sort(list.begin(), list.end(), siblingLess);

    std::vector<qsizetype> order;
    order.reserve(keys_.size());
    // The list is used as a stack and filled backwards, so the first sibling comes off first. A
    // key's children go on top of its remaining siblings, which gives A, A\x, A\y, B. An explicit
    // stack also keeps deep trees from nesting calls.
    std::vector<qsizetype> pending(tops.rbegin(), tops.rend());
    while (!pending.empty()) {
        const qsizetype i = pending.back();
        pending.pop_back();
        order.push_back(i);
        pending.insert(pending.end(), children[i].rbegin(), children[i].rend());
    }
    return order;
}

QByteArray RegFile::serialize() const
{
    QByteArray out = "REGEDIT4\r\n";
    for (const qsizetype i : treeOrder()) {
        const RegKey &key = keys_[i];
        // A root without values says nothing and gets no section. Other keys are written even when
        // empty, because the section alone records that they exist.
        if (key.path.isEmpty() && key.values.isEmpty())
            continue;
        out += "\r\n[";
        out += rootName(key.root);
        if (!key.path.isEmpty()) {
            out += '\\';
            out += key.path;
        }
        out += "]\r\n";
        for (const RegValue &value : key.values)
            appendValue(out, value);
    }
    out += "\r\n";
    return out;
}

} // namespace basRegistry
