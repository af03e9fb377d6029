#pragma once

#include "settings/RegFile.h"
#include "settings/RegFileStore.h"
#include "support/MemoryStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <sys/stat.h>

// One store of either kind in a fresh temporary folder, with the few outside
// actions the behaviour tests need (a value of another type put in place, the store
// made read-only).
class StoreFixture {
public:
    enum Kind { Memory, File };

    explicit StoreFixture(Kind kind)
        : kind_(kind)
    {
        if (kind == Memory) {
            memory_ = new basRegistry::MemoryStore;
            store_.reset(memory_);
        } else {
            file_ = new basRegistry::RegFileStore(filePath());
            store_.reset(file_);
        }
    }
    ~StoreFixture()
    {
        // Permissions restored so the temporary folder can be removed.
        ::chmod(QFile::encodeName(dir_.path()).constData(), 0700);
        ::chmod(QFile::encodeName(dir_.path() + QStringLiteral("/config")).constData(), 0700);
    }

    basRegistry::Store &store() { return *store_; }
    QString folder() const { return dir_.path() + QStringLiteral("/config"); }
    QString filePath() const { return folder() + QStringLiteral("/registry.reg"); }

    // Puts a value of any type and data in place, as an outside edit would.
    void putRaw(basRegistry::Root root, const QByteArray &keyPath, const basRegistry::RegValue &value)
    {
        if (kind_ == Memory) {
            if (value.type == basRegistry::RegType::String)
                memory_->setRawString(root, keyPath, value.name, value.data);
            else
                memory_->setOtherType(root, keyPath, value.name);
            return;
        }
        QDir().mkpath(folder());
        basRegistry::RegFile file;
        QFile in(filePath());
        if (in.open(QIODevice::ReadOnly))
            file = basRegistry::RegFile::parse(in.readAll()).value();
        file.createKey(root, keyPath).values.append(value);
        QFile out(filePath());
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(file.serialize()) < 0)
            qFatal("cannot write the store file");
    }

    void makeReadOnly()
    {
        if (kind_ == Memory)
            memory_->readOnly = true;
        else
            ::chmod(QFile::encodeName(filePath()).constData(), 0444);
    }

private:
    Kind kind_;
    QTemporaryDir dir_;
    std::unique_ptr<basRegistry::Store> store_;
    basRegistry::MemoryStore *memory_ = nullptr;
    basRegistry::RegFileStore *file_ = nullptr;
};
