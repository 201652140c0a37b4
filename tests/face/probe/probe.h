// The probe face's module (probe.cpp).
#pragma once

#include "face.h"

namespace vxhost::probe {

const FaceModule& module();

}  // namespace vxhost::probe
