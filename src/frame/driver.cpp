#include "frame/driver.h"

#include "console/print.h"

namespace tarvix {

int16_t recover_directory(char*) {
    err_printf("tarvix: the directory scan is not built yet\n");
    return -1;
}

}  // namespace tarvix
