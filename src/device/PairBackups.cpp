#include "PairBackups.h"

#include "base/Failure.h"
#include "base/LocalFile.h"
#include "base/MD5Driver.h"
#include "device/InfoFile.h"
#include "device/InstalledPair.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

namespace device {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kDatabaseFile = u"golf.db"_s;
const QString kInfoFile = u"golf.inf"_s;
const QString kSerialFile = u"serial.inf"_s;
const QString kPartialPrefix = u".partial-"_s;
const QString kRecordPrefix = u"courses-"_s;
const QString kRecordSuffix = u".txt"_s;
// The readable start of a short form, before its "~" and digest.
constexpr qsizetype kShortFormStart = 64;
// A serial number, golf.inf or a record is a few bytes; a larger file at such a
// name is none of them.
constexpr qint64 kSmallFileLimit = 64 * 1024;

// A local failure while a copy is written: it stops the update. A failure of the
// device is a base::Failure of its own and only leaves the pair without a copy.
struct CopyNotWritten {
    base::Failure failure;
};

bool isPlainNameByte(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
        || c == '.';
}

base::Failure pathFailure(int code)
{
    return base::Failure(code, base::Failure::classicDescription(code));
}

void writeDurably(const QString &path, const QByteArray &content)
{
    QFile file(path);
    base::LocalFile::openRegular(file, QIODevice::WriteOnly | QIODevice::NewOnly);
    if (file.write(content) != content.size() || !file.flush())
        throw base::Failure::fromFile(file);
    file.close();
    base::LocalFile::syncPath(path);
}

void makeFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        throw pathFailure(base::FailureCode::PathNotFound);
}

// Replaces what is at to, in one step.
void renameInto(const QString &from, const QString &to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw base::Failure::fromErrno(errno, to);
}

std::optional<QByteArray> readSmallLocal(const QString &path)
{
    QFile file(path);
    try {
        // A FIFO named like one of the files must not hold the program.
        base::LocalFile::openRegular(file, QIODevice::ReadOnly);
    } catch (const base::Failure &) {
        return std::nullopt;
    }
    if (file.size() > kSmallFileLimit)
        return std::nullopt;
    return file.read(kSmallFileLimit);
}

// The serial number of a plain folder name; nullopt for a short form.
std::optional<QByteArray> serialOfPlainName(const QString &name)
{
    if (name == u"%"_s || name == u"%."_s || name == u"%.."_s)
        return name.mid(1).toLatin1();
    QByteArray serial;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c == u'%') {
            bool ok = false;
            const int byte = name.mid(i + 1, 2).toInt(&ok, 16);
            if (!ok || name.mid(i + 1, 2).size() != 2)
                return std::nullopt;
            serial += char(byte);
            i += 2;
        } else if (c.unicode() < 128 && isPlainNameByte(char(c.unicode()))) {
            serial += char(c.unicode());
        } else {
            return std::nullopt;
        }
    }
    return serial;
}

// The progress of golf.db on its way from the device, told while it lasts; the
// device does not say how large it is.
class BackupProgress {
public:
    explicit BackupProgress(base::Progress &progress)
        : progress_(progress)
    {
        progress_.start(base::ProgressStep::Backup, -1);
    }
    ~BackupProgress() { progress_.finish(); }
    BackupProgress(const BackupProgress &) = delete;
    BackupProgress &operator=(const BackupProgress &) = delete;

    void add(qsizetype bytes)
    {
        done_ += bytes;
        progress_.advance(done_);
    }

private:
    base::Progress &progress_;
    qint64 done_ = 0;
};

// Removes a copy that was not finished, on every way out.
class PartialCopy {
public:
    explicit PartialCopy(QString folder)
        : folder_(std::move(folder))
    {
        QDir(folder_).removeRecursively();
        makeFolder(folder_);
    }
    ~PartialCopy()
    {
        if (!done_)
            QDir(folder_).removeRecursively();
    }
    PartialCopy(const PartialCopy &) = delete;
    PartialCopy &operator=(const PartialCopy &) = delete;

    const QString &folder() const { return folder_; }
    void done() { done_ = true; }

private:
    QString folder_;
    bool done_ = false;
};

} // namespace

PairBackups::PairBackups(QString rootFolder)
    : root_(std::move(rootFolder))
{
}

QString PairBackups::defaultRoot()
{
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = QDir::homePath() + u"/.local/share"_s;
    return data + u"/corvane-ride/backups"_s;
}

QString PairBackups::folderNameOf(const QByteArray &serial)
{
    QString name;
    for (char c : serial) {
        if (isPlainNameByte(c))
            name += QChar::fromLatin1(c);
        else
            name += u'%' + QString::number(uchar(c), 16).rightJustified(2, u'0').toUpper();
    }
    // "." and ".." are folders of their own; an empty serial number still needs a name.
    if (name.isEmpty() || name == u"."_s || name == u".."_s)
        name = u"%"_s + name;
    if (name.size() <= kLongestPlainName)
        return name;
    // The start stays readable, cut before an escape rather than inside one.
    qsizetype start = kShortFormStart;
    const qsizetype escape = name.lastIndexOf(u'%', start - 1);
    if (escape >= 0 && escape + 3 > start)
        start = escape;
    const QByteArray digest = QCryptographicHash::hash(serial, QCryptographicHash::Sha256).toHex().left(32);
    return name.left(start) + u'~' + QString::fromLatin1(digest);
}

QString PairBackups::deviceFolder(const QByteArray &serial) const
{
    return root_ + u'/' + folderNameOf(serial);
}

QString PairBackups::makeDeviceFolder(const QByteArray &serial) const
{
    const QString folder = deviceFolder(serial);
    makeFolder(folder);
    const QString serialPath = folder + u'/' + kSerialFile;
    if (!QFileInfo::exists(serialPath)) {
        const QString partial = folder + u"/."_s + kSerialFile;
        base::LocalFile::removeQuietly(partial);
        writeDurably(partial, serial);
        renameInto(partial, serialPath);
    }
    return folder;
}

QStringList PairBackups::copies(const QByteArray &serial) const
{
    QStringList names = QDir(deviceFolder(serial)).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    names.removeIf([](const QString &name) { return name.startsWith(u'.'); });
    QStringList folders;
    for (const QString &name : names) {
        const QString folder = deviceFolder(serial) + u'/' + name;
        if (QFile::exists(folder + u'/' + kDatabaseFile) && QFile::exists(folder + u'/' + kInfoFile))
            folders.append(folder);
    }
    return folders;
}

QString PairBackups::newest(const QByteArray &serial) const
{
    const QStringList all = copies(serial);
    return all.isEmpty() ? QString() : all.last();
}

QString PairBackups::copyWithId(const QByteArray &serial, const QString &id) const
{
    // Only a name that the listing has: an id never reaches outside the device's folder.
    for (const QString &folder : copies(serial)) {
        if (idOf(folder) == id)
            return folder;
    }
    return {};
}

QString PairBackups::idOf(const QString &copyFolder)
{
    return QFileInfo(copyFolder).fileName();
}

QString PairBackups::keep(DeviceFiles &files, const QString &dbFolder, const QByteArray &serial, const QString &spare)
{
    const QString databasePath = dbFolder + QString::fromUtf16(PairFile::kDatabase);
    std::optional<QByteArray> info;
    bool cut = false;
    try {
        info = files.readSmallFile(dbFolder + QString::fromUtf16(PairFile::kInfo), &cut);
    } catch (const base::Failure &) {
        return {};
    }
    const QByteArray expected = info && !cut ? InfoFile::parse(*info).digest : QByteArray();
    // Without a digest golf.inf vouches for nothing (nor does one longer than a
    // golf.inf can be): there is no whole pair.
    if (expected.isEmpty())
        return {};

    const QString last = newest(serial);
    if (!last.isEmpty() && readSmallLocal(last + u'/' + kInfoFile) == *info) {
        switch (compareWithCopy(files, databasePath, serial, expected, last + u'/' + kDatabaseFile)) {
        case Comparison::Same:
            return last;
        case Comparison::NotWhole:
            return {};
        case Comparison::Differs:
            break;
        }
    }
    return writeCopy(files, databasePath, *info, serial, expected, spare);
}

PairBackups::Comparison PairBackups::compareWithCopy(DeviceFiles &files, const QString &databasePath,
                                                     const QByteArray &serial, const QByteArray &expected,
                                                     const QString &copy) const
{
    QFile kept(copy);
    try {
        base::LocalFile::openRegular(kept, QIODevice::ReadOnly);
    } catch (const base::Failure &) {
        return Comparison::Differs;
    }
    MD5Driver::Digest digest;
    bool same = true;
    QByteArray local;
    BackupProgress progress(files.progress());
    try {
        files.readBlocks(databasePath, [&](QByteArrayView block) {
            progress.add(block.size());
            digest.MD5Update(block);
            if (!same)
                return;
            local.resize(block.size());
            same = kept.read(local.data(), block.size()) == block.size() && QByteArrayView(local) == block;
        });
    } catch (const base::Failure &) {
        // The device failed, or has no golf.db: nothing to keep.
        return Comparison::NotWhole;
    }
    digest.MD5Update(serial);
    if (digest.MD5Final() != expected)
        return Comparison::NotWhole;
    char more = 0;
    return same && kept.read(&more, 1) == 0 ? Comparison::Same : Comparison::Differs;
}

QString PairBackups::writeCopy(DeviceFiles &files, const QString &databasePath, const QByteArray &info,
                               const QByteArray &serial, const QByteArray &expected, const QString &spare)
{
    const QString folder = makeDeviceFolder(serial);
    const QString last = newest(serial);
    QString name = timeStamp(QDateTime::currentDateTimeUtc());
    if (!last.isEmpty() && name <= idOf(last))
        name = idOf(last) + u"+"_s;
    PartialCopy partial(folder + u'/' + kPartialPrefix + name);

    const QString databaseCopy = partial.folder() + u'/' + kDatabaseFile;
    QFile database(databaseCopy);
    base::LocalFile::openRegular(database, QIODevice::WriteOnly | QIODevice::NewOnly);
    MD5Driver::Digest digest;
    BackupProgress progress(files.progress());
    try {
        files.readBlocks(databasePath, [&](QByteArrayView block) {
            if (database.write(block.constData(), block.size()) != block.size())
                throw CopyNotWritten{base::Failure::fromFile(database)};
            digest.MD5Update(block);
            progress.add(block.size());
        });
    } catch (const CopyNotWritten &notWritten) {
        throw notWritten.failure;
    } catch (const base::Failure &) {
        // The device failed, or has no golf.db: nothing to keep.
        return {};
    }
    digest.MD5Update(serial);
    if (digest.MD5Final() != expected)
        return {};
    if (!database.flush())
        throw base::Failure::fromFile(database);
    database.close();
    base::LocalFile::syncPath(databaseCopy);
    writeDurably(partial.folder() + u'/' + kInfoFile, info);
    base::LocalFile::syncPath(partial.folder());
    const QString target = folder + u'/' + name;
    renameInto(partial.folder(), target);
    partial.done();
    base::LocalFile::syncPath(folder);
    dropOldCopies(serial, spare);
    return target;
}

void PairBackups::dropOldCopies(const QByteArray &serial, const QString &spare)
{
    const QStringList all = copies(serial);
    const QString spared = spare.isEmpty() ? QString() : QFileInfo(spare).absoluteFilePath();
    for (qsizetype i = 0; i + kKept < all.size(); ++i) {
        if (QFileInfo(all[i]).absoluteFilePath() != spared)
            QDir(all[i]).removeRecursively();
    }
}

QString PairBackups::recordPath(const QByteArray &serial, const QByteArray &digest) const
{
    return deviceFolder(serial) + u'/' + kRecordPrefix + QString::fromLatin1(digest) + kRecordSuffix;
}

void PairBackups::record(const QByteArray &serial, const UpdateRecord &record)
{
    if (!isInfoDigest(record.digest))
        throw pathFailure(base::FailureCode::BadFileName);
    const QString folder = makeDeviceFolder(serial);
    const QString target = recordPath(serial, record.digest);
    const QString partial = folder + u"/."_s + QFileInfo(target).fileName();
    base::LocalFile::removeQuietly(partial);
    try {
        writeDurably(partial, record.content());
        renameInto(partial, target);
    } catch (const base::Failure &) {
        base::LocalFile::removeQuietly(partial);
        throw;
    }
    base::LocalFile::syncPath(folder);
    dropOldRecords(serial);
}

std::optional<UpdateRecord> PairBackups::recordOf(const QByteArray &serial, const QByteArray &digest) const
{
    if (!isInfoDigest(digest))
        return std::nullopt;
    const std::optional<QByteArray> content = readSmallLocal(recordPath(serial, digest));
    if (!content)
        return std::nullopt;
    std::optional<UpdateRecord> found = UpdateRecord::parse(*content);
    // A record is what its name says only when it says so inside too.
    if (found && found->digest != digest)
        return std::nullopt;
    return found;
}

void PairBackups::dropOldRecords(const QByteArray &serial)
{
    const QDir folder(deviceFolder(serial));
    QList<QByteArray> keptDigests;
    for (const QString &copy : copies(serial)) {
        const std::optional<QByteArray> info = readSmallLocal(copy + u'/' + kInfoFile);
        if (info && !InfoFile::parse(*info).digest.isEmpty())
            keptDigests.append(InfoFile::parse(*info).digest);
    }
    struct Found {
        QString path;
        QDateTime written;
        QByteArray digest;
    };
    QList<Found> records;
    for (const QString &name :
         folder.entryList({kRecordPrefix + u'*' + kRecordSuffix}, QDir::Files | QDir::NoDotAndDotDot)) {
        const QString path = folder.filePath(name);
        const std::optional<QByteArray> content = readSmallLocal(path);
        const std::optional<UpdateRecord> record = content ? UpdateRecord::parse(*content) : std::nullopt;
        records.append({path, record ? record->written : QDateTime(), record ? record->digest : QByteArray()});
    }
    // Newest first; one that could not be read last.
    std::sort(records.begin(), records.end(), [](const Found &a, const Found &b) {
        if (a.written.isValid() != b.written.isValid())
            return a.written.isValid();
        return a.written.isValid() && a.written > b.written;
    });
    for (qsizetype i = 0; i < records.size(); ++i) {
        const bool latest = i < kRecordsKept && records[i].written.isValid();
        if (!latest && !keptDigests.contains(records[i].digest))
            base::LocalFile::removeQuietly(records[i].path);
    }
}

QList<QByteArray> PairBackups::keptSerials() const
{
    QList<QByteArray> serials;
    const QDir root(root_);
    for (const QString &name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (name.startsWith(u'.'))
            continue;
        std::optional<QByteArray> serial = readSmallLocal(root.filePath(name) + u'/' + kSerialFile);
        if (!serial)
            serial = serialOfPlainName(name);
        // Only a folder that is the folder of its serial number: nothing else is ours.
        if (serial && folderNameOf(*serial) == name && !serials.contains(*serial))
            serials.append(*serial);
    }
    return serials;
}

} // namespace device
