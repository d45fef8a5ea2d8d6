// Operations inside the detector, exposed for its tests and benchmarks only: one header per part.
#pragma once

#include "detect/constants.h"
#include "detect/entropy.h"
#include "detect/searches.h"
#include "detect/texts.h"
#include "detect/zlib_probe.h"
