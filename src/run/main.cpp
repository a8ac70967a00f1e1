/*
 * Passes the command line unchanged to run_pakview, whose result becomes the exit status.
 */
#include "run.h"

int main(int argc, char** argv) {
    return run_pakview(argc, argv);
}
