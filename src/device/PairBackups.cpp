#include "PairBackups.h"

#include "base/Failure.h"
#include "base/LocalFile.h"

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

QByteArray readLocal(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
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

QString PairBackups::keep(const InstalledPair &pair, const QByteArray &serial)
{
    if (pair.state(serial) != InstalledPair::State::Whole)
        return {};
    const QString last = newest(serial);
    if (!last.isEmpty() && readLocal(last + u'/' + kInfoFile) == *pair.info
        && readLocal(last + u'/' + kDatabaseFile) == *pair.database)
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
        writeDurably(partial + u'/' + kDatabaseFile, *pair.database);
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
