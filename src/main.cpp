/*
 * Passes the command line on and returns the result as exit status.
 */
#include "app/run.h"

int main(int argc, char** argv) { return vornix::run(argc, argv); }
