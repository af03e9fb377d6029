/*
 * Answers the remote file calls of a handheld from a tree of nodes in memory, with failures a test
 * can switch on. A call normally goes through step(), which logs and counts it and can play a lost
 * connection; then find() or parentOf() turns a path into a node, and fail() records an error and
 * returns 0. Open files point straight at their nodes, so deleting must refuse a node in use. The
 * functions for adding and inspecting files skip step(), so a test's own setup and checks do not
 * count as operations.
 */
#include "MemoryDevice.h"

#include "device/DevicePath.h"

#include <algorithm>
#include <cstring>

namespace device {

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr CeHandle kStartEvent = 0x42;
}

MemoryDevice::Node *MemoryDevice::Node::child(const QString &childName) const
{
    for (const auto &entry : children) {
        if (entry->name == childName)
            return entry.get();
    }
    return nullptr;
}

MemoryDevice::MemoryDevice()
{
    root_.folder = true;
}

MemoryDevice::~MemoryDevice() = default;

// Walks down from the root and creates what is missing; entries already there are reused, and a
// path with no names gives the root itself.
MemoryDevice::Node *MemoryDevice::makeFolders(const QString &path)
{
    const std::optional<QStringList> names = splitDevicePath(path);
    Q_ASSERT(names);
    Node *current = &root_;
    for (const QString &name : *names) {
        Node *next = current->child(name);
        if (!next) {
            auto made = std::make_unique<Node>();
            made->name = name;
            made->folder = true;
            made->parent = current;
            next = made.get();
            current->children.push_back(std::move(made));
        }
        current = next;
    }
    return current;
}

void MemoryDevice::addFolder(const QString &path)
{
    makeFolders(path);
}

void MemoryDevice::addFile(const QString &path, const QByteArray &content)
{
    const qsizetype cut = path.lastIndexOf(u'\\');
    Node *folder = makeFolders(path.left(cut + 1));
    const QString name = path.mid(cut + 1);
    Node *existing = folder->child(name);
    if (!existing) {
        auto made = std::make_unique<Node>();
        made->name = name;
        made->parent = folder;
        existing = made.get();
        folder->children.push_back(std::move(made));
    }
    // An existing node keeps its address and only gets new content, so handles open on it stay
    // valid.
    existing->data = content;
}

std::optional<QByteArray> MemoryDevice::file(const QString &path) const
{
    quint32 error = 0;
    const Node *node = find(path, error);
    if (!node || node->folder)
        return std::nullopt;
    return node->data;
}

bool MemoryDevice::exists(const QString &path) const
{
    quint32 error = 0;
    return find(path, error) != nullptr;
}

QStringList MemoryDevice::names(const QString &folder) const
{
    quint32 error = 0;
    QStringList result;
    if (const Node *node = find(folder, error)) {
        for (const auto &entry : node->children)
            result.append(entry->name);
    }
    return result;
}

// Walks the tree with an explicit stack and adds up the content sizes; names cost nothing.
// Computed anew on each call, so no running total has to be kept in step with writes and deletes.
qint64 MemoryDevice::usedBytes() const
{
    qint64 total = 0;
    std::vector<const Node *> pending{&root_};
    while (!pending.empty()) {
        const Node *node = pending.back();
        pending.pop_back();
        total += node->data.size();
        for (const auto &entry : node->children)
            pending.push_back(entry.get());
    }
    return total;
}

bool MemoryDevice::step(const QString &what)
{
    ++operations_;
    log.append(what);
    // With goneAfter at 3, calls one to three work and the fourth and later ones fail while it
    // stays set; the failed ones are still logged.
    if (goneAfter && operations_ > *goneAfter) {
        lastError_ = CeError::DeviceNotConnected;
        return false;
    }
    return true;
}

qint32 MemoryDevice::fail(quint32 error)
{
    lastError_ = error;
    return 0;
}

// Resolves a path one name at a time from the root. For "\a\b", a missing "b" gives FileNotFound
// but a missing "a" gives PathNotFound. On success error is left alone: CeFlushFolder relies on
// that to tell a file, where error is still 0, from a failed lookup.
MemoryDevice::Node *MemoryDevice::find(const QString &path, quint32 &error) const
{
    const std::optional<QStringList> names = splitDevicePath(path);
    if (!names) {
        error = CeError::InvalidParameter;
        return nullptr;
    }
    const Node *current = &root_;
    for (qsizetype i = 0; i < names->size(); ++i) {
        const Node *next = current->folder ? current->child(names->at(i)) : nullptr;
        if (!next) {
            error = i + 1 == names->size() ? CeError::FileNotFound : CeError::PathNotFound;
            return nullptr;
        }
        current = next;
    }
    return const_cast<Node *>(current);
}

// Splits off the last name and finds the folder it belongs in; the entry itself need not exist, as
// creating and moving require. The root has no last name and is refused.
MemoryDevice::Node *MemoryDevice::parentOf(const QString &path, QString &name, quint32 &error) const
{
    std::optional<QStringList> names = splitDevicePath(path);
    if (!names || names->isEmpty()) {
        error = CeError::InvalidParameter;
        return nullptr;
    }
    name = names->takeLast();
    Node *folder = find(u"\\"_s + names->join(u'\\'), error);
    if (!folder || !folder->folder) {
        error = CeError::PathNotFound;
        return nullptr;
    }
    return folder;
}

bool MemoryDevice::isOpen(const Node *node) const
{
    return std::any_of(files_.begin(), files_.end(), [node](const auto &item) { return item.second.node == node; });
}

// Paths are resolved afresh on each call, so a held path applies to whatever entry stands there
// now; one that leads nowhere gives null and matches no node.
bool MemoryDevice::isHeldOpen(const Node *node) const
{
    quint32 error = 0;
    return std::any_of(heldOpen.begin(), heldOpen.end(),
                       [&](const QString &path) { return find(path, error) == node; });
}

void MemoryDevice::fill(const std::pair<QString, bool> &entry, CeFindData &data)
{
    // The name is copied below without a terminator; clearing the record first leaves the zeros
    // that end it.
    data = CeFindData{};
    data.dwFileAttributes = entry.second ? CeAttribute::Directory : CeAttribute::Normal;
    std::memcpy(data.cFileName, entry.first.utf16(), size_t(entry.first.size()) * sizeof(char16_t));
}

// Start-up can fail at three points: the call itself, the result code in the record while the call
// returns 0, or the event, which WaitForSingleObject then reports as timed out.
qint32 MemoryDevice::CeRapiInitEx(CeRapiInitRecord &init)
{
    if (!step(u"CeRapiInitEx"_s) || start == Start::InitFails)
        return -1;
    started_ = true;
    init.heRapiInit = kStartEvent;
    init.hrRapiInit = start == Start::ResultFails ? -1 : 0;
    return 0;
}

qint32 MemoryDevice::CeRapiUninit()
{
    step(u"CeRapiUninit"_s);
    started_ = false;
    return 0;
}

quint32 MemoryDevice::WaitForSingleObject(CeHandle event, quint32 milliseconds)
{
    lastWaitMilliseconds = milliseconds;
    if (!step(u"WaitForSingleObject"_s) || event != kStartEvent)
        return CeWait::Failed;
    // Nothing is really waited for: a timeout is reported at once, and the time asked for is kept
    // in lastWaitMilliseconds.
    return start == Start::NeverSignals ? CeWait::TimedOut : CeWait::Signalled;
}

qint32 MemoryDevice::CeGetVersionEx(CeOsVersionInfo &info)
{
    if (!step(u"CeGetVersionEx"_s))
        return 0;
    info.dwMajorVersion = majorVersion;
    info.dwMinorVersion = minorVersion;
    info.dwBuildNumber = buildNumber;
    return 1;
}

CeHandle MemoryDevice::CeFindFirstFile(const QString &pattern, CeFindData &data)
{
    if (!step(u"CeFindFirstFile "_s + pattern))
        return kInvalidHandle;
    if (!pattern.endsWith(u'*')) {
        fail(CeError::InvalidParameter);
        return kInvalidHandle;
    }
    quint32 error = 0;
    const Node *folder = find(pattern.chopped(1), error);
    if (!folder || !folder->folder || folder->children.empty()) {
        // The folder to list is missing: a path, not a file, was not found.
        fail(folder && folder->folder ? CeError::FileNotFound : CeError::PathNotFound);
        return kInvalidHandle;
    }
    // Names and kinds are copied, so entries may be deleted or moved during the listing without
    // upsetting it.
    Listing listing;
    for (const auto &entry : folder->children)
        listing.entries.emplace_back(entry->name, entry->folder);
    fill(listing.entries.front(), data);
    listing.next = 1;
    const CeHandle handle = nextHandle_++;
    listings_.emplace(handle, std::move(listing));
    return handle;
}

qint32 MemoryDevice::CeFindNextFile(CeHandle listing, CeFindData &data)
{
    if (!step(u"CeFindNextFile"_s))
        return 0;
    const auto found = listings_.find(listing);
    if (found == listings_.end())
        return fail(CeError::InvalidHandle);
    if (found->second.next >= found->second.entries.size())
        return fail(18);
    fill(found->second.entries[found->second.next++], data);
    return 1;
}

qint32 MemoryDevice::CeFindClose(CeHandle listing)
{
    // Erased before step(), so the listing is released even when the connection is lost.
    const bool known = listings_.erase(listing) > 0;
    if (!step(u"CeFindClose"_s))
        return 0;
    return known ? 1 : fail(CeError::InvalidHandle);
}

CeHandle MemoryDevice::CeCreateFile(const QString &path, quint32 access, quint32 creation, quint32)
{
    if (!step(u"CeCreateFile "_s + path))
        return kInvalidHandle;
    // Applies to new files only and comes before the path is looked at, so it wins over errors
    // such as a missing folder.
    if (createError && creation == CeCreation::CreateNew) {
        fail(*createError);
        return kInvalidHandle;
    }
    QString name;
    quint32 error = 0;
    Node *folder = parentOf(path, name, error);
    if (!folder) {
        fail(error);
        return kInvalidHandle;
    }
    Node *node = folder->child(name);
    if (creation == CeCreation::CreateNew) {
        if (node) {
            fail(CeError::FileExists);
            return kInvalidHandle;
        }
        // A full device refuses even an empty file; with any room left the file is created and its
        // writes run into the limit.
        if (capacity && usedBytes() >= *capacity) {
            fail(CeError::DiskFull);
            return kInvalidHandle;
        }
        auto made = std::make_unique<Node>();
        made->name = name;
        made->parent = folder;
        node = made.get();
        folder->children.push_back(std::move(made));
    } else if (creation == CeCreation::OpenExisting) {
        if (!node) {
            fail(CeError::FileNotFound);
            return kInvalidHandle;
        }
    } else {
        fail(CeError::InvalidParameter);
        return kInvalidHandle;
    }
    // A node can be open through one handle at a time, whatever the access. A path in heldOpen
    // still opens with access 0, which allows neither reads nor writes.
    if (node->folder || isOpen(node) || (access != 0 && isHeldOpen(node))) {
        fail(node->folder ? CeError::AccessDenied : CeError::SharingViolation);
        return kInvalidHandle;
    }
    const CeHandle handle = nextHandle_++;
    files_.emplace(handle,
                   OpenFile{node, 0, (access & CeAccess::GenericWrite) != 0, (access & CeAccess::GenericRead) != 0});
    lastError_ = CeError::Success;
    return handle;
}

qint32 MemoryDevice::CeReadFile(CeHandle file, char *buffer, quint32 toRead, quint32 &read)
{
    read = 0;
    if (!step(u"CeReadFile"_s))
        return 0;
    const auto found = files_.find(file);
    if (found == files_.end())
        return fail(CeError::InvalidHandle);
    if (failReads)
        return fail(CeError::ReadFault);
    OpenFile &open = found->second;
    if (!open.reads)
        return fail(CeError::AccessDenied);
    // For 10 bytes with the position at 8, asking for 4 reads 2; the next call reads 0 and still
    // returns 1, which is how the end of the file shows.
    const qint64 available = std::max<qint64>(0, open.node->data.size() - open.position);
    read = quint32(std::min<qint64>(available, toRead));
    std::memcpy(buffer, open.node->data.constData() + open.position, read);
    open.position += read;
    return 1;
}

qint32 MemoryDevice::CeWriteFile(CeHandle file, const char *bytes, quint32 count, quint32 &written)
{
    written = 0;
    writeSizes.push_back(count);
    if (!step(u"CeWriteFile %1"_s.arg(count)))
        return 0;
    const auto found = files_.find(file);
    if (found == files_.end())
        return fail(CeError::InvalidHandle);
    OpenFile &open = found->second;
    if (!open.writes)
        return fail(CeError::AccessDenied);
    if (refuseWrites)
        return fail(CeError::WriteFault);
    quint32 accepted = count;
    bool full = false;
    if (capacity) {
        // With capacity 100 and 90 bytes used, a write of 20 stores 10 and sets written to 10, yet
        // returns 0 with DiskFull; the partial data stays in the file.
        const qint64 room = std::max<qint64>(0, *capacity - usedBytes());
        if (room < accepted) {
            accepted = quint32(room);
            full = true;
        }
    }
    // Unlike a full device, this limit alone gives a short write that reports success; a caller
    // notices only by comparing written with count.
    if (writeLimit)
        accepted = std::min(accepted, *writeLimit);
    QByteArray &data = open.node->data;
    if (data.size() < open.position + accepted)
        data.resize(open.position + accepted);
    std::memcpy(data.data() + open.position, bytes, accepted);
    // Flips the lowest bit of the first byte of each write, e.g. 0x41 to 0x40, while size and
    // result look right, so only the content shows it.
    if (corruptWrites && accepted > 0)
        data[open.position] = char(data[open.position] ^ 0x01);
    open.position += accepted;
    written = accepted;
    return full ? fail(CeError::DiskFull) : 1;
}

quint32 MemoryDevice::CeGetFileSize(CeHandle file, quint32 &sizeHigh)
{
    sizeHigh = 0;
    if (!step(u"CeGetFileSize"_s))
        return 0xFFFFFFFFu;
    const auto found = files_.find(file);
    if (found == files_.end()) {
        fail(CeError::InvalidHandle);
        return 0xFFFFFFFFu;
    }
    return quint32(found->second.node->data.size());
}

qint32 MemoryDevice::CeFlushFileBuffers(CeHandle file)
{
    if (!step(u"CeFlushFileBuffers"_s))
        return 0;
    return files_.count(file) ? 1 : fail(CeError::InvalidHandle);
}

qint32 MemoryDevice::CeCloseHandle(CeHandle handle)
{
    // The handle is released on this side whether or not the device still answers.
    const bool known = files_.erase(handle) > 0 || listings_.erase(handle) > 0;
    if (!step(u"CeCloseHandle"_s))
        return 0;
    return known ? 1 : fail(CeError::InvalidHandle);
}

qint32 MemoryDevice::CeDeleteFile(const QString &path)
{
    if (!step(u"CeDeleteFile "_s + path))
        return 0;
    quint32 error = 0;
    Node *node = find(path, error);
    if (!node)
        return fail(error);
    if (node->folder || node == &root_)
        return fail(CeError::AccessDenied);
    // Handles in files_ hold bare pointers to nodes; erasing an open one would leave them
    // dangling.
    if (isOpen(node) || isHeldOpen(node))
        return fail(CeError::SharingViolation);
    auto &siblings = node->parent->children;
    siblings.erase(
        std::find_if(siblings.begin(), siblings.end(), [node](const auto &item) { return item.get() == node; }));
    return 1;
}

qint32 MemoryDevice::CeMoveFile(const QString &from, const QString &to)
{
    if (!step(u"CeMoveFile "_s + from + u" "_s + to))
        return 0;
    quint32 error = 0;
    Node *node = find(from, error);
    if (!node)
        return fail(error);
    QString name;
    Node *target = parentOf(to, name, error);
    if (!target)
        return fail(error);
    if (target->child(name))
        return fail(CeError::AlreadyExists);
    if (node == &root_ || isOpen(node) || isHeldOpen(node))
        return fail(CeError::SharingViolation);
    // Moving "\a" to "\a\b\c" would hang the folder below itself and cut it off from the root, so
    // the target and each folder above it are compared with the node.
    for (const Node *up = target; up; up = up->parent) {
        if (up == node)
            return fail(CeError::InvalidParameter);
    }
    auto &siblings = node->parent->children;
    const auto at
        = std::find_if(siblings.begin(), siblings.end(), [node](const auto &item) { return item.get() == node; });
    // Taken out of its slot first, since erasing the slot would otherwise destroy the node. The
    // node keeps its address, so its children's parent pointers stay right; a rename within one
    // folder moves the entry to the end of the listing.
    std::unique_ptr<Node> moving = std::move(*at);
    siblings.erase(at);
    moving->name = name;
    moving->parent = target;
    target->children.push_back(std::move(moving));
    return 1;
}

qint32 MemoryDevice::CeCreateDirectory(const QString &path)
{
    if (!step(u"CeCreateDirectory "_s + path))
        return 0;
    QString name;
    quint32 error = 0;
    Node *folder = parentOf(path, name, error);
    if (!folder)
        return fail(error);
    if (folder->child(name))
        return fail(CeError::AlreadyExists);
    auto made = std::make_unique<Node>();
    made->name = name;
    made->folder = true;
    made->parent = folder;
    folder->children.push_back(std::move(made));
    return 1;
}

qint32 MemoryDevice::CeFlushFolder(const QString &path)
{
    if (!step(u"CeFlushFolder "_s + path))
        return 0;
    quint32 error = 0;
    const Node *node = find(path, error);
    return node && node->folder ? 1 : fail(error ? error : CeError::PathNotFound);
}

qint32 MemoryDevice::CeGetDiskFreeSpaceEx(const QString &path, quint64 &freeToCaller, quint64 &total,
                                          quint64 &totalFree)
{
    freeToCaller = total = totalFree = 0;
    // A device that does not tell its free space returns before step(), so the attempt is neither
    // logged nor counted and lastError_ keeps its old value.
    if (!tellsFreeSpace || !capacity)
        return 0;
    if (!step(u"CeGetDiskFreeSpaceEx "_s + path))
        return 0;
    total = quint64(*capacity);
    // Clamped because addFile() ignores the capacity: 120 bytes on a device of 100 give 0 free,
    // not a huge unsigned number.
    freeToCaller = totalFree = quint64(std::max<qint64>(0, *capacity - usedBytes()));
    return 1;
}

} // namespace device
