#include "TempFolder.h"

#include "base/Failure.h"
#include "base/LocalFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>

namespace workspace {

using namespace Qt::Literals::StringLiterals;

QString rawResponsePath(const base::Session &session)
{
    return session.strTempFolder + QString::fromUtf16(kRawResponseName);
}

QString cleanedResponsePath(const base::Session &session)
{
    return session.strTempFolder + QString::fromUtf16(kCleanedResponseName);
}

QString stagingFilePath(const base::Session &session)
{
    return session.strTempFolder + QString::fromUtf16(kStagingFileName);
}

QString defaultTempFolder()
{
#ifdef Q_OS_WIN
    // The folder Temp in the root of the drive that holds the program.
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath()).left(3) + u"Temp\\"_s;
#else
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    // A relative path counts as unset, as the XDG rules ask, so the folder does not follow the
    // working directory.
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + u"/.cache"_s;
    return cache + u"/corvane-ride/Temp/"_s;
#endif
}

static void createPrivateFolder(const QString &folder)
{
    // The file names inside are fixed and known, so the folder is the user's own.
    if (QDir().mkpath(folder))
        ::chmod(QFile::encodeName(folder).constData(), S_IRWXU);
}

static void removeLeftover(const QString &path)
{
    // A missing file is the normal case; any other failure stops the start.
    try {
        base::LocalFile::makeNormal(path);
    } catch (const base::Failure &failure) {
        if (failure.number() != base::FailureCode::FileNotFound)
            throw;
    }
    // Tried even when makeNormal has just found no file; the same failure is then passed over a
    // second time.
    try {
        base::LocalFile::remove(path);
    } catch (const base::Failure &failure) {
        if (failure.number() != base::FailureCode::FileNotFound)
            throw;
    }
}

TempFolderStart InitTempFolder(base::Session &session, const QString &tempFolder)
{
    session.strCountyFile = QString::fromUtf16(kCountyFileName);
    session.strTempFolder = tempFolder;
    createPrivateFolder(tempFolder);

    TempFolderStart start{std::nullopt, rawResponsePath(session), cleanedResponsePath(session)};
    try {
        removeLeftover(start.rawPath);
        removeLeftover(start.cleanedPath);
    } catch (const base::Failure &failure) {
        start.failure = failure;
    }
    return start;
}

} // namespace workspace
