#include "app/run.h"

int main() { return vornix::run(); }
