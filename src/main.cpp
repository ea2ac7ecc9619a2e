// Entry point of the Linux program: its arguments are accepted and ignored.
#include "lib.h"

int main() { tarvisk::run(); }
