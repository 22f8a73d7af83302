#include "lib/run.h"

int main() { return vornix::run(); }
