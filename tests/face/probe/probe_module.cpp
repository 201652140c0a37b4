// The probe's module (vxtest_probe_face.so): its entry point, by the name its row gives.
#include "probe.h"

VXHOST_FACE_ENTRY(vxtest_face_probe) { return vxhost::probe::module(); }
