#pragma once

// Everything of the virtual camera's shared library, and its version.

#include "ActivationStatus.h"
#include "CameraFormat.h"
#include "FormatCatalog.h"
#include "FourCharCode.h"
#include "FrameTransform.h"
#include "Geometry.h"
#include "Rotation.h"
#include "SignalState.h"
#include "SinkStream.h"
#include "StandbyPolicy.h"
#include "StreamStateMachine.h"
#include "TirneloCoreExport.h"
#include "TirneloDevice.h"
#include "TirneloIdentity.h"

namespace tirnelo {

// 1.0
TIRNELO_CORE_EXPORT extern const double TirneloCoreVersionNumber;
// The conventional build-version text, ending in a line feed.
TIRNELO_CORE_EXPORT extern const char TirneloCoreVersionString[];

} // namespace tirnelo
