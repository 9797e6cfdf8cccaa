/*
 * Defines the version constants; the header's extern declarations give them external linkage.
 */
#include "TirneloCore.h"

namespace tirnelo {

const double TirneloCoreVersionNumber = 1.0;
const char TirneloCoreVersionString[] = "@(#)PROGRAM:TirneloCore  PROJECT:Tirnelo-1\n";

} // namespace tirnelo
