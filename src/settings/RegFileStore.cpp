#include "RegFileStore.h"

#include "base/UniqueFd.h"
#include "RegFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace basRegistry {

namespace {

// A store holds a few kilobytes; anything far larger is not one of ours.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

using Fd = base::UniqueFd;

enum class ReadState { Missing, Read, TooLarge, Failed };

struct FileContent {
    ReadState state = ReadState::Failed;
    QByteArray bytes;
    // errno of a failed read; 0 when what is there is not a regular file.
    int error = 0;
};

FileContent readFile(const QByteArray &path)
{
    FileContent content;
    // Without blocking: a FIFO or a device node at the store's path must not hold up
    // the program; it is no store file, so it reads as one that cannot be read.
    Fd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        content.state = errno == ENOENT ? ReadState::Missing : ReadState::Failed;
        content.error = errno;
        return content;
    }
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0) {
        content.error = errno;
        return content;
    }
    if (!S_ISREG(info.st_mode))
        return content;
    if (info.st_size > kMaxFileSize) {
        content.state = ReadState::TooLarge;
        return content;
    }
    // The size is a hint: the file is read to its end, whatever it holds now.
    content.bytes.resize(qsizetype(info.st_size) + 1);
    qsizetype used = 0;
    for (;;) {
        if (used == content.bytes.size()) {
            if (used > kMaxFileSize) {
                content.state = ReadState::TooLarge;
                content.bytes.clear();
                return content;
            }
            content.bytes.resize(used * 2 + 4096);
        }
        const ssize_t n = ::read(fd.get(), content.bytes.data() + used, size_t(content.bytes.size() - used));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            content.error = errno;
            content.bytes.clear();
            return content;
        }
        if (n == 0)
            break;
        used += n;
    }
    content.bytes.truncate(used);
    content.state = ReadState::Read;
    return content;
}

bool writeAll(int fd, QByteArrayView bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return "."_ba;
    return slash == 0 ? "/"_ba : path.left(slash);
}

bool makeFolders(const QByteArray &folder)
{
    struct stat info { };
    if (::stat(folder.constData(), &info) == 0)
        return S_ISDIR(info.st_mode);
    if (errno != ENOENT)
        return false;
    const QByteArray parent = folderOf(folder);
    if (parent != folder && !makeFolders(parent))
        return false;
    return ::mkdir(folder.constData(), 0700) == 0 || errno == EEXIST;
}

// Write permission as the mode bits show it: a store marked read-only stays so, also
// for a user (root) whom the system would let write anyway.
bool markedWritable(const struct stat &info)
{
    return (info.st_mode & S_IWUSR) != 0;
}

// Keeps the unreadable file under a new name; an earlier kept file is never replaced.
bool keepAside(const QByteArray &path)
{
    const QByteArray stamp = QFile::encodeName(QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_s));
    const QByteArray base = path + ".unreadable-" + stamp;
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        const QByteArray candidate = attempt == 1 ? base : base + '-' + QByteArray::number(attempt);
        if (::link(path.constData(), candidate.constData()) == 0)
            return true;
        if (errno == EEXIST)
            continue;
        // File systems without hard links: move it instead.
        if (::renameat2(AT_FDCWD, path.constData(), AT_FDCWD, candidate.constData(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Answers 0 or the errno of the step that failed.
int replaceFile(const QByteArray &path, QByteArrayView bytes)
{
    const QByteArray temp = path + ".new";
    // Whatever a writer that was killed left under the temporary name goes first, so
    // that only a new regular file is written (opening a FIFO left there would block).
    if (::unlink(temp.constData()) != 0 && errno != ENOENT)
        return errno;
    Fd fd(::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid())
        return errno;
    if (!writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 || ::close(fd.release()) != 0
        || ::rename(temp.constData(), path.constData()) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        return error;
    }
    // The folder is not flushed after the rename: that would only make the newest
    // change survive a power cut (the old file is there otherwise), and it doubles the
    // cost of the many small writes a list replacement makes.
    return 0;
}

Value readBack(const RegValue &value)
{
    if (value.type == RegType::String) {
        const qsizetype zero = value.data.indexOf('\0');
        return Value::fromText(zero < 0 ? value.data : value.data.left(zero));
    }
    if (value.type == RegType::Dword && value.data.size() == 4) {
        quint32 number = 0;
        for (int i = 3; i >= 0; --i)
            number = (number << 8) | quint8(value.data[i]);
        return Value::fromNumber(qint32(number));
    }
    return {};
}

RegValue toStored(const QByteArray &name, const Value &value)
{
    RegValue stored;
    stored.name = name;
    if (value.isNumber()) {
        stored.type = RegType::Dword;
        const quint32 number = quint32(value.number());
        stored.data.resize(4);
        for (int i = 0; i < 4; ++i)
            stored.data[i] = char((number >> (8 * i)) & 0xff);
    } else {
        stored.type = RegType::String;
        stored.data = value.text();
        stored.data += '\0';
    }
    return stored;
}

bool writable(Root root, const QByteArray &keyPath, const QByteArray &valueName = {})
{
    return !RegFile::rootName(root).isEmpty() && RegFile::isWritableName(keyPath) && RegFile::isWritableName(valueName);
}

Value valueIn(const RegFile &file, Root root, const QByteArray &keyPath, const QByteArray &valueName)
{
    const RegKey *key = file.findKey(root, keyPath);
    const RegValue *value = key ? key->findValue(valueName) : nullptr;
    return value ? readBack(*value) : Value();
}

std::function<bool(RegFile &)> setValueChange(Root root, const QByteArray &keyPath, const QByteArray &valueName,
                                              const Value &value)
{
    return [root, keyPath, valueName, stored = toStored(valueName, value)](RegFile &file) {
        RegKey &key = file.createKey(root, keyPath);
        if (RegValue *earlier = key.findValue(valueName)) {
            earlier->type = stored.type;
            earlier->data = stored.data;
        } else {
            key.values.append(stored);
        }
        return true;
    };
}

} // namespace

RegFileStore::RegFileStore(QString path)
    : path_(std::move(path))
{
}

QString RegFileStore::defaultPath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + u"/.config"_s;
    return base + u"/corvane-ride/registry.reg"_s;
}

std::optional<RegFile> RegFileStore::load() const
{
    const FileContent content = readFile(QFile::encodeName(path_));
    if (content.state == ReadState::Missing || (content.state == ReadState::Read && content.bytes.isEmpty()))
        return RegFile();
    if (content.state != ReadState::Read)
        return std::nullopt;
    return RegFile::parse(content.bytes);
}

void RegFileStore::beginBatch()
{
    if (batchDepth_++ > 0)
        return;
    if (std::optional<RegFile> file = load())
        batchFile_ = std::make_shared<RegFile>(std::move(*file));
}

void RegFileStore::endBatch()
{
    if (batchDepth_ == 0 || --batchDepth_ > 0)
        return;
    const std::vector<Change> changes = std::move(batchChanges_);
    batchChanges_.clear();
    batchFile_.reset();
    if (changes.empty())
        return;
    commit([&changes](RegFile &file) {
        bool changed = false;
        for (const Change &change : changes)
            changed = change(file) || changed;
        return changed;
    });
}

bool RegFileStore::modify(const Change &change)
{
    if (!batchFile_)
        return commit(change);
    if (!change(*batchFile_))
        return false;
    batchChanges_.push_back(change);
    return true;
}

bool RegFileStore::commit(const Change &change)
{
    const QByteArray path = QFile::encodeName(path_);
    const QByteArray folder = folderOf(path);
    struct stat info { };
    if (!makeFolders(folder) || ::stat(folder.constData(), &info) != 0)
        return failed(errno ? errno : ENOTDIR);
    if (!markedWritable(info))
        return failed(EACCES);

    Fd lock(::open((path + ".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!lock.valid())
        return failed(errno);
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return failed(errno);
    }

    if (::stat(path.constData(), &info) == 0) {
        // Something that is not a file, or a file marked read-only, is never replaced.
        if (!S_ISREG(info.st_mode))
            return failed(0);
        if (!markedWritable(info))
            return failed(EACCES);
    }
    const FileContent content = readFile(path);
    std::optional<RegFile> file;
    bool unreadable = false;
    switch (content.state) {
    case ReadState::Missing:
        file.emplace();
        break;
    case ReadState::Read:
        file = content.bytes.isEmpty() ? RegFile() : RegFile::parse(content.bytes);
        unreadable = !file.has_value();
        break;
    case ReadState::TooLarge:
        unreadable = true;
        break;
    case ReadState::Failed:
        return failed(content.error);
    }
    if (unreadable)
        file.emplace();

    lastFailure_.reset();
    if (!change(*file))
        return false;
    const QByteArray text = file->serialize();
    if (!unreadable && content.state == ReadState::Read && text == content.bytes)
        return true;
    if (unreadable && !keepAside(path))
        return failed(errno);
    if (const int error = replaceFile(path, text))
        return failed(error);
    return true;
}

bool RegFileStore::failed(int error)
{
    // 0: what is at the path is no file the store can use.
    lastFailure_ = error == 0 ? base::Failure(base::FailureCode::PathFileAccess,
                                              base::Failure::classicDescription(base::FailureCode::PathFileAccess))
                              : base::Failure::fromErrno(error, path_);
    return false;
}

void RegFileStore::setValueAtOnce(Root root, const QByteArray &keyPath, const QByteArray &valueName, const Value &value)
{
    if (!writable(root, keyPath, valueName))
        return;
    const Change change = setValueChange(root, keyPath, valueName, value);
    commit(change);
    // Reads in the open batch see it too; its replay at the end goes onto the file as
    // it is then, which already holds the value.
    if (batchFile_)
        change(*batchFile_);
}

Value RegFileStore::queryStoredValue(Root root, const QByteArray &keyPath, const QByteArray &valueName)
{
    const std::optional<RegFile> loaded = load();
    return loaded ? valueIn(*loaded, root, keyPath, valueName) : Value();
}

bool RegFileStore::keyExists(Root root, const QByteArray &keyPath)
{
    if (RegFile::normalizedPath(keyPath).isEmpty())
        return true; // a root always opens
    if (batchFile_)
        return batchFile_->findKey(root, keyPath);
    const std::optional<RegFile> file = load();
    return file && file->findKey(root, keyPath);
}

Value RegFileStore::queryValue(Root root, const QByteArray &keyPath, const QByteArray &valueName)
{
    if (batchFile_)
        return valueIn(*batchFile_, root, keyPath, valueName);
    return queryStoredValue(root, keyPath, valueName);
}

void RegFileStore::setValue(Root root, const QByteArray &keyPath, const QByteArray &valueName, const Value &value)
{
    if (!writable(root, keyPath, valueName))
        return;
    modify(setValueChange(root, keyPath, valueName, value));
}

void RegFileStore::createKey(Root root, const QByteArray &keyPath)
{
    if (!writable(root, keyPath) || RegFile::normalizedPath(keyPath).isEmpty())
        return;
    modify([root, keyPath](RegFile &file) {
        file.createKey(root, keyPath);
        return true;
    });
}

bool RegFileStore::deleteKey(Root root, const QByteArray &parentPath, const QByteArray &subkeyName)
{
    if (RegFile::normalizedPath(subkeyName).isEmpty())
        return false;
    const QByteArray keyPath = parentPath + '\\' + subkeyName;
    return modify([root, keyPath](RegFile &file) { return file.removeKey(root, keyPath); });
}

} // namespace basRegistry
