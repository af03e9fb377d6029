#pragma once

#include "base/MessageBoxes.h"
#include "base/Session.h"
#include "frmMain.h"
#include "settings/MemoryStore.h"
#include "support/MemoryDevice.h"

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
    std::unique_ptr<frmMain> window;
};
