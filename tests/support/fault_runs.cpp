#include "fault_runs.h"

#include <regex>
#include <sstream>

#include "files.h"
#include "frame/command_line.h"
#include "in_process.h"
#include "shell.h"

namespace tarvix::test {

FaultRun run_with_medium(const std::vector<uint8_t>& image, const std::vector<std::string>& args,
                         const std::vector<std::string>& keys,
                         const std::function<void(MemoryStore&)>& set_up) {
    FaultRun r;
    auto bytes = std::make_shared<std::vector<uint8_t>>(image);
    InProcess p;
    MemoryStore* store = p.mount('A', bytes);
    if (set_up)
        set_up(*store);
    p.keys(keys);
    std::vector<std::string> words = {"tarvix"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    try {
        // As the process exit passes it on: -1 from the driver is 255.
        r.code = p.run([&] { program_main(static_cast<int>(words.size()), argv.data()); }) & 0xFF;
    } catch (const PowerLost&) {
        r.power_lost = true;
    }
    const ConsoleCapture c = p.output();
    r.out = c.out;
    r.err = c.err;
    r.log = store->log;
    r.image = *bytes;
    return r;
}

namespace {

// fsck.fat -n's output where a line of it is not one of allowed; empty where
// it found nothing, or said only allowed lines.
std::string fsck_beyond(const std::string& image, const std::regex& allowed) {
    const ShellResult r = shell("fsck.fat -n " + image);
    if (r.status == 0)
        return {};
    if (r.status != 1)
        return r.output;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        if (!std::regex_match(line, allowed))
            return r.output;
    }
    return {};
}

// What fsck.fat -n says about a volume it would only have to reclaim
// clusters on, or whose second FAT it would bring up to the first.
const char* const kHarmless =
    "fsck\\.fat .*|Leaving filesystem unchanged\\.|.*: [0-9]+ files?, [0-9]+/[0-9]+ clusters|"
    "Reclaimed [0-9]+ unused clusters? \\([0-9]+ bytes?\\)\\.|"
    "FATs differ but appear to be intact\\.|  Using first FAT\\.|";

}  // namespace

std::string fsck_worse_than_lost_clusters(const std::string& image) {
    static const std::regex harmless(kHarmless);
    return fsck_beyond(image, harmless);
}

std::string fsck_worse_than_repairable(const std::string& image) {
    static const std::regex repairable(
        std::string(kHarmless) +
        "Free cluster summary wrong \\([0-9]+ vs\\. really [0-9]+\\)|  Auto-correcting\\.|");
    return fsck_beyond(image, repairable);
}

std::string mtype(const std::string& image, const std::string& name) {
    const std::string rc = image + ".mtoolsrc";
    write_file(rc, "mtools_skip_check=1\n");
    const ShellResult r = shell("MTOOLSRC=" + rc + " mtype -i " + image + " ::" + name);
    if (r.status != 0)
        return "<mtype failed: " + r.output + ">";
    return r.output;
}

std::string first_changed_file(const std::string& image,
                               const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, contents] : files) {
        const std::string read = mtype(image, name);
        if (read != contents)
            return name + " reads back as: " + read.substr(0, 200);
    }
    return {};
}

Geometry fat16_small() {
    Geometry g;
    g.root_entries = 512;
    g.total_sectors = 12000;
    g.media = 0xF8;
    return g;
}

}  // namespace tarvix::test
