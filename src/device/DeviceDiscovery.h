#pragma once

#include <QStringList>

namespace device {

// The folders of every handheld this machine offers, as the program finds its one:
// CORVANE_DEVICE_ROOT alone when it is set, else each mounted removable volume
// that holds a DUVIRA folder at its top or one folder below, in mount order.
QStringList deviceRootsThisMachine();

} // namespace device
