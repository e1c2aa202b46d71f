#include "frame/start.h"

int main(int argc, char** argv) {
    tarvix::tarvix_main(argc, argv);
}
