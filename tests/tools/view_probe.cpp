// Shows one cluster of an image through the cluster viewers on a real
// terminal, with the console in UTF-8 mode, set up as the recovery driver sets
// up a run. The viewers are otherwise reached only through the cluster
// collection; the terminal tests run this program in a pane and read back what
// the terminal displays.
//
//   tarvix-view-probe IMAGE v|s CLUSTER_HEX
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/exit.h"
#include "disk/volume.h"
#include "dos/disk.h"
#include "drives/drives.h"
#include "fat/scan_drive.h"
#include "frame/driver.h"
#include "frame/start.h"
#include "host/console.h"
#include "host/terminal.h"
#include "view/viewer.h"

int main(int argc, char** argv) {
    using namespace tarvix;
    if (argc != 4 || (std::string(argv[2]) != "v" && std::string(argv[2]) != "s")) {
        std::fprintf(stderr, "usage: tarvix-view-probe IMAGE v|s CLUSTER_HEX\n");
        return 4;
    }
    std::string error, warning;
    if (!host::mount_path('A', argv[1], &error, &warning)) {
        std::fprintf(stderr, "tarvix-view-probe: %s\n", error.c_str());
        return 4;
    }
    host::reset_drive_table();
    host::console_set_mode(host::ConsoleMode::Utf8);
    host::terminal_start();

    const std::optional<DriveParams> params = read_drive_params(1);
    if (!params) {
        std::fprintf(stderr, "tarvix-view-probe: drive A: has no parameters\n");
        return 4;
    }
    const ScanDrive drive(*params);
    ViewModes modes;
    (std::string(argv[2]) == "s" ? modes.dump : modes.view) = true;
    const auto cluster = static_cast<uint16_t>(std::strtoul(argv[3], nullptr, 16));
    TextView text;
    try {
        end_run(show_cluster(drive.fat(), cluster, text, modes) == PauseAnswer::go_on ? 0 : 1);
    } catch (const RunEnded& ended) {
        return finish_run(ended.code);
    }
}
