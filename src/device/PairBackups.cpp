#include "PairBackups.h"

#include "base/Failure.h"
#include "base/LocalFile.h"
#include "base/MD5Driver.h"
#include "device/DeviceFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>

namespace device {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kDatabaseFile = u"golf.db"_s;
const QString kInfoFile = u"golf.inf"_s;
const QString kPartialPrefix = u".partial-"_s;

bool isPlainNameByte(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
        || c == '.';
}

void writeDurably(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw base::Failure::fromFile(file);
    if (file.write(content) != content.size() || !file.flush())
        throw base::Failure::fromFile(file);
    file.close();
    base::LocalFile::syncPath(path);
}

void makeFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        throw base::Failure(base::FailureCode::PathNotFound,
                            base::Failure::classicDescription(base::FailureCode::PathNotFound));
}

// The number a copy carries whose golf.db did not give the digest it was judged by.
constexpr int kCopyDiffers = 23;

// A golf.inf of a copy, no longer than one can be.
QByteArray readLocalInfo(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(DeviceFiles::kTextFileLimit + 1);
}

// The copy's golf.db with the serial number, or empty when it cannot be read.
QByteArray localDigest(const QString &path, const QByteArray &serial)
{
    try {
        return MD5Driver::MD5FileAndText(path, serial);
    } catch (const base::Failure &) {
        return {};
    }
}

void copyDurably(const QString &path, const PairBackups::ReadDatabase &readDatabase, const QByteArray &serial,
                 const QByteArray &expectedDigest)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw base::Failure::fromFile(file);
    MD5Driver::Digest digest;
    readDatabase([&](QByteArrayView block) {
        if (file.write(block.data(), block.size()) != block.size())
            throw base::Failure::fromFile(file);
        digest.MD5Update(block);
    });
    if (!file.flush())
        throw base::Failure::fromFile(file);
    file.close();
    digest.MD5Update(serial);
    if (digest.MD5Final() != expectedDigest)
        throw DeviceFiles::failureOf(kCopyDiffers);
    base::LocalFile::syncPath(path);
}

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
    return name;
}

QString PairBackups::deviceFolder(const QByteArray &serial) const
{
    return root_ + u'/' + folderNameOf(serial);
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

QString PairBackups::keep(const InstalledPair &pair, const QByteArray &serial, const ReadDatabase &readDatabase)
{
    if (pair.state() != InstalledPair::State::Whole)
        return {};
    const QString last = newest(serial);
    if (!last.isEmpty() && readLocalInfo(last + u'/' + kInfoFile) == *pair.info
        && localDigest(last + u'/' + kDatabaseFile, serial) == *pair.databaseDigest)
        return last;

    const QString folder = deviceFolder(serial);
    makeFolder(folder);
    QString name = QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd'T'HHmmsszzz'Z'"_s);
    if (!last.isEmpty() && name <= QFileInfo(last).fileName())
        name = QFileInfo(last).fileName() + u"+"_s;
    const QString partial = folder + u'/' + kPartialPrefix + name;
    QDir(partial).removeRecursively();
    makeFolder(partial);
    try {
        copyDurably(partial + u'/' + kDatabaseFile, readDatabase, serial, *pair.databaseDigest);
        writeDurably(partial + u'/' + kInfoFile, *pair.info);
        base::LocalFile::syncPath(partial);
        const QString target = folder + u'/' + name;
        if (!QDir().rename(partial, target))
            throw base::Failure(base::FailureCode::PathFileAccess,
                                base::Failure::classicDescription(base::FailureCode::PathFileAccess));
        base::LocalFile::syncPath(folder);
        dropOldCopies(serial);
        return target;
    } catch (const base::Failure &) {
        QDir(partial).removeRecursively();
        throw;
    }
}

void PairBackups::dropOldCopies(const QByteArray &serial)
{
    const QStringList all = copies(serial);
    for (qsizetype i = 0; i + kKept < all.size(); ++i)
        QDir(all[i]).removeRecursively();
}

} // namespace device
