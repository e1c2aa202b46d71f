// The drive a run scans, as the run holds it: the drive's parameters, read
// once before the first directory sector, and the FAT object made with them
// (whose kind gives the chain marks). The scan owns it for the whole run; the
// rooms below the scan get what they need of it as parameters (the
// parameters, the FAT, the drive index).
#pragma once

#include <memory>

#include "base/drive_params.h"
#include "base/fat_codec.h"
#include "fat/fat_window.h"

namespace tarvix {

class ScanDrive {
  public:
    // A drive not read yet: nothing of it may be asked until take.
    ScanDrive() = default;
    // A drive with the parameters dp, its FAT of their kind.
    explicit ScanDrive(const DriveParams& dp) { take(dp); }
    // The same with a FAT of the kind given, whatever the parameters say.
    ScanDrive(const DriveParams& dp, FatKind kind) { take(dp, kind); }
    // The FAT refers to the parameters held here: the object never moves.
    ScanDrive(const ScanDrive&) = delete;
    ScanDrive& operator=(const ScanDrive&) = delete;

    // Takes the drive's parameters and makes its FAT. The count of data
    // clusters decides the kind, as DOS decides it, and a FAT32 boot sector
    // says FAT32 whatever the count. A FAT made before is dropped unwritten.
    void take(const DriveParams& dp) { take(dp, fat_kind_of(dp)); }
    void take(const DriveParams& dp, FatKind kind) {
        // The old FAT refers to the old parameters: it goes first.
        fat_.reset();
        params_ = dp;
        fat_ = std::make_unique<Fat>(kind, params_);
    }

    // Whether the parameters have been taken.
    bool ready() const { return fat_ != nullptr; }

    const DriveParams& params() const { return params_; }
    // The drive's FAT: its kind, its windows and the chain writer's entries.
    Fat& fat() const { return *fat_; }

  private:
    DriveParams params_;
    std::unique_ptr<Fat> fat_;
};

}  // namespace tarvix
