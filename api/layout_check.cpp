// Evaluates the boundary-record layout assertions of include/discfs/layout.h
// in every build of the library.
#include <discfs/layout.h>
