// DriveParams lives in base/drive_params.h; this header only keeps host/volume.h
// building until it includes that one directly.
#pragma once

#include "base/drive_params.h"
