#pragma once

// What a test expects to find after the program has run, worked out without the
// program's own code: file contents, the device's golf.inf and stored transfer lists.
#include "settings/basRegistry.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray md5Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// golf.inf as the device must hold it after an Update on `date`.
inline QByteArray infoFile(const QDate &date, const QByteArray &database, const QByteArray &serial)
{
    return QByteArrayLiteral("version     1.") + QByteArray::number(date.year() % 100).rightJustified(2, '0') + '.'
        + QByteArray::number(date.month()) + '.' + QByteArray::number(date.day())
        + QByteArrayLiteral("\r\nmd5sum      ") + md5Hex(database + serial) + QByteArrayLiteral("\r\n");
}

inline void storeTransferList(basRegistry::Store &store, const QList<QByteArray> &rows)
{
    for (qsizetype i = 0; i < rows.size(); ++i)
        basRegistry::SetValue(store, basRegistry::Root::LocalMachine,
                              basRegistry::productSubkey(basRegistry::kCoursesSubkey),
                              QByteArrayLiteral("Course") + QByteArray::number(i + 1), rows[i]);
}
