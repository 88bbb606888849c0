#pragma once

// The serial layer of the system being built for. Both take the [Ports]
// entries (PortSettings) and offer mapping() and openDevice().
#ifdef _WIN32
#include "platform/WinSerialLayer.h"
#else
#include "platform/PosixSerialLayer.h"
#endif

namespace platform {

#ifdef _WIN32
using SystemSerialLayer = WinSerialLayer;
#else
using SystemSerialLayer = PosixSerialLayer;
#endif

}  // namespace platform
