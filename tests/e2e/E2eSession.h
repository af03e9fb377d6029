#pragma once

#include "base/MessageBoxes.h"
#include "base/Session.h"
#include "device/FolderDevice.h"
#include "frmMain.h"
#include "settings/RegFileStore.h"
#include "support/RecordingSeams.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

// What stays between two starts of the program on one PC: the store file, the
// temporary folder and a simulated device (a folder that holds the device's file
// system). A language has been chosen on it before, unless it is new: then its
// first start opens the language dialog.
struct E2ePc {
    enum class Store { LanguageChosen, Nothing };

    explicit E2ePc(Store stored = Store::LanguageChosen)
        : store(temp.path() + QStringLiteral("/config/registry.reg"))
    {
        if (stored == Store::LanguageChosen)
            basRegistry::SetValue(store, basRegistry::Root::LocalMachine, basRegistry::kProductKey,
                                  QByteArrayLiteral("Language"), 0);
        QDir root(deviceRoot());
        for (const char *folder : {"DUVIRA", "Windows/Fonts", "My Documents", "Program Files/Corvane Ride"})
            root.mkpath(QString::fromLatin1(folder));
        QFile serialFile(deviceRoot() + QStringLiteral("/DUVIRA/serial.inf"));
        if (serialFile.open(QIODevice::WriteOnly))
            serialFile.write(serial);
        QFile readme(deviceRoot() + QStringLiteral("/My Documents/notes.txt"));
        if (readme.open(QIODevice::WriteOnly))
            readme.write("tee times\r\n");
    }

    QString deviceRoot() const { return temp.path() + QStringLiteral("/device"); }
    QString dbFolder() const { return deviceRoot() + QStringLiteral("/DUVIRA/DB"); }
    QString tempFolder() const { return temp.path() + QStringLiteral("/Temp/"); }

    QTemporaryDir temp;
    QByteArray serial = QByteArrayLiteral("CRZ-004217");
    basRegistry::RegFileStore store;
    // Where the window keeps the device's pair before an update; empty: nowhere.
    QString backups;
};

// One start of the program: its own process state, device connection, recorded
// message boxes and main window.
struct E2eRun {
    // The device made for this start, as the program makes its own: its turns (a link's)
    // share the window's operations.
    using MakeDevice = std::function<std::unique_ptr<device::WindowsCE>(app::Operations &)>;

    // The PC's simulated device, or the folder that `locate` finds.
    E2eRun(E2ePc &pc, const QByteArray &endpointUrl, const QByteArray &requestSecret,
           device::FolderDevice::Locate locate = {})
        : E2eRun(pc, endpointUrl, requestSecret, [this, &pc, locate = std::move(locate)](app::Operations &) mutable {
            return std::make_unique<device::FolderDevice>(
                locate ? std::move(locate) : device::FolderDevice::Locate([root = pc.deviceRoot()] { return root; }),
                [this](int ms) { sleptMs += ms; });
        })
    {
    }

    E2eRun(E2ePc &pc, const QByteArray &endpointUrl, const QByteArray &requestSecret, const MakeDevice &makeDevice)
        : device(makeDevice(operations))
    {
        frmMainServices services{session,         pc.store,  *device, &messages, {endpointUrl, requestSecret},
                                 pc.tempFolder(), pc.backups};
        services.operations = &operations;
        window = std::make_unique<frmMain>(std::move(services));
    }

    base::Session session;
    app::Operations operations;
    qint64 sleptMs = 0;
    std::unique_ptr<device::WindowsCE> device;
    base::RecordingMessageBoxes messages;
    std::unique_ptr<frmMain> window;
};

// The main button's tag: what its next press does.
inline QString tagOf(const frmMain &w)
{
    return w.cmdUpdateDevice->property("tag").toString();
}

// Shows the window and presses Connect, after which the main button offers Update.
inline void connectDevice(E2eRun &run)
{
    run.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(run.window.get()));
    QTest::mouseClick(run.window->cmdUpdateDevice, Qt::LeftButton);
    QCOMPARE(tagOf(*run.window), QStringLiteral("Update"));
}

// Calls `act` once, at the first pass of an event loop where `when` holds.
class WhenReady : public QObject {
public:
    WhenReady(std::function<bool()> when, std::function<void()> act)
        : when_(std::move(when))
        , act_(std::move(act))
    {
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (fired_ || !when_())
                return;
            fired_ = true;
            timer_.stop();
            act_();
        });
        timer_.start();
    }
    bool fired() const { return fired_; }

private:
    QTimer timer_;
    std::function<bool()> when_;
    std::function<void()> act_;
    bool fired_ = false;
};
