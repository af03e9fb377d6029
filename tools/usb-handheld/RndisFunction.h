#pragma once

#include "RndisMessages.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

// The handheld's RNDIS function over FunctionFS: a control interface of class EF/01/01
// with an interrupt endpoint for notifications, and a data interface of class 0A/00/00
// with a bulk endpoint each way, the interfaces of a Windows Mobile handheld in its
// RNDIS mode (no CDC descriptors: rndis_host takes the two interfaces as they come).
// The data interface's frames go to and come from a TAP device.
namespace usbhandheld {

class RndisFunction {
public:
    RndisFunction(std::string folder, rndis::MacAddress desktopMac, int tap);
    ~RndisFunction();
    RndisFunction(const RndisFunction &) = delete;
    RndisFunction &operator=(const RndisFunction &) = delete;

    // Writes the descriptors and strings to ep0 and opens the endpoints; false with
    // `error` set otherwise. Must come before the gadget is bound to its controller.
    bool open(std::string *error);
    // Serves ep0, the notifications and the frames on threads of their own.
    void start();
    // Ends the threads (they are interrupted in their blocking calls) and closes the
    // endpoints.
    void stop();

private:
    void serveControl();
    void handleSetup(const unsigned char *setup);
    void sendNotifications();
    void framesToDesktop();
    void framesFromDesktop();

    std::string folder_;
    int tap_;
    int ep0_ = -1;
    int notify_ = -1;
    int bulkIn_ = -1;
    int bulkOut_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    rndis::ControlState control_;
    std::deque<rndis::Bytes> answers_;
    int pendingNotifications_ = 0;
    std::thread threads_[4];
    std::atomic<bool> finished_[4] = {false, false, false, false};
};

} // namespace usbhandheld
