#pragma once

#include "base/MessageBoxes.h"
#include "base/Session.h"
#include "frmMain.h"
#include "support/MemoryDevice.h"
#include "support/MemoryStore.h"
#include "support/RecordingSeams.h"

#include <QTemporaryDir>

#include <functional>
#include <memory>

// A main window on a memory store, a memory device and recorded message boxes.
struct AppFixture {
    // backupFolder: where the window keeps the device's pair before an update; empty:
    // no copies.
    explicit AppFixture(QByteArray endpointUrl = QByteArrayLiteral(CORVANE_ENDPOINT_URL), QString backupFolder = {})
    {
        window = std::make_unique<frmMain>(
            frmMainServices{session,
                            store,
                            device,
                            &messages,
                            {std::move(endpointUrl), QByteArrayLiteral(CORVANE_REQUEST_SECRET)},
                            temp.path() + QStringLiteral("/Temp/"),
                            std::move(backupFolder),
                            [this] {
                                if (onTurn)
                                    onTurn();
                            }});
        // A PC on which a language was chosen before: the dialog of a first start
        // stays closed. firstStart() makes it a PC with nothing stored.
        storeLanguage(0);
    }

    // Nothing stored: the start is a first start and opens the language dialog.
    void firstStart()
    {
        const QByteArray &product = basRegistry::kProductKey;
        const qsizetype last = product.lastIndexOf('\\');
        basRegistry::DeleteKey(store, basRegistry::Root::LocalMachine, product.left(last), product.mid(last + 1));
    }

    void storeLanguage(qint32 code)
    {
        basRegistry::SetValue(store, basRegistry::Root::LocalMachine, basRegistry::kProductKey, "Language", code);
    }

    // Runs at every turn of the window's operations.
    std::function<void()> onTurn;
    QTemporaryDir temp;
    base::Session session;
    basRegistry::MemoryStore store;
    device::MemoryDevice device;
    base::RecordingMessageBoxes messages;
    // Declared last and so destroyed first, while the services handed to it still exist.
    std::unique_ptr<frmMain> window;
};
