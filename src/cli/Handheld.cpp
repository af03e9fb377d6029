#include "Handheld.h"

namespace cli {

Handheld::Handheld(QString root, std::unique_ptr<device::WindowsCE> ce, const base::Session &base, base::Turn turn,
                   QTextStream *live)
    : root_(std::move(root))
    , ce_(std::move(ce))
    , status_(live)
    , progress_(live)
{
    session_.intLanguage = base.intLanguage;
    session_.strTempFolder = base.strTempFolder;
    session_.strCountyFile = base.strCountyFile;
    if (ce_)
        link_ = std::make_unique<device::DeviceLink>(*ce_, session_, std::move(turn), messages_, status_, progress_);
}

bool Handheld::connect()
{
    if (!link_)
        return false;
    link_->ConnectDevice();
    answers_ = link_->IsDeviceConnected();
    if (!answers_)
        return false;
    // The window pauses a second on the serial number so that a person can read it;
    // a command line has nobody to wait for, so its clock runs a second per look.
    link_->setClock([ms = qint64(0)]() mutable { return ms += 1000; }, {});
    link_->ReadDeviceSerial();
    ready_ = session_.blnSerialFound && session_.strDeviceAppFolder.size() > 5 && !session_.strSerialNumber.isEmpty();
    return ready_;
}

} // namespace cli
