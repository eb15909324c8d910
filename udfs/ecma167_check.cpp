// Compiles the on-disc declarations on their own, so their static_asserts
// hold in every build.
#include "ecma167.h"
#include "volume_lock.h"
#include "helper_alloc.h"
